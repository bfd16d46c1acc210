#!/usr/bin/python3
"""The release build is reproducible and scripts/verify-release tells so: a
signed release with its signature removed equals the build; the commit built
again in a fresh folder, at another time and with another environment, gives
the same bytes; a changed byte is found and placed; a broken signature, an
unsigned file and a file that is no Windows program get their verdicts.

Usage: reproducible_test.py --windows-build DIR --source DIR --work DIR
       [unittest options]

The end-to-end cases need the build in DIR to come from the source's HEAD
(no changes to tracked files) and build the launcher once each.
"""
import contextlib
import hashlib
import importlib.machinery
import io
import os
import re
import shutil
import subprocess
import sys
import types
import unittest
from unittest import mock

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "identity"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
import authenticode  # noqa: E402
import identity_main  # noqa: E402
from release_root import (ReleaseRoot, checksum_is_right, fresh_folder, git,  # noqa: E402
                          sha256, throwaway_identity)
from signing_identity import SIGNER, Token, environment, signatures, verify  # noqa: E402
from timestamp_server import TimeStampServer  # noqa: E402

# Seconds one run of scripts/verify-release may take (it builds the launcher).
VERIFY_LIMIT = 900
ARGS = None


def load_verify_release():
    """scripts/verify-release as a module (its file has no .py name)."""
    path = os.path.join(ARGS.source, "scripts", "verify-release")
    module = types.ModuleType("verify_release")
    module.__file__ = path
    importlib.machinery.SourceFileLoader("verify_release", path).exec_module(module)
    return module


def with_foreign_bytes(signed, count):
    """|signed| with |count| bytes added inside its certificate table: the
    table's size and its entry's length grown to cover them, the CheckSum
    made right again, the signature untouched."""
    pe = pefile.PE(data=signed + b"\x5a" * count, fast_load=True)
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    table.Size += count
    pe.set_dword_at_offset(table.VirtualAddress,
                           pe.get_dword_from_offset(table.VirtualAddress) + count)
    pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
    return pe.write()


def flip(data, offset):
    changed = bytearray(data)
    changed[offset] ^= 0xFF
    return bytes(changed)


class ReproducibleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = fresh_folder(os.path.join(os.path.abspath(ARGS.work), "reproducible"))
        cls.built = os.path.join(ARGS.windows_build, "SetupZRT.exe")
        with open(cls.built, "rb") as f:
            cls.built_bytes = f.read()
        cls.pe = pefile.PE(data=cls.built_bytes, fast_load=True)
        cls.secrets, cls.password, cls.identity = throwaway_identity(cls.work,
                                                                     "launcher-reproducible-")
        cls.verify_release = load_verify_release()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.secrets, ignore_errors=True)

    def section(self, name):
        return next(s for s in self.pe.sections if s.Name.rstrip(b"\0") == name)

    def resource_offset(self, kind):
        """The file offset of the data of the first resource of |kind|."""
        pe = pefile.PE(data=self.built_bytes)
        entry = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries
                     if pefile.RESOURCE_TYPE.get(e.id) == kind)
        return pe.get_offset_from_rva(
            entry.directory.entries[0].directory.entries[0].data.struct.OffsetToData)

    def signed_copy(self, folder):
        """A copy of the build signed by scripts/sign in WORK/|folder|."""
        folder = os.path.join(self.work, folder)
        os.makedirs(folder)
        copy = os.path.join(folder, "SetupZRT.exe")
        shutil.copyfile(self.built, copy)
        result = subprocess.run([os.path.join(ARGS.source, "scripts", "sign"), copy],
                                env=environment(self.identity.pkcs12()),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return copy

    def test_signature_removed_equals_the_build(self):
        signed = self.signed_copy("signed")
        self.assertTrue(checksum_is_right(self.built), "CheckSum of the build")
        self.assertTrue(checksum_is_right(signed), "CheckSum of the signed file")
        data, had_signature = self.verify_release.without_signature(signed, self.work)
        self.assertTrue(had_signature)
        self.assertTrue(data == self.built_bytes,
                        "the signed file without signature is not the build")
        data, had_signature = self.verify_release.without_signature(self.built, self.work)
        self.assertFalse(had_signature)
        self.assertEqual(data, self.built_bytes)

    def test_first_difference_is_placed(self):
        checksum = self.pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        text, rsrc = self.section(b".text"), self.section(b".rsrc")
        data_header = self.section(b".data").get_file_offset()
        resources = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]]

        def with_right_checksum(data):
            pe = pefile.PE(data=data, fast_load=True)
            pe.OPTIONAL_HEADER.CheckSum = pe.generate_checksum()
            return pe.write()

        built = self.built_bytes
        # (case, shipped bytes, first line expected, further lines expected)
        cases = [
            ("time stamp", flip(built, self.pe.FILE_HEADER.get_field_absolute_offset(
                "TimeDateStamp")), "COFF file header, field TimeDateStamp", []),
            ("checksum alone", flip(built, checksum + 1), "optional header, field CheckSum", []),
            ("DOS stub", flip(built, 0x50), ": DOS stub", []),
            ("section table", flip(built, data_header + 20),
             "section table, header of .data, field PointerToRawData", []),
            ("code, checksum made right", with_right_checksum(flip(
                built, text.PointerToRawData + 0x10)),
             ": section .text, offset 0x10", ["  the CheckSum differs as well"]),
            ("resource directory", flip(built, rsrc.PointerToRawData + resources.VirtualAddress
                                        - rsrc.VirtualAddress + 2),
             ": section .rsrc, offset 0x%x (resource directory)"
             % (resources.VirtualAddress - rsrc.VirtualAddress + 2), []),
            ("manifest", flip(built, self.resource_offset("RT_MANIFEST") + 5),
             " (resource RT_MANIFEST, name 1, language 1033)", []),
            ("a byte appended", built + b"\0", "sizes differ: shipped %d bytes, built %d; "
             "equal up to file offset 0x%x (data after the last section)"
             % (len(built) + 1, len(built), len(built)), []),
            ("truncated", built[:-16], "sizes differ: shipped %d bytes, built %d; "
             "equal up to file offset 0x%x (section " % (len(built) - 16, len(built),
                                                         len(built) - 16), []),
        ]
        for case, shipped, first, further in cases:
            with self.subTest(case=case):
                lines = self.verify_release.explain(shipped, built)
                self.assertTrue(lines, "no explanation")
                self.assertIn(first, lines[0])
                for line in further:
                    self.assertTrue(any(text.startswith(line) for text in lines), lines)
        self.assertEqual(self.verify_release.explain(built, built), [])

    def test_verdicts(self):
        """verify-release's verdict word and exit code for each kind of
        shipped file, compared with the build under test (its build step
        stands in for building HEAD, and must not run for a refusal)."""
        signed_path = self.signed_copy("verdicts")
        with open(signed_path, "rb") as f:
            signed = f.read()
        table = pefile.PE(data=signed, fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[
            pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]].VirtualAddress
        pkcs7_end = authenticode.der_item(signed, table + 8, len(signed))[3]
        # The message digest of each signature: the SHA-256 one is nested in
        # the SHA-1 one.
        digest, sha1_digest = (signed.find(authenticode.authenticode_digest(
            signed, pefile.PE(data=signed, fast_load=True), name)) for name in ("sha256", "sha1"))
        self.assertGreater(digest, table)
        self.assertGreater(sha1_digest, table)
        text = self.section(b".text").PointerToRawData
        stamp = self.pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")
        right_sum = "%s  SetupZRT.exe\n" % sha256(signed_path)
        # (case, shipped bytes, exit code, a line the output holds, the
        # SHA256SUMS beside the file or None)
        cases = [
            ("signed", signed, 0, "signature: whole: ", None),
            ("signed, with its SHA256SUMS", signed, 0, "SHA256SUMS: SetupZRT.exe: OK", right_sum),
            ("unsigned", self.built_bytes, 0, "is unsigned", None),
            ("SHA256SUMS of other bytes", signed, 1, "SHA256SUMS: SetupZRT.exe: FAILED: ",
             "0" * 64 + "  SetupZRT.exe\n"),
            ("SHA256SUMS without the file", signed, 0, "SHA256SUMS: SetupZRT.exe: not listed",
             "0" * 64 + "  SetupZRT-selftest.exe\n"),
            # The signature itself is untouched: the table grows around it.
            # The zero bytes that pad the signature to 8 bytes count too.
            ("foreign bytes in the certificate table", with_foreign_bytes(signed, 4096), 1,
             "not accounted for: %d bytes in the certificate table besides the signature"
             % (4096 + len(signed) - pkcs7_end), None),
            # Neither the signature nor the file without it covers the
            # CheckSum.
            ("the CheckSum", flip(signed, self.pe.OPTIONAL_HEADER.get_field_absolute_offset(
                "CheckSum")), 1, "not accounted for: its CheckSum is not the file's", None),
            ("a byte appended", signed + b"\0", 1,
             "not accounted for: 1 byte after the certificate table, which no signature covers",
             None),
            ("a byte of code", flip(signed, text + 0x20), 1, ": section .text, offset 0x20", None),
            ("a byte of a header", flip(signed, stamp), 1, "field TimeDateStamp", None),
            ("a byte of a resource", flip(signed, self.resource_offset("RT_VERSION") + 40), 1,
             "(resource RT_VERSION, name 1, language 1033)", None),
            ("the signature's message digest", flip(signed, digest + 3), 1,
             "signature: BROKEN: its message digest differs from the file's", None),
            ("the SHA-1 signature's message digest", flip(signed, sha1_digest + 3), 1,
             "signature: BROKEN: its message digest differs from the file's", None),
            ("the signer's signature", flip(signed, pkcs7_end - 20), 1,
             "signature: BROKEN: the signer's signature does not verify", None),
            ("the signature's structure", flip(signed, table + 9), 1,
             "signature: BROKEN: the signature cannot be parsed", None),
            ("an .ini file", b"[Setup]\r\nProduct=ZRT\r\n", 2, "not a Windows program", None),
            ("two bytes MZ", b"MZ", 2, "not a Windows program", None),
            ("random bytes", bytes(range(256)) * 64, 2, "not a Windows program", None),
        ]
        builds = []

        def build(commit, work):
            builds.append(commit)
            return ARGS.windows_build
        folder = os.path.join(self.work, "shipped")
        os.makedirs(folder)
        path = os.path.join(folder, "SetupZRT.exe")
        for case, shipped, expected_code, line, sums in cases:
            with self.subTest(case=case):
                with open(path, "wb") as f:
                    f.write(shipped)
                if sums is None:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(os.path.join(folder, "SHA256SUMS"))
                else:
                    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
                        f.write(sums)
                builds.clear()
                out, err = io.StringIO(), io.StringIO()
                with mock.patch.object(self.verify_release, "build", build), \
                        mock.patch.object(sys, "argv", ["verify-release", path]), \
                        contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                    code = self.verify_release.main()
                lines = (out.getvalue() + err.getvalue()).splitlines()
                self.assertEqual(code, expected_code, lines)
                self.assertTrue(any(line in text for text in lines), lines)
                if expected_code == 2:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertTrue(lines[0].startswith(
                        "verify-release: %s: not a Windows program (" % path), lines)
                    self.assertEqual(builds, [], "built before refusing")
                    continue
                self.assertEqual(lines[-1].split(": ")[0],
                                 "reproduced" if expected_code == 0 else "differs")
                self.assertIn("shipped file SHA-256: %s (the whole file, as shipped)"
                              % hashlib.sha256(shipped).hexdigest(), lines)
                self.assertEqual(
                    "not checked here: whether that certificate is trusted" in out.getvalue(),
                    case != "unsigned")
                if case.startswith("signed"):
                    self.assertIn("signature: whole: 2 signatures; each one's message digest is "
                                  "the file's and it verifies with its signer's certificate", lines)
                    for number, digest_name in ((1, "SHA-1"), (2, "SHA-256")):
                        self.assertIn("signature %d: %s, signed by CN = %s, no time stamp"
                                      % (number, digest_name, SIGNER), lines)

    def verify(self, shipped, commit, identity=None):
        """Runs the clone's scripts/verify-release at another time, with
        another umask, time zone, locale, temporary folder and
        SOURCE_DATE_EPOCH than the build had, and the environment entries
        |identity|. (exit code, output lines)."""
        temporary = os.path.join(self.work, "temporary-folder-of-another-length")
        os.makedirs(temporary, exist_ok=True)
        env = environment(identity or {})
        env.update(SOURCE_DATE_EPOCH="86400", TZ="Pacific/Kiritimati", LC_ALL="C.UTF-8",
                   TMPDIR=temporary)
        result = subprocess.run(
            [os.path.join(self.clone.path, "scripts", "verify-release"), shipped, commit],
            env=env, cwd=temporary, stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=VERIFY_LIMIT, preexec_fn=lambda: os.umask(0o027))
        print(result.stdout + result.stderr, file=sys.stderr)
        self.assertEqual(os.listdir(temporary), [], "verify-release left its build behind")
        return result.returncode, (result.stdout + result.stderr).splitlines()

    def test_release_from_another_clone_is_reproduced(self):
        if not os.path.isdir(os.path.join(ARGS.source, ".git")) and not os.path.isfile(
                os.path.join(ARGS.source, ".git")):
            self.skipTest("the source is no git checkout")
        if git(ARGS.source, "status", "--porcelain", "--untracked-files=no"):
            self.skipTest("the source has changes not committed, so the build is not HEAD's")
        # The clone's commit holds the stubs for scripts/test and
        # scripts/build besides the source's HEAD: the launcher's bytes are
        # HEAD's.
        self.clone = ReleaseRoot(os.path.join(self.work, "clone"), ARGS.source,
                                 ARGS.windows_build, clone=True)
        commit = self.clone.head()
        # Signed as a release engineer signs: with a key in a token, and time
        # stamps from a server.
        os.makedirs(os.path.join(self.secrets, "token"))
        token = Token(os.path.join(self.secrets, "token"), self.password,
                      os.path.join(self.work, "token.log"))
        server = TimeStampServer(self.secrets, os.path.join(self.work, "tsa.log"))
        self.addCleanup(server.close)
        code, out, err = self.clone.run(["release"], environment(token.identity(
            LAUNCHER_SIGN_TIMESTAMP_URL=server.url, LAUNCHER_SIGN_TIMESTAMP_CA=server.cert)))
        self.assertEqual(code, 0, out + err)
        shipped = os.path.join(self.clone.release, "SetupZRT.exe")
        built = sha256(self.built)
        for name in ("SetupZRT.exe", "SetupZRT-selftest.exe"):
            verified, report = verify(os.path.join(self.clone.release, name), token.cert,
                                      server.cert)
            print("osslsigncode verify of the token-signed %s:\n%s" % (name, report),
                  file=sys.stderr)
            self.assertEqual(verified, 0, report)
            self.assertEqual(signatures(report), ["SHA1", "SHA256"], name)
            self.assertEqual(report.count("Timestamp Server Signature verification: ok"), 2,
                             name)
        self.assertEqual(sorted(server.requests), ["authenticode"] * 2 + ["rfc3161"] * 2)

        authority = {"LAUNCHER_SIGN_TIMESTAMP_CA": server.cert}
        code, lines = self.verify(shipped, commit, authority)
        self.assertEqual(code, 0)
        for number in (1, 2):
            self.assertIn("time stamp of signature %d: verifies against %s "
                          "(LAUNCHER_SIGN_TIMESTAMP_CA)" % (number, server.cert), lines)
        # Against another authority, neither stamp verifies.
        with mock.patch.dict(os.environ, {"LAUNCHER_SIGN_TIMESTAMP_CA": token.cert}):
            self.assertEqual(self.verify_release.stamps_verified(shipped),
                             ([False, False], token.cert))
        self.assertEqual(lines[-1], "reproduced: shipped file without signature %s, built from "
                         "%s %s" % (built, commit[:12], built))
        for number, digest_name, protocol in ((1, "SHA-1", "Authenticode"),
                                              (2, "SHA-256", "RFC 3161")):
            self.assertTrue(any(re.fullmatch(
                r"signature %d: %s, signed by CN = %s, time-stamped \d{4}-\d\d-\d\d "
                r"\d\d:\d\d:\d\d UTC \(%s\)" % (number, digest_name, SIGNER, protocol), line)
                for line in lines), lines)
        self.assertEqual([line for line in lines if "WARNING" in line or "note:" in line], [])
        self.assertTrue(any(line.startswith("this build's compiler: ") for line in lines))

        # One byte of code changed, and a release that names another compiler.
        tampered = os.path.join(self.work, "tampered")
        os.makedirs(tampered)
        shutil.copy(os.path.join(self.clone.release, "BUILDINFO"), tampered)
        with open(os.path.join(tampered, "BUILDINFO"), "a") as f:
            f.write("compiler: another compiler 1.0\n")
        with open(shipped, "rb") as f:
            data = flip(f.read(), self.section(b".text").PointerToRawData + 0x20)
        with open(os.path.join(tampered, "SetupZRT.exe"), "wb") as f:
            f.write(data)
        code, lines = self.verify(os.path.join(tampered, "SetupZRT.exe"), commit)
        self.assertEqual(code, 1)
        # The signature was made for the bytes before the change, and so was
        # the CheckSum.
        self.assertRegex(lines[-1], r"^differs: the signature is broken; its CheckSum is not the "
                         r"file's; shipped file without signature [0-9a-f]{64}, built from %s %s$"
                         % (commit[:12], built))
        self.assertIn("WARNING: the release names another compiler: another compiler 1.0",
                      lines)
        self.assertTrue(any(line.startswith("first difference at file offset ")
                            and line.endswith(": section .text, offset 0x20") for line in lines),
                        lines)


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work")
