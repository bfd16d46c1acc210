#!/usr/bin/python3
"""Checks the identity of the built SetupZRT.exe without running it: the
image header, the imports, the version block, the manifest and every other
resource, read back from the file.

Usage: check_image.py --windows-build DIR --source DIR [unittest options]

DIR of --windows-build holds SetupZRT.exe, SetupZRT_nomanifest.exe and
generated/launcher_version.h; --source is the repository (for CMakeLists.txt).
"""
import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import identity_main  # noqa: E402
import pe_resources as res  # noqa: E402

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
LANG_EN_US = 0x409

# System libraries the launcher imports, by their names in the import table.
SYSTEM_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}
# System libraries it loads from the system directory only to install, with
# the functions it looks up in them.
LOADED_WHEN_INSTALLING = {"shell32.dll": ["ShellExecuteExW"],
                          "ole32.dll": ["CoInitializeEx", "CoUninitialize"]}
# Functions imported to make the staging folder private to the account that
# runs the launcher and to write the log only into a file of its own: all
# exported on Windows XP, so imported directly.
PRIVATE_FILE_IMPORTS = {
    "advapi32.dll": {"OpenProcessToken", "GetTokenInformation", "ConvertSidToStringSidW",
                     "ConvertStringSecurityDescriptorToSecurityDescriptorW"},
    "kernel32.dll": {"CreateDirectoryW", "CreateFileW", "GetFileInformationByHandle",
                     "SetEndOfFile", "DeleteFileW"},
    "msvcrt.dll": {"_open_osfhandle", "_fdopen"},
}
# Functions imported so that the waits answer the messages sent to the
# launcher's windows (a broadcast), so that no error box is asked for where
# the window station is not visible, and so that a volume's flags are read
# on Windows XP too: Windows 2000 and later.
WAIT_IMPORTS = {"user32.dll": {"MsgWaitForMultipleObjectsEx", "PeekMessageW",
                               "GetProcessWindowStation", "GetUserObjectInformationW"},
                "kernel32.dll": {"GetVolumePathNameW", "GetVolumeInformationW"}}
# Functions that system libraries export only from Windows Vista on, among
# those a MinGW build or a change to the code could bring in. The secure CRT
# functions (*_s) are not in Windows XP's msvcrt.dll at all.
NOT_ON_XP = {
    "kernel32.dll": {"GetTickCount64", "InitializeCriticalSectionEx",
                     "InitOnceExecuteOnce", "InitializeSRWLock",
                     "AcquireSRWLockExclusive", "AcquireSRWLockShared",
                     "InitializeConditionVariable", "SleepConditionVariableCS",
                     "WakeAllConditionVariable", "FlsAlloc", "FlsGetValue",
                     "FlsSetValue", "FlsFree", "CreateEventExW",
                     "CreateSemaphoreExW", "CreateMutexExW",
                     "GetFileInformationByHandleEx", "GetFinalPathNameByHandleW",
                     "CreateSymbolicLinkW", "CompareStringEx", "LCMapStringEx",
                     "GetLocaleInfoEx", "GetUserDefaultLocaleName",
                     "QueryFullProcessImageNameW", "GetErrorMode",
                     "GetCurrentProcessorNumber", "GetVolumeInformationByHandleW"},
    "advapi32.dll": {"RegGetValueW", "RegDeleteTreeW", "RegSetKeyValueW",
                     "RegDeleteKeyExW", "RegOpenKeyTransactedW"},
    "shell32.dll": {"SHGetKnownFolderPath", "SHCreateItemFromParsingName"},
    "user32.dll": {"ChangeWindowMessageFilter", "SetProcessDPIAware"},
}

# Window and control styles used by the About box.
WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_CAPTION = 0x00C00000
WS_SYSMENU = 0x00080000
WS_GROUP = 0x00020000
WS_TABSTOP = 0x00010000
DS_FIXEDSYS = 0x0008
DS_SETFONT = 0x0040
DS_MODALFRAME = 0x0080
SS_LEFT = 0x0000
SS_ICON = 0x0003
SS_NOPREFIX = 0x0080
BS_DEFPUSHBUTTON = 0x0001
IDOK = 1
IDC_STATIC = -1

VOS__WINDOWS32 = 0x00000004
VFT_APP = 0x00000001

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY_V1 = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = [
    ("Windows Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"),
    ("Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),
    ("Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),
    ("Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"),
    ("Windows 10", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),
]

ARGS = None


def project_version(cmakelists):
    """The four numbers of project(SetupZRT VERSION ...) in CMakeLists.txt."""
    with open(cmakelists) as f:
        match = re.search(r"project\(\s*SetupZRT\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+)",
                          f.read())
    if match is None:
        raise AssertionError("no four-part project version in " + cmakelists)
    return tuple(int(part) for part in match.groups())


def header_version(header):
    """The version that launcher_version.h gives the code, as numbers and
    as text."""
    with open(header) as f:
        text = f.read()
    defines = dict(re.findall(r"#define\s+LAUNCHER_VERSION_(\w+)\s+(.+)", text))
    numbers = tuple(int(defines[name]) for name in ("MAJOR", "MINOR", "BUILD", "REVISION"))
    return numbers, defines["TEXT"].strip().strip('"')


class Launcher:
    """The launcher's resources, read once for all checks."""
    pe = None
    resources = None

    @classmethod
    def load(cls):
        if cls.pe is None:
            cls.pe, cls.resources = res.load(os.path.join(ARGS.windows_build, "SetupZRT.exe"))
        return cls

    @classmethod
    def one(cls, kind, name):
        entries = cls.resources.get((kind, name))
        if not entries:
            raise AssertionError("no resource of type %s named %s" % (kind, name))
        if len(entries) != 1:
            raise AssertionError("resource %s/%s in %d languages" % (kind, name, len(entries)))
        return entries[0][1]


class ImageTest(unittest.TestCase):
    def setUp(self):
        self.pe = Launcher.load().pe

    def test_header_declares_32_bit_gui_program_for_windows_xp(self):
        header = self.pe.OPTIONAL_HEADER
        for field, actual, expected in [
                ("machine", self.pe.FILE_HEADER.Machine, IMAGE_FILE_MACHINE_I386),
                ("optional header magic", header.Magic, 0x10B),  # PE32
                ("subsystem", header.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI),
                ("OS version", (header.MajorOperatingSystemVersion,
                                header.MinorOperatingSystemVersion), (5, 1)),
                ("subsystem version", (header.MajorSubsystemVersion,
                                       header.MinorSubsystemVersion), (5, 1))]:
            with self.subTest(field=field):
                self.assertEqual(actual, expected)

    def test_imports_only_system_libraries(self):
        dlls = [entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT]
        self.assertEqual(sorted(dlls), sorted(SYSTEM_DLLS))
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"),
                         "delay-loaded imports")

    def test_installation_libraries_are_loaded_by_name(self):
        data = bytes(self.pe.__data__)
        for dll, functions in LOADED_WHEN_INSTALLING.items():
            with self.subTest(dll=dll):
                self.assertIn(dll.encode("utf-16-le"), data)
                for function in functions:
                    self.assertIn(function.encode() + b"\0", data)
        kernel32 = [entry for entry in self.pe.DIRECTORY_ENTRY_IMPORT
                    if entry.dll.decode().lower() == "kernel32.dll"][0]
        names = {i.name.decode() for i in kernel32.imports if i.name is not None}
        self.assertLessEqual({"GetSystemDirectoryW", "LoadLibraryW", "GetProcAddress",
                              "FreeLibrary"}, names)

    def test_private_file_and_wait_functions_are_imported(self):
        imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
                   for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        for required in (PRIVATE_FILE_IMPORTS, WAIT_IMPORTS):
            for dll, functions in required.items():
                with self.subTest(dll=dll):
                    self.assertLessEqual(functions, imports.get(dll, set()))

    def test_imports_exist_on_windows_xp(self):
        for entry in self.pe.DIRECTORY_ENTRY_IMPORT:
            dll = entry.dll.decode().lower()
            names = {i.name.decode() for i in entry.imports if i.name is not None}
            with self.subTest(dll=dll):
                self.assertEqual(names & NOT_ON_XP.get(dll, set()), set())
                if dll == "msvcrt.dll":
                    self.assertEqual({n for n in names if n.endswith("_s")}, set())


class VersionBlockTest(unittest.TestCase):
    def setUp(self):
        self.fixed, self.strings, self.variables = res.version_info(
            Launcher.load().one(res.RT_VERSION, 1))
        self.version = project_version(os.path.join(ARGS.source, "CMakeLists.txt"))
        self.text = ".".join(str(part) for part in self.version)

    def test_fixed_part(self):
        fixed = self.fixed
        for field, actual, expected in [
                ("signature", fixed["signature"], 0xFEEF04BD),
                ("file version", res.split_version(fixed["file_ms"], fixed["file_ls"]),
                 self.version),
                ("product version", res.split_version(fixed["product_ms"],
                                                      fixed["product_ls"]), self.version),
                ("flags mask", fixed["flags_mask"], 0x17),
                ("flags", fixed["flags"], 0),
                ("OS", fixed["os"], VOS__WINDOWS32),
                ("type", fixed["type"], VFT_APP),
                ("subtype", fixed["subtype"], 0)]:
            with self.subTest(field=field):
                self.assertEqual(actual, expected)

    def test_strings_in_one_us_english_unicode_table(self):
        self.assertEqual(list(self.strings), ["040904b0"])
        table = self.strings["040904b0"]
        copyright_line = table.get("LegalCopyright", "")
        self.assertRegex(copyright_line, r"^Copyright")
        self.assertEqual(table, {
            "FileDescription": "Launchet Application",
            "FileVersion": self.text,
            "InternalName": "Setup",
            "LegalCopyright": copyright_line,
            "OriginalFilename": "SetupZRT.exe",
            "ProductName": "Launchet Application",
            "ProductVersion": self.text,
        })

    def test_translation(self):
        self.assertEqual(list(self.variables), ["Translation"])
        self.assertEqual(struct.unpack("<HH", self.variables["Translation"]), (LANG_EN_US, 1200))

    def test_one_version_number_everywhere(self):
        # CMakeLists.txt feeds launcher_version.h, which the code's
        # CurrentProductVersion and the resource script both read.
        numbers, text = header_version(
            os.path.join(ARGS.windows_build, "generated", "launcher_version.h"))
        self.assertEqual(numbers, self.version)
        self.assertEqual(text, self.text)
        self.assertEqual(res.split_version(self.fixed["file_ms"], self.fixed["file_ls"]),
                         numbers)


class ManifestTest(unittest.TestCase):
    def setUp(self):
        self.text = Launcher.load().one(res.RT_MANIFEST, 1)
        self.root = ElementTree.fromstring(self.text)

    def test_identity(self):
        self.assertEqual(self.root.tag, ASM_V1 + "assembly")
        self.assertEqual(self.root.get("manifestVersion"), "1.0")
        identities = self.root.findall(ASM_V1 + "assemblyIdentity")
        self.assertEqual(len(identities), 1)
        self.assertEqual(dict(identities[0].attrib), {
            "version": "1.0.0.0", "processorArchitecture": "X86",
            "name": "SetupZRT", "type": "win32"})

    def test_runs_as_invoker(self):
        levels = self.root.findall(
            "./{0}trustInfo/{0}security/{0}requestedPrivileges/{0}requestedExecutionLevel"
            .format(ASM_V3))
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertIn(levels[0].get("uiAccess"), (None, "false"))

    def test_supported_os_in_order(self):
        found = [element.get("Id") for element in self.root.findall(
            "./{0}compatibility/{0}application/{0}supportedOS".format(COMPATIBILITY_V1))]
        self.assertEqual(found, [guid for _, guid in SUPPORTED_OS])


class ResourceTableTest(unittest.TestCase):
    def setUp(self):
        self.resources = Launcher.load().resources

    def test_every_resource_is_us_english(self):
        for (kind, name), entries in self.resources.items():
            with self.subTest(kind=kind, name=name):
                self.assertEqual([language for language, _ in entries], [LANG_EN_US])

    def test_no_resources_beyond_the_known_ones(self):
        icons = {entry["id"] for entry in res.icon_group(
            Launcher.one(res.RT_GROUP_ICON, 136))}
        expected = {(res.RT_STRING, 103 // 16 + 1), (res.RT_STRING, 132 // 16 + 1),
                    (res.RT_MENU, 132), (res.RT_ACCELERATOR, 132), (res.RT_DIALOG, 103),
                    (res.RT_GROUP_ICON, 136), (res.RT_VERSION, 1), (res.RT_MANIFEST, 1)}
        expected |= {(res.RT_ICON, icon) for icon in icons}
        self.assertEqual(set(self.resources), expected)

    def test_strings(self):
        for string_id, expected in [(103, "Launchet"), (132, "LAUNCHET")]:
            with self.subTest(string=string_id):
                self.assertEqual(res.string_from_tables(self.resources, string_id),
                                 (expected, LANG_EN_US))

    def test_menu(self):
        self.assertEqual(res.menu(Launcher.one(res.RT_MENU, 132)), [
            ("&File", [("E&xit", 105)]),
            ("&Help", [("&About ...", 104)]),
        ])

    def test_accelerators(self):
        # ASCII keys (no FVIRTKEY) with Alt.
        self.assertEqual(res.accelerators(Launcher.one(res.RT_ACCELERATOR, 132)), [
            (res.FALT, ord("?"), 104),
            (res.FALT, ord("/"), 104),
        ])


def class_is(actual, ordinal, name):
    """A control class given as the predefined ordinal or by its name."""
    return actual == ("ordinal", ordinal) or (
        isinstance(actual, str) and actual.lower() == name)


class AboutDialogTest(unittest.TestCase):
    def setUp(self):
        self.dialog = res.dialog_ex(Launcher.load().one(res.RT_DIALOG, 103))

    def test_frame(self):
        dialog = self.dialog
        for field, expected in [
                ("title", "About Launchet"),
                ("rect", (0, 0, 170, 62)),
                ("style", WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME |
                 DS_SETFONT | DS_FIXEDSYS),
                ("ex_style", 0),
                ("help_id", 0),
                ("menu", None),
                ("window_class", None)]:
            with self.subTest(field=field):
                self.assertEqual(dialog[field], expected)
        font = dialog["font"]
        self.assertEqual((font["face"], font["points"], font["italic"]),
                         ("MS Shell Dlg", 8, 0))
        self.assertIn(font["weight"], (0, 400))

    def test_controls_in_order(self):
        copyright_line = res.version_info(Launcher.one(res.RT_VERSION, 1))[1][
            "040904b0"]["LegalCopyright"]
        icon_groups = {name for kind, name in Launcher.resources
                       if kind == res.RT_GROUP_ICON}
        # (what, class ordinal, class name, text, id, x, y, cx, cy, style)
        expected = [
            ("icon", 0x82, "static", None, IDC_STATIC, 14, 14, 21, 20,
             WS_CHILD | WS_VISIBLE | SS_ICON),
            ("version text", 0x82, "static", "Launchet, Version 1.0", IDC_STATIC,
             42, 14, 114, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX),
            ("copyright text", 0x82, "static", copyright_line, IDC_STATIC,
             42, 26, 114, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT),
            ("OK button", 0x80, "button", "OK", IDOK, 113, 41, 50, 14,
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON),
        ]
        items = self.dialog["items"]
        self.assertEqual(len(items), len(expected))
        for item, (what, ordinal, name, text, control_id, x, y, cx, cy, style) in zip(
                items, expected):
            with self.subTest(control=what):
                self.assertTrue(class_is(item["window_class"], ordinal, name),
                                item["window_class"])
                if what == "icon":
                    # The icon is named by number and must be one this file carries.
                    self.assertEqual(item["text"][0], "ordinal")
                    self.assertIn(item["text"][1], icon_groups)
                else:
                    self.assertEqual(item["text"], text)
                self.assertEqual(item["id"], control_id)
                self.assertEqual(item["rect"], (x, y, cx, cy))
                self.assertEqual(hex(item["style"]), hex(style))
                self.assertEqual((item["ex_style"], item["help_id"], item["extra"]), (0, 0, 0))


class IconTest(unittest.TestCase):
    def setUp(self):
        self.group = res.icon_group(Launcher.load().one(res.RT_GROUP_ICON, 136))

    def test_sizes_and_depths(self):
        images = []
        for entry in self.group:
            kind, width, height, bits = res.icon_image(Launcher.one(res.RT_ICON, entry["id"]))
            with self.subTest(icon=entry["id"]):
                # The directory must describe the image it points to.
                self.assertEqual((entry["width"], entry["height"], entry["bits"]),
                                 (width, height, bits))
                self.assertEqual(entry["size"], len(Launcher.one(res.RT_ICON, entry["id"])))
            images.append((kind, width, bits))
        dibs = sorted(image for image in images if image[0] == "dib")
        self.assertEqual(dibs, sorted(("dib", size, bits) for size in (16, 24, 32, 48)
                                      for bits in (4, 8, 32)))
        self.assertEqual(len([image for image in images if image[0] == "png"]), 1)


class NoManifestBuildTest(unittest.TestCase):
    """The build without manifest, used to show what the manifest changes,
    must differ from the launcher in the manifest only."""

    def test_differs_only_in_the_manifest(self):
        _, plain = res.load(os.path.join(ARGS.windows_build, "SetupZRT_nomanifest.exe"))
        full = dict(Launcher.load().resources)
        self.assertNotIn((res.RT_MANIFEST, 1), plain)
        del full[(res.RT_MANIFEST, 1)]
        self.assertEqual(plain, full)


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source")
