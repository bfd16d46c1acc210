"""Readers for the resources of a Windows executable, on top of pefile.

Each reader takes the raw bytes of one resource and returns plain Python
values, so that a check can compare them with a table of expectations.
Templates are read field by field as the resource compiler lays them out;
nothing here relies on Windows.
"""
import struct

import pefile

RT_ICON = 3
RT_MENU = 4
RT_DIALOG = 5
RT_STRING = 6
RT_ACCELERATOR = 9
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def _key(entry):
    return entry.id if entry.name is None else str(entry.name)


def load(path):
    """Returns (pe, resources), where resources maps (type, name) to a list of
    (language id, bytes), in directory order."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        raise ValueError(path + " has no resources")
    resources = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                resources.setdefault((_key(kind), _key(name)), []).append(
                    (language.id, pe.get_data(data.OffsetToData, data.Size)))
    return pe, resources


def _zstring(data, offset):
    """A NUL-terminated UTF-16 string at |offset|: (text, offset after NUL)."""
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
        if end >= len(data):
            raise ValueError("unterminated string at %d" % offset)
    return data[offset:end].decode("utf-16-le"), end + 2


def _sz_or_ord(data, offset):
    """A name-or-ordinal field: None, ("ordinal", n) or the text."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0:
        return None, offset + 2
    if first == 0xFFFF:
        (number,) = struct.unpack_from("<H", data, offset + 2)
        return ("ordinal", number), offset + 4
    return _zstring(data, offset)


def _align4(offset):
    return (offset + 3) & ~3


def string_from_tables(resources, string_id):
    """The text of string |string_id| and the language of its block."""
    block = string_id // 16 + 1
    (language, data), = resources[(RT_STRING, block)]
    offset = 0
    for index in range(16):
        (length,) = struct.unpack_from("<H", data, offset)
        text = data[offset + 2:offset + 2 + 2 * length].decode("utf-16-le")
        if index == string_id % 16:
            return text, language
        offset += 2 + 2 * length
    raise AssertionError("unreachable")


MF_POPUP = 0x10
MF_END = 0x80


def menu(data):
    """A standard (not extended) menu template as a list of items: popups are
    (text, [items]), commands are (text, id)."""
    version, header = struct.unpack_from("<HH", data, 0)
    if version != 0:
        raise ValueError("not a standard menu template (version %d)" % version)
    items, offset = _menu_items(data, 4 + header)
    if offset != len(data):
        raise ValueError("%d bytes after the menu" % (len(data) - offset))
    return items


def _menu_items(data, offset):
    items = []
    while True:
        (flags,) = struct.unpack_from("<H", data, offset)
        offset += 2
        if flags & MF_POPUP:
            text, offset = _zstring(data, offset)
            children, offset = _menu_items(data, offset)
            items.append((text, children))
        else:
            (command,) = struct.unpack_from("<H", data, offset)
            text, offset = _zstring(data, offset + 2)
            items.append((text, command))
        if flags & MF_END:
            return items, offset


FVIRTKEY = 0x01
FSHIFT = 0x04
FCONTROL = 0x08
FALT = 0x10
ACCEL_LAST = 0x80


def accelerators(data):
    """An accelerator table as (flags without the end mark, key, command)."""
    entries = []
    for offset in range(0, len(data), 8):
        flags, key, command, _ = struct.unpack_from("<HHHH", data, offset)
        entries.append((flags & ~ACCEL_LAST, key, command))
        if flags & ACCEL_LAST:
            if offset + 8 != len(data):
                raise ValueError("entries after the last accelerator")
            return entries
    raise ValueError("accelerator table without end mark")


DS_SETFONT = 0x40
DS_SHELLFONT = 0x48


def dialog_ex(data):
    """A DIALOGEX template as a dict; its controls under "items", in order."""
    version, signature, help_id, ex_style, style, count, x, y, cx, cy = \
        struct.unpack_from("<HHIIIHhhhh", data, 0)
    if (version, signature) != (1, 0xFFFF):
        raise ValueError("not a DIALOGEX template")
    offset = 26
    menu_name, offset = _sz_or_ord(data, offset)
    class_name, offset = _sz_or_ord(data, offset)
    title, offset = _zstring(data, offset)
    dialog = dict(help_id=help_id, ex_style=ex_style, style=style,
                  rect=(x, y, cx, cy), menu=menu_name, window_class=class_name,
                  title=title, font=None, items=[])
    if style & DS_SETFONT:
        points, weight, italic, charset = struct.unpack_from("<HHBB", data, offset)
        face, offset = _zstring(data, offset + 6)
        dialog["font"] = dict(points=points, weight=weight, italic=italic,
                              charset=charset, face=face)
    for _ in range(count):
        offset = _align4(offset)
        help_id, ex_style, style, x, y, cx, cy, control_id = \
            struct.unpack_from("<IIIhhhhi", data, offset)
        offset += 24
        window_class, offset = _sz_or_ord(data, offset)
        text, offset = _sz_or_ord(data, offset)
        (extra,) = struct.unpack_from("<H", data, offset)
        offset += 2 + extra
        dialog["items"].append(dict(help_id=help_id, ex_style=ex_style, style=style,
                                    rect=(x, y, cx, cy), id=control_id,
                                    window_class=window_class, text=text,
                                    extra=extra))
    if _align4(offset) < len(data):
        raise ValueError("%d bytes after the last control" % (len(data) - offset))
    return dialog


def icon_group(data):
    """A group icon directory as a list of dicts, one per image."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1) or len(data) != 6 + 14 * count:
        raise ValueError("not an icon group")
    entries = []
    for index in range(count):
        width, height, colours, _, planes, bits, size, icon_id = \
            struct.unpack_from("<BBBBHHIH", data, 6 + 14 * index)
        entries.append(dict(width=width or 256, height=height or 256,
                            colours=colours, planes=planes, bits=bits,
                            size=size, id=icon_id))
    return entries


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def icon_image(data):
    """What one RT_ICON image really holds: (format, width, height, bits),
    format being "png" or "dib"."""
    if data.startswith(PNG_SIGNATURE):
        width, height, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
        return "png", width, height, depth * channels
    header, width, height, _, bits = struct.unpack_from("<IiiHH", data, 0)
    if header != 40:
        raise ValueError("icon image is neither PNG nor a DIB")
    return "dib", width, height // 2, bits  # the height counts the mask too


def version_info(data):
    """A VS_VERSIONINFO block as (fixed part dict, {table key: {name: value}},
    {var name: raw bytes})."""
    root = _version_node(data, 0)
    if root["key"] != "VS_VERSION_INFO":
        raise ValueError("not a version block: %r" % root["key"])
    names = ("signature", "struct_version", "file_ms", "file_ls", "product_ms",
             "product_ls", "flags_mask", "flags", "os", "type", "subtype",
             "date_ms", "date_ls")
    fixed = dict(zip(names, struct.unpack("<13I", root["value"])))
    strings, variables = {}, {}
    for child in root["children"]:
        if child["key"] == "StringFileInfo":
            for table in child["children"]:
                strings[table["key"]] = {
                    entry["key"]: entry["value"].decode("utf-16-le").rstrip("\0")
                    for entry in table["children"]}
        elif child["key"] == "VarFileInfo":
            for var in child["children"]:
                variables[var["key"]] = var["value"]
        else:
            raise ValueError("unknown version block part %r" % child["key"])
    return fixed, strings, variables


def _version_node(data, offset):
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    key, position = _zstring(data, offset + 6)
    position = _align4(position)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_bytes]
    position = _align4(position + value_bytes)
    children = []
    while position < offset + length:
        child = _version_node(data, position)
        children.append(child)
        position = _align4(position + child["length"])
    return dict(length=length, key=key, kind=kind, value=value,
                children=children)


def split_version(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
