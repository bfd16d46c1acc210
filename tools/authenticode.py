"""Reads a Windows program's Authenticode signature and PE layout for
scripts/verify-release: the certificate table and what it holds, a DER
reader for the PKCS #7 signatures (the first one and those nested in it,
with their time stamps), and where a file offset lies in the image (header
field, section, resource)."""
import hashlib
import os
import subprocess

import pefile

IMAGE_DIRECTORY_ENTRY_SECURITY = 4


def has_signature(data):
    """Whether the PE image |data| names a certificate table."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        return False
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    return (len(directories) > IMAGE_DIRECTORY_ENTRY_SECURITY
            and directories[IMAGE_DIRECTORY_ENTRY_SECURITY].Size > 0)


def byte_count(count):
    return "1 byte" if count == 1 else "%d bytes" % count


def unaccounted(data):
    """What the signed PE image |data| holds beyond its image and exactly
    one signature: a list of reasons (empty when every byte is accounted
    for), and the length up to the certificate table's end."""
    pe = pefile.PE(data=data, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
    table, end = entry.VirtualAddress, entry.VirtualAddress + entry.Size
    reasons = []
    if end > len(data):
        return ["the certificate table runs %s past the end of the file"
                % byte_count(end - len(data))], len(data)
    if end < len(data):
        reasons.append("%s after the certificate table, which no signature covers"
                       % byte_count(len(data) - end))
    try:
        signature_end = der_item(data, table + 8, end)[3]
    except BrokenSignature:
        return reasons, end  # the signature's own check says what is wrong
    # The table's one entry: its header, the signature, and zero bytes up to
    # a multiple of 8.
    exact = signature_end - table
    padded = exact + (-exact) % 8
    length = int.from_bytes(data[table:table + 4], "little")
    if end - table > padded or any(data[signature_end:end]):
        reasons.append("%s in the certificate table besides the signature"
                       % byte_count(end - signature_end))
    elif length not in (exact, padded):
        reasons.append("the certificate entry claims %d bytes, the signature takes %d"
                       % (length, exact))
    if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
        reasons.append("its CheckSum is not the file's")
    return reasons, end


# DER-encoded object identifiers (content bytes) met in an Authenticode
# signature, and the digest algorithms by theirs.
OID_SIGNED_DATA = bytes.fromhex("2a864886f70d010702")
OID_SPC_INDIRECT_DATA = bytes.fromhex("2b060104018237020104")
OID_MESSAGE_DIGEST = bytes.fromhex("2a864886f70d010904")
OID_SIGNING_TIME = bytes.fromhex("2a864886f70d010905")
# Unsigned attributes of a signer: a nested signature, an Authenticode time
# stamp (a counter-signature) and an RFC 3161 time stamp (a token).
OID_NESTED_SIGNATURE = bytes.fromhex("2b060104018237020401")
OID_COUNTER_SIGNATURE = bytes.fromhex("2a864886f70d010906")
OID_TIMESTAMP_TOKEN = bytes.fromhex("2b060104018237030301")
DIGEST_NAMES = {"sha1": "SHA-1", "sha256": "SHA-256", "sha384": "SHA-384", "sha512": "SHA-512"}
DIGESTS = {bytes.fromhex("2b0e03021a"): "sha1",
           bytes.fromhex("608648016503040201"): "sha256",
           bytes.fromhex("608648016503040202"): "sha384",
           bytes.fromhex("608648016503040203"): "sha512"}
# Certificates' signature algorithms (RSA, then ECDSA) by their digests.
CERTIFICATE_DIGESTS = {bytes.fromhex("2a864886f70d010105"): "sha1",
                       bytes.fromhex("2a864886f70d01010b"): "sha256",
                       bytes.fromhex("2a864886f70d01010c"): "sha384",
                       bytes.fromhex("2a864886f70d01010d"): "sha512",
                       bytes.fromhex("2a8648ce3d040302"): "sha256",
                       bytes.fromhex("2a8648ce3d040303"): "sha384",
                       bytes.fromhex("2a8648ce3d040304"): "sha512"}


class BrokenSignature(Exception):
    """The signature does not belong to the file; the message says how."""


def der_item(data, start, end):
    """The DER element at |start|, which must end by |end|, as (tag, offset
    of its tag, offset of its content, end)."""
    if start + 2 > end:
        raise BrokenSignature("the signature cannot be parsed (cut short)")
    tag, length, content = data[start], data[start + 1], start + 2
    if length & 0x80:
        size = length & 0x7F
        if not 0 < size <= 4:
            raise BrokenSignature("the signature cannot be parsed (a length of %d bytes)" % size)
        length, content = int.from_bytes(data[content:content + size], "big"), content + size
    if content + length > end:
        raise BrokenSignature("the signature cannot be parsed (an element runs past its end)")
    return tag, start, content, content + length


def der_items(data, start, end):
    """The DER elements from |start| to |end|."""
    items = []
    while start < end:
        items.append(der_item(data, start, end))
        start = items[-1][3]
    return items


def der_children(data, item, *tags):
    """The elements inside |item|, which must start with |tags|."""
    children = der_items(data, item[2], item[3])
    if [child[0] for child in children[:len(tags)]] != list(tags):
        raise BrokenSignature("the signature cannot be parsed (not Authenticode's PKCS #7)")
    return children


def authenticode_digest(data, pe, algorithm):
    """The file's digest as Authenticode takes it: every byte before the
    certificate table but the CheckSum and the table's directory entry."""
    checksum = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
    digest = hashlib.new(algorithm)
    digest.update(data[:checksum])
    digest.update(data[checksum + 4:entry.get_file_offset()])
    digest.update(data[entry.get_file_offset() + 8:entry.VirtualAddress])
    return digest.digest()


def object_id(data, item):
    """The content bytes of the object identifier first in |item|."""
    oid = der_children(data, item, 0x06)[0]
    return data[oid[2]:oid[3]]


def digest_name(data, algorithm, names):
    """hashlib's name for the AlgorithmIdentifier |algorithm|, by |names|."""
    name = names.get(object_id(data, algorithm))
    if name is None:
        raise BrokenSignature("the signature cannot be parsed (an unknown algorithm)")
    return name


def verifies(work, certificate, name, signature, signed):
    """Whether |signature| over |signed| verifies, with digest |name|, with
    the public key of the DER |certificate|."""
    paths = [os.path.join(work, part) for part in ("certificate.der", "signed", "signature")]
    for path, content in zip(paths, (certificate, signed, signature)):
        with open(path, "wb") as f:
            f.write(content)
    key = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", paths[0], "-noout",
                          "-pubkey"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if key.returncode != 0:
        raise BrokenSignature("the signature cannot be parsed (a certificate in it)")
    with open(paths[0] + ".key", "w") as f:
        f.write(key.stdout)
    return subprocess.run(["openssl", "dgst", "-" + name, "-verify", paths[0] + ".key",
                           "-signature", paths[2], paths[1]], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Certificate:
    """An X.509 certificate in DER |data| at |item|: its bytes, serial,
    issuer and subject (each with tag and length), the part it signs, its
    signature algorithm and its signature."""

    def __init__(self, data, item):
        tbs, self.algorithm, value = der_children(data, item, 0x30, 0x30, 0x03)[:3]
        fields = der_items(data, tbs[2], tbs[3])
        fields = fields[1:] if fields and fields[0][0] == 0xA0 else fields  # the version
        if len(fields) < 5:
            raise BrokenSignature("the signature cannot be parsed (a certificate in it)")
        self.der = data[item[1]:item[3]]
        self.serial, self.issuer, self.subject = (data[f[1]:f[3]] for f in
                                                  (fields[0], fields[2], fields[4]))
        self.signed = data[tbs[1]:tbs[3]]
        self.signature = data[value[2] + 1:value[3]]  # after the count of unused bits


def attributes_of(data, item):
    """The attributes in the SET-like |item| as (OID content bytes, values)
    pairs, values being the elements inside each attribute's SET."""
    found = []
    for attribute in der_items(data, item[2], item[3]):
        oid, values = der_children(data, attribute, 0x06, 0x31)
        found.append((data[oid[2]:oid[3]], der_items(data, values[2], values[3])))
    return found


def time_text(data, item):
    """A UTCTime or GeneralizedTime element as "YYYY-MM-DD HH:MM:SS UTC"."""
    text = data[item[2]:item[3]].decode("ascii", errors="replace").rstrip("Z")
    if item[0] == 0x17:  # UTCTime: two-digit years, 1950 to 2049
        text = ("19" if text[:2] >= "50" else "20") + text
    return "%s-%s-%s %s:%s:%s UTC" % (text[0:4], text[4:6], text[6:8], text[8:10],
                                      text[10:12], text[12:14])


def time_stamp(data, unsigned):
    """The time stamp among the unsigned attributes |unsigned| (a list of
    attributes_of), as "time (protocol)", or None."""
    for oid, values in unsigned:
        if oid == OID_COUNTER_SIGNATURE and values:
            attributes = [item for item in der_items(data, values[0][2], values[0][3])
                          if item[0] == 0xA0]
            for inner, times in attributes_of(data, attributes[0]) if attributes else []:
                if inner == OID_SIGNING_TIME and times:
                    return "%s (Authenticode)" % time_text(data, times[0])
        if oid == OID_TIMESTAMP_TOKEN and values:
            # ContentInfo { signedData, [0] SignedData { version, digests,
            # encapContentInfo { tstInfo, [0] OCTET STRING TSTInfo } } }
            explicit = der_children(data, values[0], 0x06, 0xA0)[1]
            signed_data = der_children(data, explicit, 0x30)[0]
            encapsulated = der_children(data, signed_data, 0x02, 0x31, 0x30)[2]
            octets = der_children(data, der_children(data, encapsulated, 0x06, 0xA0)[1], 0x04)[0]
            tst_info = der_item(data, octets[2], octets[3])
            generated = der_children(data, tst_info, 0x02, 0x06, 0x30, 0x02, 0x18)[4]
            return "%s (RFC 3161)" % time_text(data, generated)
    return None


def check_one_signature(data, pe, content_info, work):
    """Checks the Authenticode signature (a PKCS #7 ContentInfo) at
    |content_info| in the PE image |data| as check_signature describes.
    Returns its digest's name, its signer's subject, its time stamp (or
    None) and the signatures nested in it."""
    kind, explicit = der_children(data, content_info, 0x06, 0xA0)[:2]
    signed_data = der_children(data, explicit, 0x30)[0]
    _, _, spc, *rest = der_children(data, signed_data, 0x02, 0x31, 0x30)
    spc_kind, explicit = der_children(data, spc, 0x06, 0xA0)[:2]
    if (data[kind[2]:kind[3]], data[spc_kind[2]:spc_kind[3]]) != (OID_SIGNED_DATA,
                                                                  OID_SPC_INDIRECT_DATA):
        raise BrokenSignature("the signature cannot be parsed (not Authenticode's PKCS #7)")
    indirect = der_children(data, explicit, 0x30)[0]
    algorithm, digest = der_children(data, der_children(data, indirect, 0x30, 0x30)[1],
                                     0x30, 0x04)
    file_digest = digest_name(data, algorithm, DIGESTS)
    if data[digest[2]:digest[3]] != authenticode_digest(data, pe, file_digest):
        raise BrokenSignature("its message digest differs from the file's: it was made for "
                              "other bytes")

    certificates = [item for item in rest if item[0] == 0xA0]
    signers = [item for item in rest if item[0] == 0x31]
    if not certificates or not signers:
        raise BrokenSignature("the signature cannot be parsed (no certificates or no signer)")
    signer = der_items(data, signers[0][2], signers[0][3])[0]
    signer_fields = der_children(data, signer, 0x02, 0x30, 0x30, 0xA0, 0x30, 0x04)
    _, issuer_serial, algorithm, attributes, _, value = signer_fields[:6]
    unsigned = attributes_of(data, signer_fields[6]) if len(signer_fields) > 6 else []
    name = digest_name(data, algorithm, DIGESTS)
    found = None
    for oid, values in attributes_of(data, attributes):
        if oid == OID_MESSAGE_DIGEST and values and values[0][0] == 0x04:
            found = values[0]
    content = data[indirect[2]:indirect[3]]  # SpcIndirectDataContent without tag and length
    if found is None or data[found[2]:found[3]] != hashlib.new(name, content).digest():
        raise BrokenSignature("its signed attributes do not hold the digest of its content")

    known = [Certificate(data, item)
             for item in der_items(data, certificates[0][2], certificates[0][3])]
    wanted = data[issuer_serial[2]:issuer_serial[3]]
    signer_certificate = next((c for c in known if c.issuer + c.serial == wanted), None)
    if signer_certificate is None:
        raise BrokenSignature("the signature cannot be parsed (the signer's certificate is "
                              "not in it)")
    # The signer signed the attributes as a SET, not as the [0] they are.
    if not verifies(work, signer_certificate.der, name, data[value[2]:value[3]],
                    b"\x31" + data[attributes[1] + 1:attributes[3]]):
        raise BrokenSignature("the signer's signature does not verify with its certificate")
    issuer = next((c for c in known if c.subject == signer_certificate.issuer), None)
    if issuer is not None and not verifies(
            work, issuer.der, digest_name(data, signer_certificate.algorithm,
                                          CERTIFICATE_DIGESTS),
            signer_certificate.signature, signer_certificate.signed):
        raise BrokenSignature("the signer's certificate does not verify with its issuer's key")
    subject = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-subject",
                              "-nameopt", "oneline"], input=signer_certificate.der,
                             capture_output=True)
    nested = [item for oid, values in unsigned if oid == OID_NESTED_SIGNATURE
              for item in values]
    return (file_digest, subject.stdout.decode(errors="replace").strip().replace(
        "subject=", "", 1), time_stamp(data, unsigned), nested)


def check_signature(data, work):
    """Checks that each Authenticode signature of the PE image |data|, the
    first one and those nested in it, belongs to its bytes: its message
    digest is the file's, the signed attributes hold the digest of that
    content, the signer's signature over them verifies with the signer's
    certificate, and that certificate with its issuer's key where the
    signature holds the issuer (or it is its own). Whether that issuer is
    trusted, and whether a time stamp verifies, is not asked. Returns, for
    each signature in order, its digest's name ("SHA-1"), its signer's
    subject as openssl prints it, and its time stamp ("time (protocol)") or
    None; raises BrokenSignature."""
    pe = pefile.PE(data=data, fast_load=True)
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_SECURITY]
    table = entry.VirtualAddress
    # WIN_CERTIFICATE: dwLength, wRevision, wCertificateType 2 (PKCS #7).
    if table + 8 > len(data) or int.from_bytes(data[table + 6:table + 8], "little") != 2:
        raise BrokenSignature("the signature cannot be parsed (no PKCS #7 certificate entry)")
    end = min(len(data), table + int.from_bytes(data[table:table + 4], "little"))
    # The table pads the PKCS #7 data to 8 bytes.
    waiting = [der_item(data, table + 8, end)]
    found = []
    while waiting:
        content_info = waiting.pop(0)
        if content_info[0] != 0x30:
            raise BrokenSignature("the signature cannot be parsed (not Authenticode's PKCS #7)")
        try:
            digest, subject, stamp, nested = check_one_signature(data, pe, content_info, work)
        except BrokenSignature as problem:
            if not found:
                raise
            raise BrokenSignature("%s (signature %d, nested)" % (problem, len(found) + 1))
        found.append((DIGEST_NAMES.get(digest, digest), subject, stamp))
        waiting.extend(nested)
    return found


def field_at(structure, offset):
    """The name of the field of pefile |structure| at file |offset|."""
    fields = sorted((value["FileOffset"], name)
                    for name, value in structure.dump_dict().items() if name != "Structure")
    return [name for start, name in fields if start <= offset][-1]


def within(structure, offset):
    start = structure.get_file_offset()
    return start <= offset < start + structure.sizeof()


def resource_at(pe, rva):
    """The resource whose data holds |rva| ("resource RT_MANIFEST, name 1,
    language 1033"), or the resource directory's tables and names."""
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in directory.entries if directory else []:
        kind_name = str(kind.name) if kind.name else pefile.RESOURCE_TYPE.get(kind.id, kind.id)
        for item in kind.directory.entries:
            for language in item.directory.entries:
                entry = language.data.struct
                if entry.OffsetToData <= rva < entry.OffsetToData + entry.Size:
                    return "resource %s, name %s, language %d" % (
                        kind_name, item.name if item.name else item.id, language.id)
    return "resource directory"


def place(data, offset):
    """Where file |offset| lies in the PE image |data|: a header field, a
    section or what lies beyond them."""
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        return "file offset 0x%x (the file is no PE image)" % offset
    headers = [("DOS header", pe.DOS_HEADER), ("PE signature", pe.NT_HEADERS),
               ("COFF file header", pe.FILE_HEADER), ("optional header", pe.OPTIONAL_HEADER)]
    headers += [("data directory %s" % d.name.replace("IMAGE_DIRECTORY_ENTRY_", ""), d)
                for d in pe.OPTIONAL_HEADER.DATA_DIRECTORY]
    headers += [("section table, header of %s" % s.Name.rstrip(b"\0").decode(errors="replace"),
                 s) for s in pe.sections]
    for what, structure in headers:
        if within(structure, offset):
            return "%s, field %s" % (what, field_at(structure, offset))
    if offset < pe.DOS_HEADER.e_lfanew:
        return "DOS stub"
    for section in pe.sections:
        start = section.PointerToRawData
        if start <= offset < start + section.SizeOfRawData:
            name = section.Name.rstrip(b"\0").decode(errors="replace")
            rva = section.VirtualAddress + offset - start
            inside = [resource_at(pe, rva) if d.name == "IMAGE_DIRECTORY_ENTRY_RESOURCE"
                      else d.name.replace("IMAGE_DIRECTORY_ENTRY_", "").lower() + " directory"
                      for d in pe.OPTIONAL_HEADER.DATA_DIRECTORY
                      if d.Size and d.VirtualAddress <= rva < d.VirtualAddress + d.Size]
            return "section %s, offset 0x%x%s" % (
                name, offset - start, " (%s)" % ", ".join(inside) if inside else "")
    if offset < pe.OPTIONAL_HEADER.SizeOfHeaders:
        return "header padding"
    return "data after the last section"


def checksum_offset(data):
    """The file offset of the optional header's CheckSum in |data|, or None."""
    try:
        return pefile.PE(data=data, fast_load=True).OPTIONAL_HEADER.get_field_absolute_offset(
            "CheckSum")
    except pefile.PEFormatError:
        return None

