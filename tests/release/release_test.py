#!/usr/bin/python3
"""scripts/release and scripts/sign on a release folder: a release is signed
or refuses to be made, --unsigned is marked as such, SHA256SUMS and BUILDINFO
describe the file that lies beside them, also after scripts/sign.

Usage: release_test.py --windows-build DIR --source DIR --work DIR
       [unittest options]

Each case runs in a repository of its own under WORK/signing/ (see
release_root.py); the throw-away identity lives in a private temporary
directory that is removed at the end.
"""
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "identity"))
import identity_main  # noqa: E402
from release_root import (ReleaseRoot, checksum_is_right, fresh_folder,  # noqa: E402
                          read_buildinfo, sha256, throwaway_identity)
from signing_identity import environment, verify  # noqa: E402

ARGS = None


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = fresh_folder(os.path.join(os.path.abspath(ARGS.work), "signing"))
        cls.built = os.path.join(ARGS.windows_build, "SetupZRT.exe")
        cls.secrets, cls.password, cls.identity = throwaway_identity(cls.work,
                                                                     "launcher-release-")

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
        self.assertEqual(report.splitlines(), ["SetupZRT.exe: OK", "SetupZRT-selftest.exe: OK"])
        info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
        self.assertEqual(info["file"], "SetupZRT.exe")
        self.assertEqual(info["build SHA-256"], sha256(self.built))
        self.assertRegex(info["signature"], signature)
        for tool in ("compiler", "binutils", "C runtime", "icon generator"):
            self.assertNotEqual(info.get(tool, "unknown"), "unknown", tool)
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
            ("wrong password", [], self.identity.pkcs12(wrong), 1, ["ran test"]),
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
                    for name in ("SetupZRT.exe", "SetupZRT-selftest.exe", "SHA256SUMS",
                                 "BUILDINFO"):
                        self.assertFalse(os.path.exists(os.path.join(root.release, name)), name)
                    continue
                listing = out.splitlines()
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
                info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
                self.assertEqual(info["commit"], root.head())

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
            ("signed release, signed again", [], self.identity.pkcs12()),
        ]
        for case, options, identity in cases:
            with self.subTest(case=case):
                root = self.root(case.replace(" ", "-").replace(",", ""))
                code, out, err = root.run(["release", "--no-tests"] + options,
                                          environment(identity))
                self.assertEqual(code, 0, out + err)
                sums = os.path.join(root.release, "SHA256SUMS")
                # A line for another file of that name stays as it is.
                other = "0" * 64 + "  old/SetupZRT.exe\n"
                with open(sums, "a") as f:
                    f.write(other)
                before = sha256(os.path.join(root.release, "SetupZRT.exe"))
                code, out, err = root.run(["sign", os.path.join(root.release, "SetupZRT.exe")],
                                          environment(self.identity.pkcs12()))
                self.assertEqual(code, 0, out + err)
                self.assertNotEqual(sha256(os.path.join(root.release, "SetupZRT.exe")), before)
                with open(sums) as f:
                    lines = f.read().splitlines(keepends=True)
                self.assertEqual(lines[2:], [other])
                with open(sums, "w") as f:
                    f.write("".join(lines[:2]))
                self.assert_consistent(root, r"^Authenticode$")

    def test_a_work_tree_with_changes_is_recorded(self):
        root = self.root("changed-tree")
        with open(os.path.join(root.path, "scripts", "sign"), "a") as f:
            f.write("\n")
        code, out, err = root.run(["release", "--unsigned"], environment({}))
        self.assertEqual(code, 0, out + err)
        self.assertIn("WARNING: the work tree has changes not committed", err)
        info = read_buildinfo(os.path.join(root.release, "BUILDINFO"))
        self.assertEqual(info["commit"], root.head() + " with changes not committed: "
                         "not to be rebuilt from the commit")


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work")
