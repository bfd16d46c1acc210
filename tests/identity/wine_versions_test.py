#!/usr/bin/python3
"""What the manifest does at run time, under Wine: the Windows version the
launcher sees and logs, and the verb it starts the installer with; and the
version the launcher logs as its own.

Usage: wine_versions_test.py --windows-build DIR --source DIR --work DIR
       --installer STAND_IN.exe [unittest options]

One fresh Wine prefix, under WORK/versions/, serves every case; each case
starts the launcher from a new setup medium with no product key, that is a
first installation.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import identity_main  # noqa: E402
import pe_resources as res  # noqa: E402
from product_names import ON_DEVICE_CODE, PRODUCT_KEY  # noqa: E402
from wine_prefix import WinePrefix, make_medium, staging_folder  # noqa: E402

# The shell's trace line for each start, with the verb it was given.
SHELL_EXECUTE_TRACE = re.compile(r"SHELL_execute .*verb=(\(null\)|L\"[^\"]*\") file=(L\"[^\"]*\")")

# (case, windows version set with winecfg, executable, logged major, logged
#  minor, verb the installer is started with; None is the default verb)
VERSION_CASES = [
    ("manifest on Windows 10", "win10", "SetupZRT.exe", 10, 0, "runas"),
    # Without the supportedOS list Windows 8.1 and later report 6.2.
    ("no manifest on Windows 10", "win10", "SetupZRT_nomanifest.exe", 6, 2, "runas"),
    ("manifest on Windows XP x64", "winxp64", "SetupZRT.exe", 5, 2, None),
]

ARGS = None


def shell_starts(trace_path):
    """(verb or None, file) for every ShellExecuteEx in a +exec trace."""
    starts = []
    with open(trace_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = SHELL_EXECUTE_TRACE.search(line)
            if match:
                verb = None if match.group(1) == "(null)" else match.group(1)[2:-1]
                starts.append((verb, match.group(2)[2:-1].replace("\\\\", "\\")))
    return starts


class WineVersionsTest(unittest.TestCase):
    prefix = None
    windows_version = None

    @classmethod
    def setUpClass(cls):
        started = time.monotonic()
        cls.work = os.path.join(ARGS.work, "versions")
        cls.prefix = WinePrefix(os.path.join(cls.work, "prefix"))
        cls.prefix.create()
        print("prefix made in %.1f s" % (time.monotonic() - started), file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        if cls.prefix is not None:
            cls.prefix.stop()

    def use_windows_version(self, version):
        if self.windows_version != version:
            self.prefix.set_windows_version(version)
            type(self).windows_version = version

    def run_launcher(self, case, executable):
        """Starts the launcher from a new medium; returns (exit code, log,
        shell starts)."""
        medium = make_medium(
            os.path.join(self.work, "medium-" + re.sub(r"\W+", "-", case)),
            os.path.join(ARGS.windows_build, executable), ARGS.installer)
        self.prefix.clear_run_traces()
        code, _, trace = self.prefix.run_logged(["wine", "SetupZRT.exe"], "launcher",
                                                cwd=medium, debug="-all,trace+exec")
        return code, self.prefix.read_launcher_log(), shell_starts(trace)

    def test_windows_version_and_verb(self):
        for case, windows, executable, major, minor, verb in VERSION_CASES:
            with self.subTest(case=case):
                self.use_windows_version(windows)
                code, log, starts = self.run_launcher(case, executable)
                self.assertEqual(code, 0)
                self.assertIsNotNone(log, "no launcher log")
                self.assertIn("InitInstance: Windows MajorVersion=%d" % major, log)
                self.assertIn("InitInstance: Windows MinorVersion=%d" % minor, log)
                self.assertIn("InitInstance: Windows PlatformId=2", log)
                # Exactly one start through the shell: the staged installer.
                staging = staging_folder(log)
                self.assertIsNotNone(staging, log)
                self.assertEqual(len(starts), 1, starts)
                started_verb, started_file = starts[0]
                self.assertEqual(started_verb, verb)
                self.assertEqual(started_file.lower(),
                                 (staging + "\\Data\\ZRTinstall.exe").lower())
                # The installer really ran, from the staging folder.
                record = self.prefix.installer_record()
                self.assertIsNotNone(record, "the installer did not run")
                self.assertEqual(record["module"].lower(),
                                 (staging + "\\data\\ZRTinstall.exe").lower())
                self.assertIn("InitInstance: ZRTinstall.exe returned successfully", log)

    def test_logged_current_version_is_the_version_block(self):
        # The on-device product at the launcher's own version: the launcher
        # logs its CurrentProductVersion and does nothing.
        fixed, strings, _ = res.version_info(res.load(
            os.path.join(ARGS.windows_build, "SetupZRT.exe"))[1][(res.RT_VERSION, 1)][0][1])
        block = strings["040904b0"]["ProductVersion"]
        self.assertEqual(".".join(map(str, res.split_version(fixed["product_ms"],
                                                             fixed["product_ls"]))), block)
        self.use_windows_version("win10")
        self.prefix.reg_add(PRODUCT_KEY, "KestraneProductCode", ON_DEVICE_CODE,
                            view32=True)
        self.prefix.reg_add(PRODUCT_KEY, "BuildVersion", block, view32=True)
        try:
            code, log, starts = self.run_launcher("current version", "SetupZRT.exe")
        finally:
            self.prefix.reg_delete_key(PRODUCT_KEY, view32=True)
        self.assertEqual(code, 0)
        self.assertIsNotNone(log, "no launcher log")
        self.assertIn('InitInstance: current version = "%s"' % block, log)
        self.assertIn('InitInstance: installed version = %s' % block, log)
        self.assertIn("InitInstance: installed version is equal, do nothing", log)
        self.assertEqual(log[-1], "InitInstance: end")
        self.assertEqual(starts, [])
        self.assertIsNone(self.prefix.installer_record())


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work", "installer")
