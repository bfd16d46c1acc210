#!/usr/bin/python3
"""scripts/sign with a throw-away self-signed identity, in files or in a
throw-away SoftHSM2 token: which identities it signs with, what it does
without one or with a bad one, that the password or PIN stays out of every
process's arguments and of the output, that both signatures (SHA-1, then a
nested SHA-256 one) verify, that each gets a time stamp from a local
time-stamp server in its own protocol, and that the signed launcher still
runs under Wine.

Usage: sign_test.py --windows-build DIR --source DIR --work DIR
       --installer STAND_IN.exe [unittest options]

The identity and the token live in a private temporary directory that is
removed at the end; the Wine prefix and the signed copies are under
WORK/sign/.
"""
import hashlib
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import identity_main  # noqa: E402
import pe_resources as res  # noqa: E402
from signing_identity import (SIGNER, Identity, Token, environment, signatures,  # noqa: E402
                              verify)
from timestamp_server import TimeStampServer  # noqa: E402
from wine_prefix import WinePrefix, make_medium  # noqa: E402

SIGN_LIMIT = 120  # seconds; signing takes well under one
ARGS = None


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def digests(output):
    """(current, calculated) message digests from verify's output."""
    current = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", output)
    calculated = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", output)
    return (current and current.group(1)), (calculated and calculated.group(1))


class SignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(ARGS.work, "sign")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.launcher = os.path.join(ARGS.windows_build, "SetupZRT.exe")
        cls.sign = os.path.join(ARGS.source, "scripts", "sign")
        cls.secrets = tempfile.mkdtemp(prefix="launcher-sign-")  # mode 700
        cls.password = secrets.token_urlsafe(18)
        cls.identity = Identity(cls.secrets, cls.password, os.path.join(cls.work, "openssl.log"))
        os.makedirs(os.path.join(cls.secrets, "token"))
        cls.token = Token(os.path.join(cls.secrets, "token"), cls.password,
                          os.path.join(cls.work, "token.log"))
        cls.make_recording_osslsigncode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.secrets, ignore_errors=True)

    @classmethod
    def make_recording_osslsigncode(cls):
        """An osslsigncode first on PATH that records its arguments, as ps
        would show them, and runs the real one."""
        real = shutil.which("osslsigncode")
        if real is None:
            raise unittest.SkipTest("osslsigncode is not installed")
        cls.bin = os.path.join(cls.secrets, "bin")
        os.makedirs(cls.bin)
        cls.argument_record = os.path.join(cls.secrets, "arguments")
        shim = os.path.join(cls.bin, "osslsigncode")
        with open(shim, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\nexec "%s" "$@"\n'
                    % (cls.argument_record, real))
        os.chmod(shim, 0o700)

    def start_sign(self, name, identity):
        """Starts signing a fresh copy of the launcher with |identity|
        (environment entries). Returns the process and the copy's path."""
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        copy = os.path.join(folder, "SetupZRT.exe")
        shutil.copy2(self.launcher, copy)
        env = environment(identity)
        env["PATH"] = self.bin + os.pathsep + env["PATH"]
        return subprocess.Popen([self.sign, copy], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True), copy

    def run_sign(self, name, identity):
        """Signs a fresh copy of the launcher with |identity|. Returns (exit
        code, output, path of the copy)."""
        signing, copy = self.start_sign(name, identity)
        output = signing.communicate(timeout=SIGN_LIMIT)[0]
        return signing.returncode, output, copy

    def assert_signed_twice(self, path, cert, tsa_cert=None):
        """|path| carries a SHA-1 signature and a nested SHA-256 one, both
        verifying against |cert| (and their time stamps against
        |tsa_cert|, when given). Returns osslsigncode verify's report."""
        verified, report = verify(path, cert, tsa_cert)
        self.assertEqual(verified, 0, report)
        self.assertEqual(signatures(report), ["SHA1", "SHA256"], report)
        self.assertEqual(len(re.findall(r"^Signature verification: ok$", report, re.MULTILINE)),
                         2, report)
        self.assertIn("Number of verified signatures: 2", report)
        return report

    def identities(self):
        p12, cert, key = self.identity.p12, self.identity.cert, self.identity.key
        # (case, environment, exit code, signed)
        return [
            ("no identity", {}, 0, False),
            ("PKCS#12 and password", {"LAUNCHER_SIGN_PKCS12": p12,
                                      "LAUNCHER_SIGN_PASSWORD": self.password}, 0, True),
            ("certificate and encrypted key", {"LAUNCHER_SIGN_CERT": cert,
                                               "LAUNCHER_SIGN_KEY": key,
                                               "LAUNCHER_SIGN_PASSWORD": self.password}, 0, True),
            ("key in a token", self.token.identity(), 0, True),
            # Refused when the identity is loaded, before osslsigncode runs.
            ("wrong password", {"LAUNCHER_SIGN_PKCS12": p12,
                                "LAUNCHER_SIGN_PASSWORD": self.password[::-1]}, 2, False),
            ("encrypted key without password", {"LAUNCHER_SIGN_CERT": cert,
                                                "LAUNCHER_SIGN_KEY": key}, 2, False),
            ("PEM file as PKCS#12", {"LAUNCHER_SIGN_PKCS12": cert,
                                     "LAUNCHER_SIGN_PASSWORD": self.password}, 2, False),
            # Fails in osslsigncode: the file stays as it was.
            ("time-stamp server down", {"LAUNCHER_SIGN_PKCS12": p12,
                                        "LAUNCHER_SIGN_PASSWORD": self.password,
                                        "LAUNCHER_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
             1, False),
            ("certificate without key", {"LAUNCHER_SIGN_CERT": cert}, 2, False),
            ("two identities", {"LAUNCHER_SIGN_PKCS12": p12, "LAUNCHER_SIGN_CERT": cert,
                                "LAUNCHER_SIGN_KEY": key,
                                "LAUNCHER_SIGN_PASSWORD": self.password}, 2, False),
            ("missing PKCS#12 file", {"LAUNCHER_SIGN_PKCS12": p12 + ".absent"}, 2, False),
        ]

    def test_identities(self):
        original = sha256(self.launcher)
        for case, identity, expected_code, signed in self.identities():
            with self.subTest(case=case):
                if os.path.exists(self.argument_record):
                    os.remove(self.argument_record)
                code, output, copy = self.run_sign(re.sub(r"\W+", "-", case), identity)
                self.assertEqual(code, expected_code, output)
                self.assertNotIn(self.password, output)
                self.assertNotIn(self.password[::-1], output)
                arguments = ""
                if os.path.exists(self.argument_record):
                    with open(self.argument_record) as f:
                        arguments = f.read()
                if signed or expected_code == 1:  # osslsigncode ran
                    self.assertRegex(arguments, re.compile(r"^sign ", re.MULTILINE))
                    if "LAUNCHER_SIGN_PASSWORD" in identity:
                        self.assertIn("-readpass /dev/stdin", arguments)
                self.assertNotIn(self.password, arguments)
                self.assertNotIn(self.password[::-1], arguments)
                # Nothing but the file itself is left beside it.
                self.assertEqual(os.listdir(os.path.dirname(copy)), ["SetupZRT.exe"])
                if not signed:
                    self.assertEqual(sha256(copy), original, "the file was changed")
                    if case == "no identity":
                        self.assertIn("signing is skipped", output)
                    continue
                report = self.assert_signed_twice(copy, identity.get("LAUNCHER_SIGN_CERT",
                                                                     self.identity.cert))
                current, calculated = digests(report)
                self.assertIsNotNone(current, report)
                self.assertEqual(current, calculated)
                self.assertIn("Subject: /CN=" + SIGNER, report)
                # Signing adds a signature and leaves the resources alone.
                self.assertEqual(res.load(copy)[1], res.load(self.launcher)[1])

    def test_time_stamps(self):
        """Each signature carries a time stamp from the local server, in the
        protocol Windows reads for it: Authenticode's on the SHA-1 one,
        RFC 3161 on the SHA-256 one."""
        server = TimeStampServer(self.secrets, os.path.join(self.work, "tsa.log"))
        self.addCleanup(server.close)
        code, output, copy = self.run_sign("time-stamped", self.token.identity(
            LAUNCHER_SIGN_TIMESTAMP_URL=server.url, LAUNCHER_SIGN_TIMESTAMP_CA=server.cert))
        self.assertEqual(code, 0, output)
        self.assertEqual(sorted(server.requests), ["authenticode", "rfc3161"])
        report = self.assert_signed_twice(copy, self.token.cert, server.cert)
        self.assertEqual(report.count("Timestamp Server Signature verification: ok"), 2, report)
        self.assertNotIn("Timestamp is not available", report)

    def test_password_never_in_arguments(self):
        """The process table, watched while signing runs (the time-stamp
        server answers slowly, so that osslsigncode is seen), never shows
        the PIN or the password in any process's arguments."""
        server = TimeStampServer(self.secrets, os.path.join(self.work, "tsa.log"), delay=1)
        self.addCleanup(server.close)
        # (case, identity)
        stamps = {"LAUNCHER_SIGN_TIMESTAMP_URL": server.url,
                  "LAUNCHER_SIGN_TIMESTAMP_CA": server.cert}
        cases = [
            ("key in a token", self.token.identity(**stamps)),
            ("PKCS#12", dict(self.identity.pkcs12(), **stamps)),
        ]
        for case, identity in cases:
            with self.subTest(case=case):
                signing, _ = self.start_sign("watched-" + re.sub(r"\W+", "-", case), identity)
                # The programs seen, and those whose arguments held the secret
                # (named only, so that a failure does not print it).
                seen, shown = set(), set()
                while signing.poll() is None:
                    for pid in filter(str.isdigit, os.listdir("/proc")):
                        try:
                            with open("/proc/%s/cmdline" % pid, "rb") as f:
                                arguments = f.read().decode(errors="replace").split("\0")
                        except OSError:
                            continue  # it ended
                        seen.add(os.path.basename(arguments[0]))
                        if any(self.password in argument for argument in arguments):
                            shown.add(os.path.basename(arguments[0]))
                output = signing.communicate()[0]
                self.assertEqual(signing.returncode, 0, output)
                self.assertIn("osslsigncode", seen, "the watch never saw osslsigncode")
                self.assertEqual(shown, set())

    def test_verification_sees_a_changed_byte(self):
        code, output, copy = self.run_sign("tampered", self.identity.pkcs12())
        self.assertEqual(code, 0, output)
        pe = res.load(copy)[0]
        text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
        with open(copy, "r+b") as f:
            f.seek(text.PointerToRawData + 16)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))
        verified, report = verify(copy, self.identity.cert)
        self.assertNotEqual(verified, 0, report)
        current, calculated = digests(report)
        self.assertNotEqual(current, calculated, report)

    def test_signed_launcher_runs_under_wine(self):
        code, output, copy = self.run_sign("for-wine", {
            "LAUNCHER_SIGN_CERT": self.identity.cert,
            "LAUNCHER_SIGN_KEY": self.identity.key,
            "LAUNCHER_SIGN_PASSWORD": self.password})
        self.assertEqual(code, 0, output)
        started = time.monotonic()
        prefix = WinePrefix(os.path.join(self.work, "prefix"))
        try:
            prefix.create()
            print("prefix made in %.1f s" % (time.monotonic() - started), file=sys.stderr)
            medium = make_medium(os.path.join(self.work, "medium"), copy, ARGS.installer)
            code, _, _ = prefix.run_logged(["wine", "SetupZRT.exe"], "launcher", cwd=medium)
            log = prefix.read_launcher_log()
            record = prefix.installer_record()
        finally:
            prefix.stop()
        self.assertEqual(code, 0)
        self.assertIsNotNone(log, "no launcher log")
        self.assertEqual(log[0], "InitInstance: start")
        self.assertIn("InitInstance: ZRTinstall.exe returned successfully", log)
        self.assertIsNotNone(record, "the installer did not run")


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work", "installer")
