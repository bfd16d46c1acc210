"""SetupZRT-selftest.exe under Wine, in a prefix of its own (a machine
without the product, as the self-test demands).

- SelfTest: every case against the launcher just built passes, or is skipped
  as Wine cannot judge it; the output has the promised form; nothing is left
  behind. The self-test refuses where the product key exists, and names a
  wrong argument.
- FaultyLauncher: a launcher built from a copy of the code that logs no exit
  code, in a throw-away build tree, makes the matching cases FAIL.
- WrongName: a launcher and its self-test both built from a copy of the code
  with one of the launcher's names changed: the self-test, which spells the
  names out itself, fails the launcher.
- WrongName also: a launcher that logs another error's text for a missing
  installer fails installer_missing, and a build with another project version
  stops at the self-test's check of its version.
- MachineScanner: the machine's own virus scanner (scanner.exe over the
  whole temporary directory) holds each new staged installer for 1.5 s: every
  case still passes, or is skipped as Wine cannot judge it.
- Interrupted: Ctrl-C in the middle of a run leaves no product key, nothing
  running, and the work folder named; a self-test ended without its console
  handler (SIGHUP, as Wine ends it when its terminal closes) leaves a marker
  that the next run's refusal names.

By hand, from the project root (CTest makes the prefix first):
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/selftest /usr/bin/python3 -m unittest test_selftest.SelfTest
"""

import json
import os
import re
import shutil
import signal
import subprocess
import time
import unittest
from typing import List, Tuple

from product_names import CURRENT_VERSION, PRODUCT_KEY
from wine_driver import windows_path
from winetest import TIME_SCALE, suite_wine, test_main, windows_dir, work_dir

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A whole self-test run; its own limits end a hung case long before.
RUN_LIMIT_SECONDS = 600 * TIME_SCALE

CASE_LINE = re.compile(r"(PASS|FAIL|SKIP) ([a-z0-9_]+)(?:: (.+))?")
SUMMARY = re.compile(r"(\d+) passed, (\d+) failed, (\d+) skipped")
KEPT = re.compile(r"The work folder is kept: (.+)")

# The cases that Wine cannot judge, and why.
WINE_SKIPS = {
    "installer_elevated": "Wine runs every program elevated (judged on Windows only)",
    "ini_path_over_limit": "Wine applies no path limit (judged on Windows only)",
    "installer_path_over_limit": "Wine applies no path limit (judged on Windows only)",
    "staging_access_list": "Wine stores no access lists (judged on Windows only)",
    "log_planted_file": "Wine keeps no owner that a program sets (judged on Windows only)",
}

# The key that holds the product key, and its name.
VENDOR_KEY = PRODUCT_KEY.rsplit("\\", 1)[0]
VENDOR = VENDOR_KEY.rsplit("\\", 1)[1]


def run_selftest(arguments: List[str], program: str = "") -> Tuple[int, List[str]]:
    """Runs the self-test (by default the one just built) in the suite's
    prefix; its exit code and lines."""
    wine = suite_wine()
    output = os.path.join(work_dir(), "selftest.out")
    program = program or os.path.join(windows_dir(), "SetupZRT-selftest.exe")
    rc = wine.run(["wine", program] + arguments, output, timeout=RUN_LIMIT_SECONDS)
    with open(output, encoding="utf-8") as source:
        lines = source.read().splitlines()
    print("\n".join(lines))
    return rc, lines


def registry_text() -> str:
    """The prefix's machine registry, as Wine saves it once its server ends."""
    wine = suite_wine()
    wine.wait()
    with open(os.path.join(wine.prefix, "system.reg"), encoding="utf-8",
              errors="replace") as source:
        return source.read()


def reg(arguments: List[str]) -> int:
    """reg.exe on the product key, in the 32-bit view."""
    return suite_wine().run(["wine", "reg"] + arguments + ["/reg:32", "/f"],
                            os.path.join(work_dir(), "reg.out"), timeout=120 * TIME_SCALE)


class SelfTestCase(unittest.TestCase):

    def assert_run(self, lines: List[str]) -> List[Tuple[str, str, str]]:
        """Checks the output's form: one line per case, the work folder line
        if any, and the summary that counts them. Returns the case lines."""
        self.assertTrue(lines, "no output")
        summary = SUMMARY.fullmatch(lines[-1])
        self.assertIsNotNone(summary, "the last line is no summary: %r" % lines[-1])
        body = [line for line in lines[:-1] if not KEPT.fullmatch(line)]
        cases = []
        for line in body:
            match = CASE_LINE.fullmatch(line)
            self.assertIsNotNone(match, "not a case line: %r" % line)
            self.assertEqual(match.group(1) == "PASS", match.group(3) is None, line)
            cases.append(match.groups())
        counts = [sum(1 for case in cases if case[0] == word) for word in ("PASS", "FAIL", "SKIP")]
        self.assertEqual([int(number) for number in summary.groups()], counts)
        self.assertEqual(len({case[1] for case in cases}), len(cases), "a case ran twice")
        return cases

    def work_folders(self) -> List[str]:
        """The self-test's work folders left in the prefix's temporary directories."""
        users = os.path.join(suite_wine().prefix, "drive_c", "users")
        return [os.path.join(folder, name) for folder, names, _ in os.walk(users)
                for name in names if name.startswith("SetupZRT-selftest-")]


class SelfTest(SelfTestCase):

    def test_every_case_passes(self):
        rc, lines = run_selftest([])
        cases = self.assert_run(lines)
        self.assertEqual([case for case in cases if case[0] == "FAIL"], [])
        self.assertEqual({case[1]: case[2] for case in cases if case[0] == "SKIP"}, WINE_SKIPS)
        self.assertEqual(rc, 0)
        self.assertFalse(any(KEPT.fullmatch(line) for line in lines))
        self.assertEqual(self.work_folders(), [], "the work folder was left")
        self.assertNotIn(VENDOR, registry_text(), "the product key was left")

    def test_refuses_where_the_product_key_exists(self):
        self.assertEqual(reg(["add", PRODUCT_KEY, "/v", "BuildVersion", "/d", CURRENT_VERSION]), 0)
        folders = self.work_folders()
        try:
            rc, lines = run_selftest(["first_installation"])
            self.assertEqual(rc, 2)
            self.assertEqual(len(lines), 1, lines)
            self.assertTrue(lines[0].startswith("refused: " + PRODUCT_KEY + " exists"), lines)
            self.assertIn(CURRENT_VERSION, registry_text(), "the product key was changed")
            self.assertEqual(self.work_folders(), folders, "a work folder was made")
        finally:
            reg(["delete", VENDOR_KEY])

    def test_names_a_wrong_argument(self):
        for arguments, named in ((["no_such_case"], "no_such_case"), (["--fast"], "--fast"),
                                 (["--launcher"], "--launcher")):
            with self.subTest(arguments=arguments):
                rc, lines = run_selftest(arguments)
                self.assertEqual(rc, 2)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(named, lines[0])


class MachineScanner(SelfTestCase):
    """An on-access virus scanner of the machine, scanner.exe over the whole
    temporary directory of the prefix, holds each new staged installer with
    no sharing for 1.5 s, as scanners often do: a correct launcher waits and
    logs the wait, and the self-test passes it all the same, the case of its
    own stand-in scanner (which then takes its hold after the machine's)
    among them."""

    HOLD_MS = 1500

    def test_every_case_passes_while_the_machine_scans(self):
        wine = suite_wine()
        scanner = os.path.join(work_dir(), "scanner.exe")
        shutil.copyfile(os.path.join(windows_dir(), "fixtures", "scanner.exe"), scanner)
        files = {name: os.path.join(work_dir(), "machine_scan." + name)
                 for name in ("txt", "ready", "stop", "json", "out")}
        for name in ("ready", "stop", "json"):
            if os.path.exists(files[name]):
                os.remove(files[name])
        with open(files["txt"], "w", encoding="utf-8") as control:
            control.write("tree=%%TEMP%%\nhold_ms=%d\nready=%s\nstop=%s\nresult=%s\n" % (
                self.HOLD_MS, windows_path(files["ready"]), windows_path(files["stop"]),
                windows_path(files["json"])))
        watcher = wine.start(["wine", windows_path(scanner), windows_path(files["txt"])],
                             files["out"])
        try:
            deadline = time.monotonic() + 60 * TIME_SCALE
            while not os.path.exists(files["ready"]):
                self.assertIsNone(watcher.poll(), "scanner.exe ended before it watched")
                self.assertLess(time.monotonic(), deadline, "scanner.exe did not start watching")
                time.sleep(0.05)
            rc, lines = run_selftest(["--keep"])
        finally:
            with open(files["stop"], "wb"):
                pass
            watcher.wait(timeout=60 * TIME_SCALE)
        cases = self.assert_run(lines)
        self.assertEqual([case for case in cases if case[0] == "FAIL"], [])
        self.assertEqual({case[1]: case[2] for case in cases if case[0] == "SKIP"}, WINE_SKIPS)
        self.assertIn(("PASS", "installer_held_by_a_scanner", None), cases)
        self.assertEqual(rc, 0)
        with open(files["json"], encoding="utf-8") as result:
            self.assertGreater(json.load(result)["holds"], 0, "the scanner held no installer")
        kept = [KEPT.fullmatch(line).group(1) for line in lines if KEPT.fullmatch(line)]
        self.assertEqual(len(kept), 1, "--keep names the work folder")
        unix = wine.unix(kept[0])
        waited = []
        for folder, _, names in os.walk(unix):
            for name in names:
                if name == "KestraneNovaryDataSuiteLaunchet.log":
                    with open(os.path.join(folder, name), "rb") as log:
                        if b"another program holds ZRTinstall.exe" in log.read():
                            waited.append(os.path.relpath(folder, unix))
        shutil.rmtree(unix)
        # Beyond the stand-in scanner's own case, the machine's hold showed.
        self.assertTrue([case for case in waited if not case.startswith(
            "installer_held_")], "no case's log shows the machine scanner's hold: %r" % waited)


def build_throwaway(test: unittest.TestCase, file: str, old: str, new: str,
                    targets: List[str]) -> str:
    """Builds |targets| from a copy of the code in which |old| (found once in
    |file|) reads |new|, in a throw-away tree that nothing ships; the
    tree's build folder. A failed step raises subprocess.CalledProcessError
    with its standard error."""
    tree = os.path.join(work_dir(), "throwaway")
    if os.path.exists(tree):
        shutil.rmtree(tree)
    test.addCleanup(shutil.rmtree, tree, True)
    source = os.path.join(tree, "source")
    shutil.copytree(SOURCE_DIR, source, ignore=shutil.ignore_patterns(".git", "build"))
    changed = os.path.join(source, file)
    with open(changed, encoding="utf-8") as code:
        text = code.read()
    test.assertEqual(text.count(old), 1, "%r moved in %s" % (old, file))
    with open(changed, "w", encoding="utf-8") as code:
        code.write(text.replace(old, new))
    build = os.path.join(tree, "build")
    for command in (["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(source, "cmake", "mingw-i686.cmake"),
                     "-DPython3_EXECUTABLE=/usr/bin/python3"],
                    ["cmake", "--build", build, "-j2", "--target"] + targets):
        subprocess.run(command, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=900)
    return build


# The line that logs the installer's exit code, which the faulty copy lacks.
EXIT_CODE_LINE = ('    WriteLog(system, L"InitInstance: ZRTinstall.exe exit code = %u\\n", '
                  'exit_code);\n')


class FaultyLauncher(SelfTestCase):
    """A launcher from a copy of the code that logs no exit code."""

    def test_self_test_fails_against_it(self):
        build = build_throwaway(self, os.path.join("launch", "stage_installer.cpp"),
                                EXIT_CODE_LINE, "", ["SetupZRT"])
        launcher = windows_path(os.path.join(build, "SetupZRT.exe"))
        rc, lines = run_selftest(["--launcher", launcher, "on_device_same_version",
                                  "installer_exit_1603"])
        cases = self.assert_run(lines)
        self.assertEqual(cases[0], ("PASS", "on_device_same_version", None))
        self.assertEqual(cases[1][:2], ("FAIL", "installer_exit_1603"))
        self.assertRegex(cases[1][2], r'^log line \d+: expected "InitInstance: ZRTinstall.exe '
                                      r'exit code = 1603", found "InitInstance: registry value '
                                      r'SetupDirectory = ')
        self.assertEqual(rc, 1)
        kept = [KEPT.fullmatch(line).group(1) for line in lines if KEPT.fullmatch(line)]
        self.assertEqual(len(kept), 1, "the kept work folder is named")
        unix = suite_wine().unix(kept[0])
        self.assertTrue(os.path.isdir(os.path.join(unix, "installer_exit_1603")))
        shutil.rmtree(unix)
        self.assertNotIn(VENDOR, registry_text(), "the product key was left after a failure")


class WrongName(SelfTestCase):
    """A launcher and its self-test both built from a copy of the code in
    which one of the launcher's names is wrong: the self-test spells the
    names out itself, so it fails that launcher rather than agree with it."""

    def run_throwaway(self, file: str, old: str, new: str, case: str) -> str:
        """The FAIL reason that the throw-away self-test gives |case|."""
        build = build_throwaway(self, file, old, new, ["SetupZRT", "SetupZRT-selftest"])
        rc, lines = run_selftest([case], windows_path(os.path.join(build,
                                                                   "SetupZRT-selftest.exe")))
        cases = self.assert_run(lines)
        self.assertEqual(rc, 1)
        self.assertEqual([case[:2] for case in cases], [("FAIL", case)])
        for line in lines:
            if KEPT.fullmatch(line):
                shutil.rmtree(suite_wine().unix(KEPT.fullmatch(line).group(1)))
        self.assertNotIn(VENDOR, registry_text(), "the product key was left after a failure")
        return cases[0][2]

    def test_product_code_value(self):
        why = self.run_throwaway(os.path.join("launch", "constants.h"),
                                 'kProductCodeValue[] = L"KestraneProductCode"',
                                 'kProductCodeValue[] = L"KestraneProductKode"',
                                 "on_device_same_version")
        # The launcher finds no product code, so it installs.
        self.assertRegex(why, r"^the run left KES[0-9A-Fa-f]{1,4}\.tmp in TEMP$")

    def test_log_file_name(self):
        why = self.run_throwaway(os.path.join("log", "log.h"),
                                 'kLogFileName[] = L"KestraneNovaryDataSuiteLaunchet.log"',
                                 'kLogFileName[] = L"KestraneNovaryDataSuiteLauncher.log"',
                                 "on_device_same_version")
        self.assertEqual(why, "the run left KestraneNovaryDataSuiteLauncher.log in TEMP")

    def test_shell_reason(self):
        # The shell's reason is the text of another error (5) than the one
        # it gave: the self-test accepts only this machine's texts for a
        # file or folder not found.
        why = self.run_throwaway(os.path.join("launch", "stage_installer.cpp"),
                                 "started ? kInvalidHandle : system.LastError()",
                                 "started ? kInvalidHandle : 5u",
                                 "installer_missing")
        self.assertRegex(why, r'^log line \d+: expected "InitInstance: ShellExecuteEx '
                              r'error=<the system\'s reason>", found "InitInstance: '
                              r'ShellExecuteEx error=.+"$')

    def test_project_version(self):
        # The self-test spells the version out and the build checks it: a
        # launcher of another version never gets as far as a verdict.
        other = CURRENT_VERSION.rsplit(".", 1)[0] + ".1"
        with self.assertRaises(subprocess.CalledProcessError) as failed:
            build_throwaway(self, "CMakeLists.txt", "project(SetupZRT VERSION %s " % CURRENT_VERSION,
                            "project(SetupZRT VERSION %s " % other,
                            ["SetupZRT", "SetupZRT-selftest"])
        self.assertIn("selftest/names.h spells out another version than the project's",
                      failed.exception.stderr)


class Interrupted(SelfTestCase):
    """Ctrl-C, which Wine hands to the console control handler as SIGINT,
    while the cases run: no verdict follows, nothing writes the product key
    again, it is gone at the end, the work folder is kept and named, and
    nothing that the run started still runs."""

    # Each writes the product key before its run, as the next would again.
    CASES = ["on_device_same_version", "on_device_older_version", "other_edition",
             "malformed_version", "on_device_newer_version"]

    def signal_after_a_pass(self, number: int, output: str) -> List[str]:
        """Starts the cases, sends signal |number| once the first has
        passed, waits for the self-test's end; its lines."""
        wine = suite_wine()
        program = os.path.join(windows_dir(), "SetupZRT-selftest.exe")
        process = wine.start(["wine", program] + self.CASES, output)
        try:
            deadline = time.monotonic() + RUN_LIMIT_SECONDS
            while process.poll() is None and time.monotonic() < deadline:
                with open(output, "rb") as source:
                    if b"PASS " in source.read():
                        break
                time.sleep(0.1)
            self.assertIsNone(process.poll(), "the self-test ended before the signal")
            process.send_signal(number)
            process.wait(timeout=120 * TIME_SCALE)
        finally:
            if process.poll() is None:
                wine.stop()
        with open(output, encoding="utf-8") as source:
            lines = source.read().splitlines()
        print("\n".join(lines))
        return lines

    def test_ctrl_c_leaves_no_product_key(self):
        wine = suite_wine()
        lines = self.signal_after_a_pass(signal.SIGINT, os.path.join(work_dir(), "interrupted.out"))
        interrupted = [line for line in lines if line.startswith("interrupted: ")]
        self.assertEqual(len(interrupted), 1, lines)
        self.assertEqual(lines[-1], interrupted[0], "a line followed the interruption")
        verdicts = lines[:-1]
        self.assertTrue(verdicts and all(CASE_LINE.fullmatch(line) for line in verdicts), lines)
        self.assertTrue(all(line.startswith("PASS ") for line in verdicts), lines)
        match = re.fullmatch(r"interrupted: the product key is removed; the work folder is "
                             r"kept: (.+)", interrupted[0])
        self.assertIsNotNone(match, interrupted[0])
        # The prefix's Wine server ends only once no program of the run is left.
        self.assertNotIn(VENDOR, registry_text(), "the product key was left")
        unix = wine.unix(match.group(1))
        self.assertTrue(os.path.isdir(unix), "the named work folder is not there")
        shutil.rmtree(unix)

    def test_a_run_ended_without_its_handler_names_the_key(self):
        # Wine ends a program whose terminal closes with SIGHUP, without the
        # console's close event; Windows ends one at log-off without any.
        # The key stays, and the marker in the work folder says whose it is.
        self.signal_after_a_pass(signal.SIGHUP, os.path.join(work_dir(), "hung_up.out"))
        # A log-off also ends every other program of the session: what the
        # ended run had started must not outlive it into the next row, which
        # waits for the prefix to end.
        suite_wine().stop()
        folders = self.work_folders()
        self.addCleanup(lambda: [shutil.rmtree(folder, True) for folder in folders])
        self.addCleanup(reg, ["delete", VENDOR_KEY])
        self.assertEqual(len(folders), 1, folders)
        self.assertTrue(os.path.isfile(os.path.join(folders[0], "product-key-written.txt")))
        rc, lines = run_selftest(["first_installation"])
        self.assertEqual(rc, 2)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^refused: %s exists: the self-test whose work folder is "
                                   r"C:\\.+\\%s left it: remove it with: reg delete %s "
                                   r"/reg:32 /f, then %s if it is empty"
                         % tuple(re.escape(text) for text in
                                 (PRODUCT_KEY, os.path.basename(folders[0]), PRODUCT_KEY,
                                  VENDOR_KEY)))


if __name__ == "__main__":
    test_main(__name__)
