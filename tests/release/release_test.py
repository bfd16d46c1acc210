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
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "identity"))
import identity_main  # noqa: E402
from release_root import (ReleaseRoot, checksum_is_right, folder_bytes,  # noqa: E402
                          fresh_folder, read_buildinfo, sha256, throwaway_identity)
from signing_identity import Identity, environment, verify  # noqa: E402

# A time-stamp server that refuses every connection: signing fails after the
# identity has passed its check.
CLOSED_TIMESTAMP_URL = "http://127.0.0.1:9/"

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

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.secrets, ignore_errors=True)

    def root(self, name):
        return ReleaseRoot(os.path.join(self.work, name), ARGS.source, ARGS.windows_build)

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
                    self.assertIn("  SetupZRT.exe  Authenticode-signed", listing)
                    self.assert_consistent(root, r"^Authenticode$")
                    verified, report = verify(exe, self.identity.cert)
                    self.assertEqual(verified, 0, report)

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
                self.assertNotEqual(sha256(os.path.join(root.release, "SetupZRT.exe")), before)
                with open(sums) as f:
                    lines = f.read().splitlines(keepends=True)
                self.assertEqual(lines[3:], [other])
                with open(sums, "w") as f:
                    f.write("".join(lines[:3]))
                self.assert_consistent(root, r"^Authenticode$")
                # Signing changes the signature line alone: "tests: skipped"
                # and the commit stay.
                with open(os.path.join(root.release, "BUILDINFO")) as f:
                    info_after = f.read().splitlines()
                self.assertEqual(len(info_after), len(info_before))
                changed = [(a, b) for a, b in zip(info_before, info_after) if a != b]
                self.assertTrue(all(a.startswith("signature: ") and b == "signature: Authenticode"
                                    for a, b in changed), changed)

    def test_a_failed_step_leaves_the_previous_release(self):
        """A signed release is in place; a later run that fails at any step,
        or is refused, leaves it byte for byte, and nothing beside it."""
        failing_signing = dict(self.identity.pkcs12(),
                               LAUNCHER_SIGN_TIMESTAMP_URL=CLOSED_TIMESTAMP_URL)
        # (case, command, identity, file made in the root first, exit code,
        # last line of standard error)
        cases = [
            ("tests fail", ["release"], self.identity.pkcs12(), "stub-fails", 1,
             "release: the tests failed (scripts/test); build/release is left as it was"),
            ("build fails", ["release", "--no-tests"], self.identity.pkcs12(), "stub-fails", 1,
             "release: the build failed (scripts/build); build/release is left as it was"),
            ("signing fails", ["release"], failing_signing, None, 1,
             "release: signing failed; build/release is left as it was"),
            ("wrong password", ["release"], self.identity.pkcs12(self.password[::-1]), None, 2,
             None),
            ("scripts/sign fails on the release", ["sign", "build/release/SetupZRT.exe"],
             failing_signing, None, 1, None),
        ]
        for case, command, identity, made, expected_code, last in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace("/", "-"))
                code, out, err = root.run(["release", "--no-tests", "--unsigned"],
                                          environment({}))
                self.assertEqual(code, 0, out + err)
                released = folder_bytes(root.release)
                if made:
                    open(os.path.join(root.path, made), "w").close()
                code, out, err = root.run(command, environment(identity))
                self.assertEqual(code, expected_code, out + err)
                if last:
                    self.assertEqual(err.splitlines()[-1], last)
                self.assertEqual(folder_bytes(root.release), released)
                self.assertEqual(sorted(os.listdir(os.path.dirname(root.release))),
                                 ["release", "windows"])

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
        ]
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
                        f.write("\n")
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


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work")
