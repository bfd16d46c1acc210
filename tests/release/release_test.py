#!/usr/bin/python3
"""scripts/release and scripts/sign on a release folder: a release is signed
or refuses to be made, --unsigned and --no-tests are marked as such,
SHA256SUMS and BUILDINFO describe the file that lies beside them, also after
scripts/sign; a failed step leaves the previous release as it was; the
identity is checked before anything is built.

Usage: release_test.py --windows-build DIR --source DIR --work DIR
       [unittest options]

Each case runs in a repository of its own under WORK/signing/ (see
release_root.py); the throw-away identity lives in a private temporary
directory that is removed at the end.
"""
import contextlib
import datetime
import glob
import hashlib
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "identity"))
import identity_main  # noqa: E402
from release_root import (RELEASE_LIMIT, ReleaseRoot, checksum_is_right,  # noqa: E402
                          folder_bytes, fresh_folder, git, read_buildinfo, sha256,
                          throwaway_identity)
from signing_identity import (SIGNER, Identity, Token, environment, signatures,  # noqa: E402
                              verify)
from timestamp_server import TimeStampServer  # noqa: E402

# A time-stamp server that refuses every connection: signing fails after the
# identity has passed its check.
CLOSED_TIMESTAMP_URL = "http://127.0.0.1:9/"
# Seconds a stopped or timed-out run may take to end: "at once".
PROMPT = 15
# The folders whose programs a PATH without one of them is made of.
PROGRAM_FOLDERS = ["/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"]
# BUILDINFO's signature line for a file signed without time stamps.
SIGNED = "Authenticode, SHA-1 and nested SHA-256, not time-stamped"
# The identities' dates, as openssl ca takes them, and as the lines give them.
OPENSSL_DATE = "%Y%m%d%H%M%SZ"
LINE_DATE = "%Y-%m-%d %H:%M:%S UTC"


def wait_for(condition, what, limit=60):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (limit, what))
        time.sleep(0.1)


class SilentServer:
    """A time-stamp server on this machine that accepts every connection and
    never answers; each connection is kept until the server is closed."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.url = "http://127.0.0.1:%d/" % self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                self.connections.append(self.listener.accept()[0])
            except OSError:
                return

    def closed_by_client(self, connection):
        """Whether the client closed |connection| (its process ended)."""
        connection.settimeout(PROMPT)
        try:
            return connection.recv(1 << 16) == b"" or self.closed_by_client(connection)
        except socket.timeout:
            return False

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def path_without(folder, missing):
    """A PATH of one folder, made in |folder|, holding every program of
    PROGRAM_FOLDERS but |missing|."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for source in PROGRAM_FOLDERS:
        if not os.path.isdir(source):
            continue
        for name in os.listdir(source):
            link = os.path.join(folder, name)
            if name != missing and not os.path.lexists(link):
                os.symlink(os.path.join(source, name), link)
    return folder

ARGS = None


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = fresh_folder(os.path.join(os.path.abspath(ARGS.work), "signing"))
        cls.built = os.path.join(ARGS.windows_build, "SetupZRT.exe")
        cls.secrets, cls.password, cls.identity = throwaway_identity(cls.work,
                                                                     "launcher-release-")
        # A certificate for web servers, not for code, with a key of its own.
        os.makedirs(os.path.join(cls.secrets, "server"))
        cls.server = Identity(os.path.join(cls.secrets, "server"), cls.password,
                              os.path.join(cls.work, "openssl.log"), usage="serverAuth")
        # Certificates out of date, not valid yet, and expiring in 9 days.
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        cls.dates = {"expired": (datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc),
                                 datetime.datetime(2025, 1, 1, tzinfo=datetime.timezone.utc)),
                     "future": (datetime.datetime(2090, 1, 1, tzinfo=datetime.timezone.utc),
                                datetime.datetime(2091, 1, 1, tzinfo=datetime.timezone.utc)),
                     "expiring": (now - datetime.timedelta(days=300),
                                  now + datetime.timedelta(days=9, hours=12))}
        cls.dated = {}
        for name, (start, end) in cls.dates.items():
            os.makedirs(os.path.join(cls.secrets, name))
            cls.dated[name] = Identity(os.path.join(cls.secrets, name), cls.password,
                                       os.path.join(cls.work, "openssl.log"),
                                       not_before=start.strftime(OPENSSL_DATE),
                                       not_after=end.strftime(OPENSSL_DATE))
        os.makedirs(os.path.join(cls.secrets, "token"))
        cls.token = Token(os.path.join(cls.secrets, "token"), cls.password,
                          os.path.join(cls.work, "token.log"))
        cls.unsigned_release = None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.secrets, ignore_errors=True)

    def root(self, name, **options):
        return ReleaseRoot(os.path.join(self.work, name), ARGS.source, ARGS.windows_build,
                           **options)

    def release_copy(self, name):
        """A copy, in WORK/|name|/, of one unsigned release made for every
        test that signs a release folder."""
        if ReleaseTest.unsigned_release is None:
            root = self.root("shared-unsigned-release")
            code, out, err = root.run(["release", "--unsigned", "--no-tests"], environment({}))
            self.assertEqual(code, 0, out + err)
            ReleaseTest.unsigned_release = root.release
        copy = os.path.join(self.work, name)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(ReleaseTest.unsigned_release, copy)
        return copy

    def assert_no_secret(self, *texts):
        for text in texts:
            self.assertNotIn(self.password, text)
            self.assertNotIn(self.password[::-1], text)

    def assert_consistent(self, root, signature):
        """SHA256SUMS matches the file, BUILDINFO describes it with
        |signature|, and the PE checksum is right for its bytes."""
        code, report = root.sums_check()
        self.assertEqual(code, 0, report)
        self.assertEqual(report.splitlines(), ["SetupZRT.exe: OK", "SetupZRT-selftest.exe: OK",
                                               "SetupZRT-log.html: OK"])
        info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
        self.assertEqual(info["file"], "SetupZRT.exe")
        self.assertEqual(info["build SHA-256"], sha256(self.built))
        self.assertRegex(info["signature"], signature)
        for tool in ("compiler", "binutils", "C runtime", "icon generator"):
            # Each names its version and its Debian package.
            self.assertRegex(info.get(tool, "unknown"), r"^(?!unknown).* \(\S+ \S+.*\)$", tool)
        self.assertTrue(checksum_is_right(os.path.join(root.release, "SetupZRT.exe")))

    def test_release(self):
        wrong = self.password[::-1]
        # (case, options, identity, exit code, what the stubs record)
        cases = [
            ("no identity", [], {}, 2, []),
            ("incomplete identity", [], {"LAUNCHER_SIGN_CERT": self.identity.cert}, 2, []),
            ("unsigned", ["--unsigned"], {}, 0, ["ran test"]),
            ("unsigned, no tests", ["--no-tests", "--unsigned"], {}, 0, ["ran build"]),
            ("signed", [], self.identity.pkcs12(), 0, ["ran test"]),
            ("signed, no tests", ["--no-tests"], self.identity.pkcs12(), 0, ["ran build"]),
            ("signed with a key in a token", ["--no-tests"], self.token.identity(), 0,
             ["ran build"]),
            # The identity is loaded before the build, not tried after the tests.
            ("wrong password", [], self.identity.pkcs12(wrong), 2, []),
            ("PEM file as PKCS#12", [], {"LAUNCHER_SIGN_PKCS12": self.identity.cert,
                                         "LAUNCHER_SIGN_PASSWORD": self.password}, 2, []),
        ]
        for case, options, identity, expected_code, record in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace(",", ""))
                code, out, err = root.run(["release"] + options, environment(identity))
                self.assertEqual(code, expected_code, out + err)
                self.assert_no_secret(out, err)
                # The build and the tests never see the identity.
                self.assertEqual(root.stub_record(), record)
                exe = os.path.join(root.release, "SetupZRT.exe")
                if code != 0:
                    for name in ("SetupZRT.exe", "SetupZRT-selftest.exe", "SetupZRT-log.html",
                                 "SHA256SUMS", "BUILDINFO"):
                        self.assertFalse(os.path.exists(os.path.join(root.release, name)), name)
                    continue
                listing = out.splitlines()
                info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
                self.assertEqual(info["commit"], root.head())
                skipped = "--no-tests" in options
                self.assertEqual(info["tests"], "skipped" if skipped else "passed")
                self.assertEqual(listing[-1].startswith("WARNING: the tests were skipped"),
                                 skipped, listing)
                if "--unsigned" in options:
                    self.assertIn("  SetupZRT.exe  UNSIGNED developer build, not for shipping",
                                  listing)
                    self.assert_consistent(root, r"^UNSIGNED: ")
                    self.assertEqual(sha256(exe), sha256(self.built))
                else:
                    self.assertIn("  SetupZRT.exe  " + SIGNED, listing)
                    self.assert_consistent(root, "^%s$" % SIGNED)
                    # Both programs, each signed twice.
                    cert = identity.get("LAUNCHER_SIGN_CERT", self.identity.cert)
                    for name in ("SetupZRT.exe", "SetupZRT-selftest.exe"):
                        verified, report = verify(os.path.join(root.release, name), cert)
                        self.assertEqual(verified, 0, report)
                        self.assertEqual(signatures(report), ["SHA1", "SHA256"], name)

    def test_refusal_is_one_line_naming_the_variables(self):
        code, out, err = self.root("refusal").run(["release"], environment({}))
        self.assertEqual(code, 2)
        self.assertEqual(out, "")
        self.assertEqual(len(err.splitlines()), 1, err)
        for name in ("LAUNCHER_SIGN_PKCS12", "LAUNCHER_SIGN_CERT", "LAUNCHER_SIGN_KEY",
                     "LAUNCHER_SIGN_PASSWORD", "--unsigned"):
            self.assertIn(name, err)

    def test_signing_a_released_file_keeps_the_folder_consistent(self):
        # (case, release options, identity of the release)
        cases = [
            ("unsigned release", ["--unsigned"], {}),
            ("unsigned release without tests", ["--unsigned", "--no-tests"], {}),
            ("signed release, signed again", [], self.identity.pkcs12()),
        ]
        for case, options, identity in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace(",", ""))
                code, out, err = root.run(["release"] + options, environment(identity))
                self.assertEqual(code, 0, out + err)
                sums = os.path.join(root.release, "SHA256SUMS")
                # A line for another file of that name stays as it is.
                other = "0" * 64 + "  old/SetupZRT.exe\n"
                with open(sums, "a") as f:
                    f.write(other)
                before = sha256(os.path.join(root.release, "SetupZRT.exe"))
                with open(os.path.join(root.release, "BUILDINFO")) as f:
                    info_before = f.read().splitlines()
                code, out, err = root.run(["sign", os.path.join(root.release, "SetupZRT.exe")],
                                          environment(self.identity.pkcs12()))
                self.assertEqual(code, 0, out + err)
                exe = os.path.join(root.release, "SetupZRT.exe")
                if not identity:
                    self.assertNotEqual(sha256(exe), before, "the file was not signed")
                # Signed again, the same key may give the same bytes (two
                # signatures in one second): what counts is that the file
                # carries both signatures and that they verify.
                verified, report = verify(exe, self.identity.cert)
                self.assertEqual(verified, 0, report)
                self.assertEqual(signatures(report), ["SHA1", "SHA256"], report)
                with open(sums) as f:
                    lines = f.read().splitlines(keepends=True)
                self.assertEqual(lines[3:], [other])
                with open(sums, "w") as f:
                    f.write("".join(lines[:3]))
                self.assert_consistent(root, "^%s$" % SIGNED)
                # Signing changes the signature line alone: "tests: skipped"
                # and the commit stay.
                with open(os.path.join(root.release, "BUILDINFO")) as f:
                    info_after = f.read().splitlines()
                self.assertEqual(len(info_after), len(info_before))
                changed = [(a, b) for a, b in zip(info_before, info_after) if a != b]
                self.assertTrue(all(a.startswith("signature: ") and b == "signature: " + SIGNED
                                    for a, b in changed), changed)

    def test_a_failed_step_leaves_the_previous_release(self):
        """A signed release is in place; a later run that fails at any step,
        or is refused, leaves it byte for byte, and nothing beside it."""
        failing_signing = dict(self.identity.pkcs12(),
                               LAUNCHER_SIGN_TIMESTAMP_URL=CLOSED_TIMESTAMP_URL)
        # A build without the self-test: copying it into the release fails.
        launcher_only = os.path.join(self.work, "launcher-only")
        os.makedirs(launcher_only)
        os.symlink(os.path.abspath(self.built), os.path.join(launcher_only, "SetupZRT.exe"))
        # (case, command, identity, file made in the root first, the build
        # the stubs give, exit code, last line of standard error)
        cases = [
            ("tests fail", ["release"], self.identity.pkcs12(), "stub-fails", None, 1,
             "release: the tests failed (scripts/test); build/release is left as it was"),
            ("build fails", ["release", "--no-tests"], self.identity.pkcs12(), "stub-fails",
             None, 1,
             "release: the build failed (scripts/build); build/release is left as it was"),
            ("a copy fails", ["release"], self.identity.pkcs12(), None, launcher_only, 1,
             "release: SetupZRT-selftest.exe could not be copied into the new release; "
             "build/release is left as it was"),
            ("signing fails", ["release"], failing_signing, None, None, 1,
             "release: signing failed; build/release is left as it was"),
            ("wrong password", ["release"], self.identity.pkcs12(self.password[::-1]), None,
             None, 2, None),
            ("scripts/sign fails on the release", ["sign", "build/release/SetupZRT.exe"],
             failing_signing, None, None, 1, None),
        ]
        for case, command, identity, made, windows, expected_code, last in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace("/", "-"))
                code, out, err = root.run(["release", "--no-tests", "--unsigned"],
                                          environment({}))
                self.assertEqual(code, 0, out + err)
                released = folder_bytes(root.release)
                if made:
                    open(os.path.join(root.path, made), "w").close()
                root.windows_build = windows or root.windows_build
                code, out, err = root.run(command, environment(identity))
                self.assertEqual(code, expected_code, out + err)
                if last:
                    self.assertEqual(err.splitlines()[-1], last)
                self.assertEqual(folder_bytes(root.release), released)
                self.assertEqual(sorted(os.listdir(os.path.dirname(root.release))),
                                 [".release.lock", "release", "windows"])

    def certificate_from_a_ca(self):
        """A code-signing certificate issued by a throw-away CA, with its
        key (not encrypted): the certificate's file, the key's and a file
        of the certificate followed by the CA's."""
        folder = fresh_folder(os.path.join(self.secrets, "from-a-ca"))
        names = {name: os.path.join(folder, name + ".pem")
                 for name in ("ca", "ca-key", "leaf", "leaf-key", "request", "chain")}
        extensions = os.path.join(folder, "code.cnf")
        with open(extensions, "w") as f:
            f.write("extendedKeyUsage = codeSigning\nkeyUsage = digitalSignature\n")
        for command in [
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "365",
                 "-subj", "/CN=Throwaway Test CA", "-keyout", names["ca-key"],
                 "-out", names["ca"]],
                ["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                 "/CN=" + SIGNER, "-keyout", names["leaf-key"], "-out", names["request"]],
                ["openssl", "x509", "-req", "-in", names["request"], "-CA", names["ca"],
                 "-CAkey", names["ca-key"], "-CAcreateserial", "-days", "365",
                 "-extfile", extensions, "-out", names["leaf"]]]:
            subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, check=True,
                           cwd=folder)
        with open(names["chain"], "w") as f:
            for name in ("leaf", "ca"):
                with open(names[name]) as part:
                    f.write(part.read())
        return names["leaf"], names["leaf-key"], names["chain"]

    def test_sign_refuses_at_once(self):
        """scripts/sign --check loads the identity as signing would; each
        refusal is one line naming what is wrong."""
        p12, cert, key = self.identity.p12, self.identity.cert, self.identity.key
        password = {"LAUNCHER_SIGN_PASSWORD": self.password}
        wrong = {"LAUNCHER_SIGN_PASSWORD": self.password[::-1]}
        # (case, arguments, identity, exit code, the line expected; None: no output)
        # The same identity in a PKCS#12 file of the older kind (RC2), as older
        # tools export it.
        legacy = os.path.join(self.secrets, "legacy.p12")
        subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-in", cert, "-inkey", key,
                        "-passin", "env:PASSWORD", "-passout", "env:PASSWORD", "-out", legacy],
                       env=dict(os.environ, PASSWORD=self.password), stdin=subprocess.DEVNULL,
                       capture_output=True, check=True)
        cases = [
            ("PKCS#12", ["--check"], dict(password, LAUNCHER_SIGN_PKCS12=p12), 0, None),
            ("PKCS#12 of the older kind", ["--check"], dict(password, LAUNCHER_SIGN_PKCS12=legacy),
             0, None),
            ("certificate and key", ["--check"],
             dict(password, LAUNCHER_SIGN_CERT=cert, LAUNCHER_SIGN_KEY=key), 0, None),
            ("PEM file as PKCS#12", ["--check"], dict(password, LAUNCHER_SIGN_PKCS12=cert), 2,
             "sign: LAUNCHER_SIGN_PKCS12 %s is a PEM file, not PKCS#12; give a PEM "
             "certificate and key as LAUNCHER_SIGN_CERT and LAUNCHER_SIGN_KEY" % cert),
            ("wrong password of PKCS#12", ["--check"], dict(wrong, LAUNCHER_SIGN_PKCS12=p12), 2,
             "sign: LAUNCHER_SIGN_PASSWORD is not the password of %s" % p12),
            ("PKCS#12 without password", ["--check"], {"LAUNCHER_SIGN_PKCS12": p12}, 2,
             "sign: %s needs a password: set LAUNCHER_SIGN_PASSWORD" % p12),
            ("wrong password of key", ["--check"],
             dict(wrong, LAUNCHER_SIGN_CERT=cert, LAUNCHER_SIGN_KEY=key), 2,
             "sign: LAUNCHER_SIGN_PASSWORD is not the password of the key %s" % key),
            ("encrypted key without password", ["--check"],
             {"LAUNCHER_SIGN_CERT": cert, "LAUNCHER_SIGN_KEY": key}, 2,
             "sign: the key %s is encrypted: set LAUNCHER_SIGN_PASSWORD" % key),
            ("key of another certificate", ["--check"],
             dict(password, LAUNCHER_SIGN_CERT=cert, LAUNCHER_SIGN_KEY=self.server.key), 2,
             "sign: the key %s does not belong to the first certificate in %s"
             % (self.server.key, cert)),
            ("certificate not for code", ["--check"],
             dict(password, LAUNCHER_SIGN_PKCS12=self.server.p12), 2,
             "sign: its certificate does not allow code signing (X509v3 Extended Key Usage: "
             "TLS Web Server Authentication X509v3 Key Usage: Digital Signature)"),
            ("a folder to sign", [self.work], dict(password, LAUNCHER_SIGN_PKCS12=p12), 2,
             "sign: %s: is a folder; give the file to sign" % self.work),
            ("a folder as PKCS#12", ["--check"], dict(password, LAUNCHER_SIGN_PKCS12=self.work),
             2, "sign: LAUNCHER_SIGN_PKCS12 %s is a folder, not a file" % self.work),
            ("a timeout that is no number", ["--check"],
             dict(password, LAUNCHER_SIGN_PKCS12=p12, LAUNCHER_SIGN_TIMESTAMP_TIMEOUT="2m"), 2,
             "sign: LAUNCHER_SIGN_TIMESTAMP_TIMEOUT must be a number of seconds above 0, "
             "not '2m'"),
        ]
        # A chain of the signer's certificate alone, issued by a CA, warns;
        # with the CA's certificate after it, it does not.
        leaf, leaf_key, chain = self.certificate_from_a_ca()
        cases += [
            ("the signer's certificate alone", ["--check"],
             {"LAUNCHER_SIGN_CERT": leaf, "LAUNCHER_SIGN_KEY": leaf_key}, 0,
             "sign: WARNING: %s holds the signer's certificate alone, and CN = Throwaway Test "
             "CA issued it: add that issuer's certificate (and those above it, short of the "
             "root) after the signer's, or verifiers cannot find it (\"unable to get local "
             "issuer certificate\")" % leaf),
            ("the signer's certificate and its issuer's", ["--check"],
             {"LAUNCHER_SIGN_CERT": chain, "LAUNCHER_SIGN_KEY": leaf_key}, 0, None),
        ]
        # Only a certificate valid now signs.
        for name, line in [
                ("expired", "sign: its certificate has expired (valid from %s to %s); sign "
                 "with a certificate valid now"),
                ("future", "sign: its certificate is not valid yet (valid from %s to %s); "
                 "sign with a certificate valid now")]:
            cases.append(("certificate " + name, ["--check"], self.dated[name].pkcs12(), 2,
                          line % tuple(d.strftime(LINE_DATE) for d in self.dates[name])))
        cases.append(("certificate expiring in 9 days", ["--check"],
                      self.dated["expiring"].pkcs12(), 0,
                      "sign: WARNING: its certificate expires in 9 days, on %s; renew it"
                      % self.dates["expiring"][1].strftime(LINE_DATE)))
        cases.append(("certificate expired, as certificate and key", ["--check"],
                      dict(password, LAUNCHER_SIGN_CERT=self.dated["expired"].cert,
                           LAUNCHER_SIGN_KEY=self.dated["expired"].key), 2,
                      "sign: the first certificate in %s has expired (valid from %s to %s); "
                      "sign with a certificate valid now" % ((self.dated["expired"].cert,) + tuple(
                          d.strftime(LINE_DATE) for d in self.dates["expired"]))))
        sign = os.path.join(ARGS.source, "scripts", "sign")
        for case, arguments, identity, expected_code, line in cases:
            with self.subTest(case=case):
                result = subprocess.run([sign] + arguments, env=environment(identity),
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, expected_code, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(), [line] if line else [])
                self.assert_no_secret(result.stderr)

    def faulty_token(self, fault, **changes):
        """The throw-away token's identity, reached through a PKCS#11 module
        over it with |fault| (tests/identity/faulty_token.c), built here with
        the host's C compiler, and the entries |changes|."""
        module = os.path.join(self.secrets, "faulty_token.so")
        if not os.path.exists(module):
            subprocess.run(["cc", "-shared", "-fPIC", "-Wall", "-Wextra", "-Werror", "-o", module,
                            os.path.join(ARGS.source, "tests", "identity", "faulty_token.c"),
                            "-ldl"], stdin=subprocess.DEVNULL, capture_output=True, check=True)
        return self.token.identity(LAUNCHER_SIGN_PKCS11_MODULE=module,
                                   FAULTY_TOKEN_MODULE=self.token.module,
                                   FAULTY_TOKEN_FAULT=fault, **changes)

    def token_copy(self, name, change):
        """A SoftHSM2 configuration whose folder, |name| in the private
        folder, holds a copy of the throw-away token, changed by pkcs11-tool
        with the arguments |change| (the PIN as env:TOKEN_PIN)."""
        folder = fresh_folder(os.path.join(self.secrets, name))
        shutil.copytree(os.path.join(self.token.folder, "tokens"),
                        os.path.join(folder, "tokens"))
        config = os.path.join(folder, "softhsm2.conf")
        with open(config, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\n"
                    "log.level = ERROR\n" % os.path.join(folder, "tokens"))
        subprocess.run(["pkcs11-tool", "--module", self.token.module] + change,
                       env=dict(os.environ, SOFTHSM2_CONF=config, TOKEN_PIN=self.password),
                       stdin=subprocess.DEVNULL, capture_output=True, check=True)
        return config

    def twin_tokens(self):
        """The throw-away token and a second token of the same label."""
        return self.token_copy("twin-tokens", ["--init-token", "--slot-index", "1", "--label",
                                               Token.LABEL, "--so-pin", "env:TOKEN_PIN"])

    def twin_keys(self):
        """The throw-away token with a second key of the key's label, ID 02
        (the certificate's key is 01)."""
        return self.token_copy("twin-keys", ["--token-label", Token.LABEL, "--login", "--pin",
                                             "env:TOKEN_PIN", "--keypairgen", "--key-type",
                                             "rsa:2048", "--label", "signer", "--id", "02",
                                             "--usage-sign"])

    def test_token_refusals_change_nothing(self):
        """Whatever is wrong with a key in a token is one line, exit 2, with
        nothing signed: the file, SHA256SUMS and BUILDINFO stay as they
        were."""
        token, key = self.token, self.token.key
        # (case, identity, the line)
        cases = [
            ("module missing", token.identity(LAUNCHER_SIGN_PKCS11_MODULE=token.module + ".gone"),
             "sign: LAUNCHER_SIGN_PKCS11_MODULE %s.gone: no such file" % token.module),
            ("not a PKCS#11 module", token.identity(LAUNCHER_SIGN_PKCS11_MODULE=token.cert),
             "sign: LAUNCHER_SIGN_PKCS11_MODULE %s is no PKCS#11 module that can be loaded"
             % token.cert),
            ("no module named", token.identity(LAUNCHER_SIGN_PKCS11_MODULE=None),
             "sign: LAUNCHER_SIGN_KEY %s is a key in a token: set LAUNCHER_SIGN_PKCS11_MODULE "
             "to the token's PKCS#11 module" % key),
            ("no token matching", token.identity(LAUNCHER_SIGN_KEY=key.replace(
                "token=", "token=Other")),
             "sign: no token that %s names is reached through %s"
             % (key.replace("token=", "token=Other"), token.module)),
            ("no key object", token.identity(LAUNCHER_SIGN_KEY=key.replace(
                "object=signer", "object=absent")),
             "sign: the token holds no private key that %s names"
             % key.replace("object=signer", "object=absent")),
            ("wrong PIN", token.identity(pin=self.password[::-1]),
             "sign: LAUNCHER_SIGN_PASSWORD is not the PIN of the token that %s names; it was "
             "tried once and is not tried again (a token locks itself after a few wrong PINs)"
             % key),
            ("no PIN", token.identity(LAUNCHER_SIGN_PASSWORD=None),
             "sign: the token that %s names needs its PIN: set LAUNCHER_SIGN_PASSWORD" % key),
            ("locked token", self.faulty_token("locked"),
             "sign: the token that %s names is locked (too many wrong PINs); unlock it with its "
             "security officer's PIN or PUK" % key),
            ("key of another certificate", token.identity(LAUNCHER_SIGN_CERT=self.identity.cert),
             "sign: the key %s does not belong to the first certificate in %s"
             % (key, self.identity.cert)),
            ("PIN in the URI", token.identity(LAUNCHER_SIGN_KEY=key + ";pin-value=" +
                                              self.password),
             "sign: LAUNCHER_SIGN_KEY holds the PIN (pin-value or pin-source); remove it from "
             "the URI and give the PIN as LAUNCHER_SIGN_PASSWORD"),
            ("two tokens of one label", token.identity(SOFTHSM2_CONF=self.twin_tokens()),
             "sign: 2 tokens match LAUNCHER_SIGN_KEY %s: name the one to use by its serial= in "
             "the URI (pkcs11-tool --module %s --list-token-slots shows each one's serial); "
             "none was logged in to" % (key, token.module)),
            ("two keys of one label", token.identity(SOFTHSM2_CONF=self.twin_keys()),
             "sign: 2 keys match LAUNCHER_SIGN_KEY %s: name the one to use by its id= in the "
             "URI (id=%%01, id=%%02); none was logged in to" % key),
            ("a key that needs its PIN for each signature", self.faulty_token(
                "always-authenticate"),
             "sign: the key %s needs its PIN again for each signature (CKA_ALWAYS_AUTHENTICATE), "
             "which osslsigncode cannot give; sign with a key that does not" % key),
            ("a token that does not sign", self.faulty_token("sign-fails"),
             "sign: the token that %s names did not sign with the key (Function failed)" % key),
            ("a module for a key file", {"LAUNCHER_SIGN_CERT": self.identity.cert,
                                         "LAUNCHER_SIGN_KEY": self.identity.key,
                                         "LAUNCHER_SIGN_PASSWORD": self.password,
                                         "LAUNCHER_SIGN_PKCS11_MODULE": token.module},
             "sign: LAUNCHER_SIGN_PKCS11_MODULE is set, but LAUNCHER_SIGN_KEY is no pkcs11: URI "
             "of a key in a token"),
        ]
        released = self.release_copy("token-refusals")
        before = folder_bytes(released)
        sign = os.path.join(ARGS.source, "scripts", "sign")
        for case, identity, line in cases:
            with self.subTest(case=case):
                result = subprocess.run([sign, os.path.join(released, "SetupZRT.exe")],
                                        env=environment(identity), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr.splitlines(), [line])
                self.assert_no_secret(result.stderr)
                self.assertEqual(folder_bytes(released), before)

    def test_a_wrong_pin_is_tried_once(self):
        """A wrong PIN reaches the token once per run and is never tried
        again, by scripts/sign or by scripts/release; a PIN that would not
        reach it as given (empty, or ending in a line end) is refused
        without a login; the right one logs in once for the check and once
        for each signature. OpenSC's pkcs11-spy, standing between the tools
        and the token, logs every login."""
        spies = glob.glob("/usr/lib/*/pkcs11-spy.so")
        self.assertTrue(spies, "OpenSC's pkcs11-spy.so is not installed (scripts/install-deps)")
        # The spy's log holds the PIN: it stays in the private folder.
        log = os.path.join(self.secrets, "pkcs11-spy.log")
        spy = {"LAUNCHER_SIGN_PKCS11_MODULE": spies[0], "PKCS11SPY": self.token.module,
               "PKCS11SPY_OUTPUT": log}
        exe = os.path.join(self.release_copy("wrong-pin"), "SetupZRT.exe")
        root = self.root("wrong-pin-release")
        line_end = ("sign: LAUNCHER_SIGN_PASSWORD ends in a line end (carriage return or line "
                    "feed, as a secret pasted from Windows may); remove it: it was not tried")
        empty = ("sign: LAUNCHER_SIGN_PASSWORD is empty (a secret that was not set?): give the "
                 "token's PIN; it was not tried")
        # The token with a second key of the key's label: the URI matches
        # both until it names one by its ID.
        twin_keys = {"SOFTHSM2_CONF": self.twin_keys()}
        twin_named = dict(twin_keys, LAUNCHER_SIGN_KEY=self.token.key + ";id=%01")
        two_keys = ("sign: 2 keys match LAUNCHER_SIGN_KEY %s: name the one to use by its id= in "
                    "the URI (id=%%01, id=%%02); none was logged in to" % self.token.key)
        # (case, the PIN, the tool's command line in the root, exit code,
        # the logins' results, the last line of standard error or None,
        # changes to the identity)
        cases = [
            ("scripts/sign", self.password[::-1], ["sign", exe], 2, ["CKR_PIN_INCORRECT"], None,
             {}),
            ("scripts/release", self.password[::-1], ["release", "--no-tests"], 2,
             ["CKR_PIN_INCORRECT"], None, {}),
            ("empty PIN, scripts/sign", "", ["sign", exe], 2, [], empty, {}),
            ("empty PIN, scripts/release", "", ["release", "--no-tests"], 2, [], empty, {}),
            ("PIN ending in CR LF", self.password + "\r\n", ["sign", "--check"], 2, [],
             line_end, {}),
            ("PIN ending in LF, scripts/release", self.password + "\n",
             ["release", "--no-tests"], 2, [], line_end, {}),
            ("two keys of one label, scripts/release", self.password, ["release", "--no-tests"],
             2, [], two_keys, twin_keys),
            # The check, then two signatures on each of two programs.
            ("the right PIN, scripts/release", self.password, ["release", "--no-tests"], 0,
             ["CKR_OK"] * 5, None, {}),
            ("two keys of one label, one named by its ID, scripts/release", self.password,
             ["release", "--no-tests"], 0, ["CKR_OK"] * 5, None, twin_named),
        ]
        for case, pin, command, expected_code, expected_logins, last, changes in cases:
            with self.subTest(case=case):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(log)
                code, out, err = root.run(command, environment(self.token.identity(
                    pin=pin, **spy, **changes)))
                self.assertEqual(code, expected_code, out + err)
                logins = []
                if os.path.exists(log):
                    with open(log, errors="replace") as f:
                        logins = re.findall(r"^\d+: C_Login\n(?:.*\n)*?Returned:\s+\d+ (\w+)",
                                            f.read(), re.MULTILINE)
                self.assertEqual(logins, expected_logins)
                if last:
                    self.assertEqual(err.splitlines(), [last])
                if expected_code != 0:
                    self.assertEqual(root.stub_record(), [], "built after a wrong PIN")

    def test_a_work_tree_with_changes(self):
        """Such a tree builds what no commit holds: a signed release refuses
        it before building; a developer build records it."""
        # (case, options, identity, exit code, what the stubs record)
        cases = [
            ("signed", [], self.identity.pkcs12(), 2, []),
            ("unsigned", ["--unsigned"], {}, 0, ["ran test"]),
        ]
        for case, options, identity, expected_code, record in cases:
            with self.subTest(case=case):
                root = self.root("changed-tree-" + case)
                for name in ("sign", "release"):
                    with open(os.path.join(root.path, "scripts", name), "a") as f:
                        f.write("\n# changed\n")
                code, out, err = root.run(["release"] + options, environment(identity))
                self.assertEqual(code, expected_code, out + err)
                self.assertEqual(root.stub_record(), record)
                if code != 0:
                    self.assertEqual(err.splitlines(), [
                        "release: the work tree has changes not committed (scripts/release, "
                        "scripts/sign); commit them, or make an unsigned developer build "
                        "with --unsigned"])
                    self.assertFalse(os.path.exists(root.release))
                    continue
                self.assertIn("WARNING: the work tree has changes not committed", err)
                info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
                self.assertEqual(info["commit"], root.head() + " with changes not committed: "
                                 "not to be rebuilt from the commit")
                # Built from the tree as it was, changes included, in a
                # checkout of its own.
                commit, checkout = root.checkout()
                self.assertNotEqual(commit, root.head())
                self.assertIn("# changed", git(root.path, "show", commit + ":scripts/release"))

    def test_one_release_at_a_time(self):
        """A second run while one runs refuses at once, naming the first, and
        touches nothing; the lock of a run that was killed is taken over."""
        # (case, what becomes of the first run, exit code of the second, its
        # line about the lock)
        cases = [
            ("two runs at once", "running", 2,
             "release: another release is running in this tree (process {pid}); wait for "
             "it to end"),
            ("a dead holder's lock", "killed", 0,
             "release: took over the lock of release process {pid}, which ended without "
             "releasing it"),
        ]
        for case, first_run, expected_code, line in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace("'", ""))
                waits = os.path.join(root.path, "stub-waits")
                open(waits, "w").close()
                first = root.start(["release", "--unsigned"], environment({}))
                self.addCleanup(first.kill)
                wait_for(lambda: root.stub_record(), "the first run's tests")
                if first_run == "killed":
                    first.kill()
                    # Its tests go on alone, holding its output; they end
                    # before the next run starts.
                    os.remove(waits)
                    first.communicate()
                    wait_for(lambda: os.path.lexists(os.path.join(
                        root.checkout()[1], "build", "windows")), "the orphaned tests")
                code, out, err = root.run(["release", "--unsigned"], environment({}))
                self.assertEqual(code, expected_code, out + err)
                self.assertIn(line.format(pid=first.pid), err.splitlines())
                if first_run == "running":
                    self.assertEqual(err.splitlines(), [line.format(pid=first.pid)])
                    self.assertEqual(out, "")
                    self.assertEqual(root.stub_record(), ["ran test"])
                    os.remove(waits)
                    out, err = first.communicate(timeout=RELEASE_LIMIT)
                    self.assertEqual(first.returncode, 0, out + err)
                # Neither run's work folders are left.
                self.assertEqual(sorted(os.listdir(os.path.dirname(root.release))),
                                 [".release.lock", "release", "windows"])
                self.assert_consistent(root, r"^UNSIGNED: ")

    def test_built_from_the_commit_it_names(self):
        """The commit is fixed when the run starts and checked out into a
        folder of the run's own, where its own scripts build and test it:
        neither a commit made meanwhile nor the work tree's build/windows
        (configured otherwise, say) gets into the release."""
        with open(self.built, "rb") as f:
            other = bytearray(f.read())
        other[0x400] ^= 0xFF
        developer_build = os.path.join(self.work, "developer-build")
        os.makedirs(developer_build)
        with open(os.path.join(developer_build, "SetupZRT.exe"), "wb") as f:
            f.write(other)
        # (case, options, identity, file made in the root first, the work
        # tree's build/windows)
        cases = [
            ("a commit made during the run", [], self.identity.pkcs12(), "stub-commits", None),
            ("a build folder configured otherwise", ["--no-tests"], self.identity.pkcs12(), None,
             developer_build),
            ("unsigned, a commit made during the run", ["--unsigned"], {}, "stub-commits",
             developer_build),
        ]
        for case, options, identity, made, developer in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace(",", ""),
                                 developer_build=developer)
                started_at = root.head()
                if made:
                    open(os.path.join(root.path, made), "w").close()
                code, out, err = root.run(["release"] + options, environment(identity))
                self.assertEqual(code, 0, out + err)
                info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
                self.assertEqual(info["commit"], started_at)
                self.assertEqual(info["build SHA-256"], sha256(self.built))
                commit, checkout = root.checkout()
                self.assertEqual(commit, started_at)
                self.assertTrue(checkout.startswith(os.path.join(root.path, "build", ".release.")),
                                checkout)
                self.assertFalse(os.path.exists(checkout), "the checkout was left")
                if made:
                    self.assertNotEqual(root.head(), started_at, "no commit was made")
                if developer:
                    with open(os.path.join(developer, "SetupZRT.exe"), "rb") as f:
                        self.assertEqual(f.read(), other, "the work tree's build was touched")
                    self.assertEqual(os.listdir(developer), ["SetupZRT.exe"])

    def test_links_are_followed(self):
        """build/release as a link: the folder it names gets the release and
        the link stays. scripts/sign on a link signs the file it names and
        keeps that file's folder consistent."""
        root = self.root("release-link")
        elsewhere = os.path.join(self.work, "release-link-target")
        shutil.rmtree(elsewhere, ignore_errors=True)
        os.makedirs(os.path.join(elsewhere, "release"))
        os.symlink(os.path.join(elsewhere, "release"), root.release)
        code, out, err = root.run(["release", "--unsigned", "--no-tests"], environment({}))
        self.assertEqual(code, 0, out + err)
        self.assertTrue(os.path.islink(root.release))
        self.assertEqual(os.listdir(elsewhere), ["release"])
        self.assert_consistent(root, r"^UNSIGNED: ")

        released = self.release_copy("signed-through-a-link")
        link = os.path.join(self.work, "signed-through-a-link.exe")
        with contextlib.suppress(FileNotFoundError):
            os.remove(link)
        os.symlink(os.path.join(released, "SetupZRT.exe"), link)
        code, out, err = root.run(["sign", link], environment(self.identity.pkcs12()))
        self.assertEqual(code, 0, out + err)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(sorted(os.listdir(released)),
                         ["BUILDINFO", "SHA256SUMS", "SetupZRT-log.html", "SetupZRT-selftest.exe",
                          "SetupZRT.exe"])
        verified, report = verify(os.path.join(released, "SetupZRT.exe"), self.identity.cert)
        self.assertEqual(verified, 0, report)
        self.assertEqual(read_buildinfo(os.path.join(released, "BUILDINFO"))["signature"],
                         SIGNED)
        result = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=released,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_signing_that_cannot_hang(self):
        """A time-stamp server that accepts and never answers: signing gives
        up after LAUNCHER_SIGN_TIMESTAMP_TIMEOUT seconds, and Ctrl-C or
        SIGTERM stop it at once; the folder stays as it was and osslsigncode
        is gone."""
        server = SilentServer()
        self.addCleanup(server.close)
        # (case, timeout in seconds, signal sent once osslsigncode waits, and
        # to what: the process group, as Ctrl-C does, or the script alone)
        cases = [
            ("time-stamp limit", "2", None, None),
            ("Ctrl-C", "120", signal.SIGINT, "group"),
            ("SIGTERM", "120", signal.SIGTERM, "script"),
        ]
        for case, timeout, signum, target in cases:
            with self.subTest(case=case):
                released = self.release_copy("silent-" + case.replace(" ", "-"))
                before = folder_bytes(released)
                exe = os.path.join(released, "SetupZRT.exe")
                env = environment(dict(self.identity.pkcs12(),
                                       LAUNCHER_SIGN_TIMESTAMP_URL=server.url,
                                       LAUNCHER_SIGN_TIMESTAMP_TIMEOUT=timeout))
                connections = len(server.connections)
                started = time.monotonic()
                # A terminal's Ctrl-C reaches a program whose SIGINT is not
                # ignored, whatever this test inherited.
                signing = subprocess.Popen(
                    [os.path.join(ARGS.source, "scripts", "sign"), exe], env=env,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True, start_new_session=True,
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                self.addCleanup(signing.kill)
                wait_for(lambda: len(server.connections) > connections, "osslsigncode's "
                         "connection")
                if target == "group":
                    os.killpg(signing.pid, signum)
                elif target == "script":
                    signing.send_signal(signum)
                out, err = signing.communicate(timeout=PROMPT + int(timeout))
                elapsed = time.monotonic() - started
                self.assertEqual(signing.returncode, 1, out + err)
                self.assertLess(elapsed, PROMPT + int(timeout))
                why = ("interrupted" if signum else "the time-stamp server %s did not answer "
                       "within 2 s (LAUNCHER_SIGN_TIMESTAMP_TIMEOUT)" % server.url)
                self.assertEqual(err.splitlines()[-1], "sign: %s; %s, SHA256SUMS and BUILDINFO "
                                 "are left as they were" % (why, exe))
                self.assertTrue(server.closed_by_client(server.connections[-1]),
                                "osslsigncode still runs")
                self.assertEqual(folder_bytes(released), before)

    def test_long_pins_sign(self):
        """PINs longer than openssl's prompt takes (network HSMs use long
        ones) reach the token as given, with blanks, quotes, a dollar sign,
        a backslash and a letter beyond ASCII among them."""
        odd = " \"'$\\\u00e9-"
        for length in (40, 64):
            with self.subTest(length=length):
                pin = (secrets.token_urlsafe(48)[:length // 2] + odd
                       + secrets.token_urlsafe(48))[:length]
                self.assertEqual(len(pin), length)
                folder = fresh_folder(os.path.join(self.secrets, "token-%d" % length))
                token = Token(folder, pin, os.path.join(self.work, "token.log"))
                exe = os.path.join(self.release_copy("long-pin-%d" % length), "SetupZRT.exe")
                for command in (["--check"], [exe]):
                    result = subprocess.run(
                        [os.path.join(ARGS.source, "scripts", "sign")] + command,
                        env=environment(token.identity()), stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, timeout=RELEASE_LIMIT)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertNotIn(pin, result.stdout + result.stderr)
                verified, report = verify(exe, token.cert)
                self.assertEqual(verified, 0, report)
                self.assertEqual(signatures(report), ["SHA1", "SHA256"])

    def test_a_key_that_cannot_sign_is_refused_before_building(self):
        """--check makes a signature: a key that needs its PIN for each
        signature, or a token that does not sign, is refused by it, and so
        by scripts/release before anything is built."""
        key = self.token.key
        # (case, fault, the line)
        cases = [
            ("a key that needs its PIN for each signature", "always-authenticate",
             "sign: the key %s needs its PIN again for each signature (CKA_ALWAYS_AUTHENTICATE), "
             "which osslsigncode cannot give; sign with a key that does not" % key),
            ("a token that does not sign", "sign-fails",
             "sign: the token that %s names did not sign with the key (Function failed)" % key),
        ]
        for case, fault, line in cases:
            for command in (["sign", "--check"], ["release", "--no-tests"]):
                with self.subTest(case=case, command=command[0]):
                    root = self.root("cannot-sign-%s-%s" % (fault, command[0]))
                    code, out, err = root.run(command, environment(self.faulty_token(fault)))
                    self.assertEqual(code, 2, out + err)
                    self.assertEqual(out, "")
                    self.assertEqual(err.splitlines(), [line])
                    self.assertEqual(root.stub_record(), [], "built before the refusal")
                    self.assertFalse(os.path.exists(root.release))

    def test_time_stamps_are_verified(self):
        """Each time stamp must verify against the time-stamp authority's
        certificates: stamps from a server whose certificate has expired, or
        from another authority than LAUNCHER_SIGN_TIMESTAMP_CA names, fail
        the signing and leave the release folder as it was."""
        valid = TimeStampServer(fresh_folder(os.path.join(self.secrets, "tsa")),
                                os.path.join(self.work, "tsa.log"))
        self.addCleanup(valid.close)
        expired = TimeStampServer(fresh_folder(os.path.join(self.secrets, "tsa-expired")),
                                  os.path.join(self.work, "tsa.log"), expired=True)
        self.addCleanup(expired.close)
        # (case, server, the authority's certificates, exit code)
        cases = [
            ("valid", valid, valid.cert, 0),
            ("expired certificate", expired, expired.cert, 1),
            ("another authority", valid, self.identity.cert, 1),
        ]
        for case, server, authority, expected_code in cases:
            with self.subTest(case=case):
                released = self.release_copy("stamps-" + case.replace(" ", "-"))
                before = folder_bytes(released)
                exe = os.path.join(released, "SetupZRT.exe")
                result = subprocess.run(
                    [os.path.join(ARGS.source, "scripts", "sign"), exe],
                    env=environment(dict(self.token.identity(),
                                         LAUNCHER_SIGN_TIMESTAMP_URL=server.url,
                                         LAUNCHER_SIGN_TIMESTAMP_CA=authority)),
                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                    timeout=RELEASE_LIMIT)
                self.assertEqual(result.returncode, expected_code,
                                 result.stdout + result.stderr)
                self.assertEqual(sorted(os.listdir(released)), sorted(before))
                if expected_code == 0:
                    verified, report = verify(exe, self.token.cert, server.cert)
                    self.assertEqual(verified, 0, report)
                    self.assertEqual(report.count("Timestamp Server Signature verification: ok"),
                                     2, report)
                    self.assertEqual(read_buildinfo(os.path.join(released, "BUILDINFO"))[
                        "signature"], "Authenticode, SHA-1 and nested SHA-256, time-stamped "
                                      "(Authenticode and RFC 3161)")
                    continue
                self.assertEqual(result.stderr.splitlines()[-1],
                                 "sign: 0 of the 2 time stamps from %s verify against %s "
                                 "(LAUNCHER_SIGN_TIMESTAMP_CA); a stamp that does not verify "
                                 "keeps no signature valid; %s, SHA256SUMS and BUILDINFO are "
                                 "left as they were" % (server.url, authority, exe))
                self.assertEqual(folder_bytes(released), before)

    def test_a_token_that_hangs(self):
        """A token that hangs in C_Login or in C_Sign (a PIN-pad reader, a
        stalled network HSM), ignoring SIGTERM while it does: each step ends
        at its own limit with a line naming the token, and Ctrl-C, SIGTERM
        or SIGHUP end the run at once, with the tool's own line last. Either
        way nothing of the run is left running, and the release, its
        SHA256SUMS and BUILDINFO and the release lock are as they were."""
        key = self.token.key
        # A limit well above the few seconds the steps before the token's
        # sleep take on a loaded machine, far below the sleep itself.
        limit_line = ("sign: the token that %s names did not answer within 10 s "
                      "(LAUNCHER_SIGN_TOKEN_TIMEOUT) while making the %%s" % key)
        # (case, fault, the tool's command line in the root, the token's
        # limit, the signal and what it is sent to, exit code, last line)
        cases = [
            ("C_Login hangs: the check's limit", "slow-login", ["sign", "--check"], "10", None,
             None, 2, limit_line % "signature of a throw-away program"),
            ("C_Sign hangs: a signature's limit", "slow-sign", ["sign", "{exe}"], "10", None, None,
             1, limit_line % "SHA-1 signature" + "; {exe}, SHA256SUMS and BUILDINFO are left "
             "as they were"),
            ("C_Login hangs: scripts/release's check", "slow-login", ["release", "--no-tests"],
             "10", None, None, 2, limit_line % "signature of a throw-away program"),
            ("Ctrl-C in C_Login, scripts/release", "slow-login", ["release", "--no-tests"], "120",
             signal.SIGINT, "group", 1, "release: interrupted; build/release is left as it was"),
            ("Ctrl-C in C_Sign, scripts/sign", "slow-sign", ["sign", "{exe}"], "120",
             signal.SIGINT, "group", 1,
             "sign: interrupted; {exe}, SHA256SUMS and BUILDINFO are left as they were"),
            ("SIGTERM in C_Sign, scripts/release", "slow-sign", ["release", "--no-tests"], "120",
             signal.SIGTERM, "script", 1, "release: interrupted; build/release is left as it was"),
            ("SIGHUP in C_Login, scripts/sign --check", "slow-login", ["sign", "--check"], "120",
             signal.SIGHUP, "script", 1, "sign: interrupted"),
        ]
        for case, fault, command, limit, signum, target, expected_code, last in cases:
            with self.subTest(case=case):
                root = self.root("hangs-" + re.sub(r"\W+", "-", case))
                code, out, err = root.run(["release", "--no-tests", "--unsigned"],
                                          environment({}))
                self.assertEqual(code, 0, out + err)
                released = folder_bytes(root.release)
                exe = os.path.join(root.release, "SetupZRT.exe")
                # Marks the module's sleep, and every process of the run.
                marker = os.path.join(root.path, "token-sleeps")
                env = root.environment(environment(self.faulty_token(
                    fault, FAULTY_TOKEN_SECONDS="60", FAULTY_TOKEN_IGNORE_TERM="1",
                    FAULTY_TOKEN_SLEEPING=marker, LAUNCHER_SIGN_TOKEN_TIMEOUT=limit)))
                started = time.monotonic()
                run = subprocess.Popen(
                    [os.path.join(root.path, "scripts", command[0])]
                    + [part.format(exe=exe) for part in command[1:]], env=env, cwd=root.path,
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True, start_new_session=True,
                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
                self.addCleanup(run.kill)
                wait_for(lambda: os.path.exists(marker), "the token's sleep")
                if target == "group":
                    os.killpg(run.pid, signum)
                elif target == "script":
                    run.send_signal(signum)
                signalled = time.monotonic()
                out, err = run.communicate(timeout=PROMPT + int(limit))
                # The module sleeps 60 s: the run ended it, well before.
                self.assertLess(time.monotonic() - (signalled if signum else started),
                                PROMPT + (0 if signum else int(limit)))
                self.assertEqual(run.returncode, expected_code, out + err)
                self.assertEqual(err.splitlines()[-1], last.format(exe=exe), err)
                wait_for(lambda: not self.processes_with(marker), "the run's processes to end",
                         limit=5)
                self.assertEqual(folder_bytes(root.release), released)
                self.assertEqual(sorted(os.listdir(os.path.dirname(root.release))),
                                 [".release.lock", "release", "windows"])
                lock = os.path.join(os.path.dirname(root.release), ".release.lock")
                with open(lock) as f:
                    self.assertEqual(f.read(), "")
                self.assertEqual(subprocess.run(["flock", "-n", lock, "true"]).returncode, 0,
                                 "the lock is still held")
                self.assertEqual(root.stub_record(), ["ran build"], "built after the check")

    @staticmethod
    def processes_with(text):
        """The processes, zombies aside, whose environment holds |text|."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if text.encode() in f.read():
                        found.append(pid)
            except OSError:
                continue  # it ended, or is not ours to read
        return found

    def test_a_full_disk_while_signing(self):
        """scripts/sign on a release folder with little room left, from none
        to enough: it signs and updates all three files, or it fails with one
        line of its own and leaves all three as they were."""
        mounted = 'mount -t tmpfs -o size=2m none "$0" && exec "$@"'
        probe = os.path.join(self.work, "mount-probe")
        os.makedirs(probe, exist_ok=True)
        if os.geteuid() != 0 or subprocess.run(
                ["unshare", "-m", "sh", "-c", mounted, probe, "true"],
                stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
            self.skipTest("no mount namespace to make a small file system in")
        released = self.release_copy("full-disk-release")
        before = folder_bytes(released)
        page = 4096
        pages = (len(before["SetupZRT.exe"]) + 2 * page - 1) // page  # a signed copy's
        # In the namespace: a 2 MiB file system with the release and a filler
        # that leaves $1 bytes; scripts/sign; then what the folder holds.
        script = """disk=$0 room=$1; shift
cp "$@" "$disk"/
free=$(df -B1 --output=avail "$disk" | tail -n 1)
head -c $((free - room)) /dev/zero > "$disk/filler" || exit 3
sign=0; "$SIGN" "$disk/SetupZRT.exe" >/dev/null || sign=$?
echo "exit $sign"; echo $(ls -A "$disk"); sha256sum "$disk"/*
"""
        outcomes = set()
        # Two signed copies lie in the work folder at once: the SHA-1 one and
        # the one with both signatures.
        for room in [0, pages, 2 * pages - 2, 2 * pages - 1, 2 * pages, 2 * pages + 1,
                     2 * pages + 2, 2 * pages + 3, 2 * pages + 8]:
            with self.subTest(room=room):
                disk = os.path.join(self.work, "full-disk-%d" % room)
                os.makedirs(disk, exist_ok=True)
                env = dict(environment(self.identity.pkcs12()),
                           SIGN=os.path.join(ARGS.source, "scripts", "sign"))
                result = subprocess.run(
                    ["unshare", "-m", "sh", "-c", mounted, disk, "sh", "-c", script, disk,
                     str(room * page)] + [os.path.join(released, name) for name in before],
                    env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                    timeout=60)
                lines = result.stdout.splitlines()
                self.assertTrue(lines and lines[0].startswith("exit "), result)
                code = int(lines[0].split()[1])
                names = lines[1].split()
                sums = {os.path.basename(line.split()[1]): line.split()[0]
                        for line in lines[2:]}
                err = result.stderr.splitlines()
                self.assertIn(code, (0, 1), result)
                self.assertEqual(sorted(names), sorted(list(before) + ["filler"]),
                                 "something was left beside the files")
                if code == 0:
                    outcomes.add("signed")
                    self.assertNotEqual(sums["SetupZRT.exe"],
                                        hashlib.sha256(before["SetupZRT.exe"]).hexdigest())
                    continue
                self.assertRegex(err[-1], r"^sign: .*; .*, SHA256SUMS and BUILDINFO are left "
                                 r"as they were$", result.stderr)
                outcomes.add(err[-1].split(";")[0])
                for name, content in before.items():
                    self.assertEqual(sums[name], hashlib.sha256(content).hexdigest(), name)
        # Each step met the full disk once, and enough room signed.
        self.assertIn("signed", outcomes)
        self.assertTrue(any("osslsigncode" in outcome for outcome in outcomes), outcomes)
        self.assertTrue(any("SHA256SUMS" in outcome or "BUILDINFO" in outcome
                            for outcome in outcomes), outcomes)

    def test_missing_programs(self):
        """Each tool looks for the programs it needs first and names a
        missing one in one line, exit 2."""
        released = self.release_copy("missing-programs")
        exe = os.path.join(released, "SetupZRT.exe")
        medium = os.path.join(self.work, "missing-programs-medium")
        ini = os.path.join(self.work, "missing-programs.ini")
        with open(ini, "w") as f:
            f.write("[Setup]\n")
        # scripts/release runs in a root whose tests are stubs, should it
        # not refuse.
        root = self.root("missing-programs-root")
        # (tool's command line, identity, the missing program, the line)
        cases = [
            (["release"], self.identity.pkcs12(), "git", "release"),
            (["release", "--unsigned"], {}, "flock", "release"),
            (["sign", "--check"], self.identity.pkcs12(), "openssl", "sign"),
            (["sign", exe], self.identity.pkcs12(), "osslsigncode", "sign"),
            (["sign", "--check"], self.token.identity(), "pkcs11-tool", "sign"),
            (["verify-release", exe], {}, "openssl", "verify-release"),
            (["verify-release", exe], {}, "tar", "verify-release"),
            (["make-medium", "--installer", exe, "--ini", ini, "--launcher", exe, medium], {},
             "xorriso", "make-medium"),
        ]
        for command, identity, missing, tool in cases:
            with self.subTest(tool=tool, missing=missing):
                env = environment(identity)
                env["PATH"] = path_without(os.path.join(self.work, "path-without-" + missing),
                                           missing)
                scripts = os.path.join(root.path if tool == "release" else ARGS.source,
                                       "scripts")
                result = subprocess.run([os.path.join(scripts, command[0])] + command[1:],
                                        env=root.environment(env), stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=RELEASE_LIMIT)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, r"^%s: %s is not installed or not on the PATH "
                                 r"\(scripts/install-deps installs it\)" % (tool, missing))
                self.assertFalse(os.path.exists(medium))
        # verify-release without its Python module pefile: python -S leaves
        # out the system's packages, pefile among them.
        result = subprocess.run(["/usr/bin/python3", "-S", os.path.join(
            ARGS.source, "scripts", "verify-release"), exe], stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=RELEASE_LIMIT)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr.splitlines(), [
            "verify-release: python3-pefile is not installed (scripts/install-deps installs it)"])

    def test_make_medium_names_its_launcher(self):
        signed = os.path.join(self.release_copy("medium-launcher-signed"), "SetupZRT.exe")
        code, out, err = self.root("medium-launcher-signing").run(
            ["sign", signed], environment(self.identity.pkcs12()))
        self.assertEqual(code, 0, out + err)
        ini = os.path.join(self.work, "medium-launcher.ini")
        with open(ini, "w") as f:
            f.write("[Setup]\n")
        # (case, launcher, what the line says of it)
        cases = [
            ("unsigned build", os.path.abspath(self.built), "unsigned"),
            ("signed release", signed, "Authenticode-signed"),
        ]
        for case, launcher, state in cases:
            with self.subTest(case=case):
                out = os.path.join(self.work, "medium-" + case.replace(" ", "-"))
                for path in (out, out + ".iso"):
                    shutil.rmtree(path, ignore_errors=True)
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(path)
                result = subprocess.run(
                    [os.path.join(ARGS.source, "scripts", "make-medium"), "--installer",
                     launcher, "--ini", ini, "--launcher", launcher, out],
                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                    timeout=RELEASE_LIMIT)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.splitlines()[-1],
                                 "make-medium: launcher %s, %s" % (launcher, state))


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work")
