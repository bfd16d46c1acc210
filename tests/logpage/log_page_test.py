"""SetupZRT-log.html in headless Chromium, given real logs.

The logs are the ones the launcher wrote under Wine in the suite's own runs
(winetest.py keeps each case's log as <wine work dir>/logs/<case>.log; CTest
runs those cases first), and the ones in logs/ beside this file: runs the
suite keeps no log of, of this launcher and of an older build
(make_real_logs.py). What the launcher cannot be made to write there is made
here, from those logs, as customers and broken machines send them: cut,
pasted together, quoted and wrapped by mail, pasted into a ticket, zipped,
saved again in another encoding, stopped at a line the suite does not reach,
from an older launcher, no log at all, 10 MB of garbage, 1 GiB of runs. Each
log is opened through the page's file input, as a user does, unless dropped.

  log_page_test.py PAGE WINE_LOGS_DIR
  log_page_test.py --screenshot PAGE LOG PNG   (the picture in docs/log.md)
"""

import datetime
import os
import random
import re
import shutil
import sys
import tempfile
import textwrap
import time
import unittest
import zipfile

import skips

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "docs"))

from browser import Browser, Tab  # noqa: E402
from log_reference_test import source_messages  # noqa: E402
from make_log_page import reference  # noqa: E402  (log_reference_test puts it on the path)

# What the page shows, as one value.
READ_PAGE = """(() => {
  const text = (node) => node.textContent;
  const pairs = (id) => {
    const out = {};
    for (const dt of document.querySelectorAll("#" + id + " dt")) out[dt.textContent] = dt.nextElementSibling.textContent;
    return out;
  };
  return {
    verdict: text(document.getElementById("verdict")),
    verdictKind: document.getElementById("verdict").className,
    source: text(document.getElementById("source")),
    notes: Array.from(document.querySelectorAll("#notes li"), text),
    runs: Array.from(document.querySelectorAll("#runs button"), text),
    facts: pairs("facts"),
    durations: pairs("durations"),
    rows: Array.from(document.querySelectorAll("#timeline tbody tr"), (tr) => ({
      time: text(tr.cells[0]), line: text(tr.cells[1]), meaning: text(tr.cells[2]),
      format: tr.dataset.format || null, kind: tr.className})),
  };
})()"""

# The case folders' names of the Wine runs whose logs are read.
FIRST_INSTALLATION = "Foundation-test_first_installation_with_arguments"
NOTHING_TO_DO = "Foundation-test_current_product_with_arguments"
FULL_DISK = "FullDisk-test_during_installer"
FULL_DISK_INI = "FullDisk-test_during_product_ini"
MISSING_INSTALLER = "MissingMediumFile-test_medium_without_installer"
EXIT_5 = "EndToEnd-test_installer_exits_with_5"
EXIT_1603 = "EndToEnd-test_installer_exits_with_1603"
NOTIFIER_MISSING = "EndToEnd-test_notifier_missing"
NO_SETUP_DIRECTORY = "EndToEnd-test_installer_without_setup_directory"
NON_ASCII = "NonAsciiTemp-test_cyrillic_and_cjk_product_folder"
NO_LOG = "TempDirectoryLength-test_no_log_at_225_units"
HELD_3_S = "HeldInstaller-test_for_3_s"
HELD_PAST_THE_BOUND = "HeldInstaller-test_past_the_bound"

INSTALLED = "Installed: the installer ended with 0 and the notifier was started."
ENDS_EARLY = ("The log ends while the installer was running: the launcher was ended or the "
              "machine stopped before the installer ended.")

# Real runs and the verdict each must get.
VERDICTS = [
    (FIRST_INSTALLATION, INSTALLED),
    (NOTHING_TO_DO, "Nothing to do: the installed version is the same."),
    (FULL_DISK, "Stopped before the installer: the installer could not be copied "
                "(error 112: There is not enough space on the disk.)"),
    (FULL_DISK_INI, INSTALLED),
    (MISSING_INSTALLER, "Stopped before the installer: the installer could not be copied "
                        "(error 2: The system cannot find the file specified.)"),
    (EXIT_5, "The installer failed with 5, a code of the installer's own: see the "
             "installer's log; the notifier was still started."),
    (EXIT_1603, "The installer failed with 1603, a fatal error during installation (see the "
                "installer's own log); the notifier was still started."),
    (NOTIFIER_MISSING, "Installed: the installer ended with 0; the notifier was not started "
                       "(error 2: The system cannot find the file specified.)"),
    (NO_SETUP_DIRECTORY, "Installed: the installer ended with 0; the notifier was not started "
                         "(the installer recorded no SetupDirectory)."),
    (NON_ASCII, INSTALLED),
    (HELD_3_S, INSTALLED + " Before it started, the launcher waited about 3 s for another "
                           "program (a virus scanner) to let go of the installer."),
    # Wine's shell gives no reason for a start that another program's hold
    # refused.
    (HELD_PAST_THE_BOUND, "Stopped before the installer: the installer could not be started, "
                          "after another program (a virus scanner) held it for more than 30 s "
                          "(General failure.)"),
]
VERDICTS_BY_CASE = dict(VERDICTS)

NOT_COPIED = ("Stopped before the installer: the installer could not be copied (error 2: The system "
              "cannot find the file specified.)")
NO_ROOM = ("Stopped before the installer: the staging folder could not be made (error 112: There "
           "is not enough space on the disk.)")
# The logs in tests/logpage/logs and their verdicts. The older launcher made
# a data folder that was there already its own.
COMMITTED_VERDICTS = [
    ("current-first-installation-long-temp", INSTALLED),
    ("current-data-folder-planted",
     "Stopped before the installer: a data folder was already inside the staging folder this run "
     "had just made, so someone else put it there (error 183: Cannot create a file when that file "
     "already exists.)"),
    ("current-no-room-for-the-staging-folder", NO_ROOM),
    ("current-medium-without-installer", NOT_COPIED),
    ("a00c87b-first-installation-long-temp", INSTALLED),
    ("a00c87b-data-folder-planted", INSTALLED),
    ("a00c87b-no-room-for-the-staging-folder", NO_ROOM),
    ("a00c87b-medium-without-installer", NOT_COPIED),
]


def sample(message_format: str) -> str:
    """A line the launcher could write with |message_format|."""
    return (message_format.replace("%s", "C:\\Temp\\KES1A2B.tmp").replace("%d", "2")
            .replace("%u", "4096"))


def until(log: str, text: str) -> str:
    """The lines of |log| before the first one that holds |text|."""
    return log[:log.rindex("\r\n", 0, log.index(text)) + 2]


def then(log: str, *messages: str) -> str:
    """|log| with |messages| written after it, at the time of its last line."""
    time = log.splitlines()[-1].split("   ", 1)[0]
    return log + "".join("%s   %s\r\n" % (time, message) for message in messages)


def retell(log: str, line: str, new_line: str) -> str:
    """|log| with the line that starts with |line| (after its time) replaced."""
    return re.sub(r"(?m)^(\S+   )" + re.escape(line) + r".*\r$", lambda m: m.group(1) + new_line + "\r",
                  log, count=1)


# Real logs edited into the stops and outcomes the suite's runs do not show,
# each with the verdict it must get.
MISSING_NOTIFIER = "C:\\cases\\EndToEnd-test_notifier_missing\\product\\ZrtNotifier.exe"
EDITED_VERDICTS = [
    ("a folder at the staging folder's name", FIRST_INSTALLATION,
     lambda log: then(until(log, "create temp folder"),
                      "InitInstance: CreateDirectory() has failed, error=183."),
     "Stopped before the installer: the staging folder could not be made (error 183: Cannot "
     "create a file when that file already exists.)"),
    ("a temporary directory too long to be read", FIRST_INSTALLATION,
     lambda log: then(until(log, "GetTempFileName() ="), "InitInstance: GetTempPath() has failed, error=122."),
     "Stopped before the installer: the temporary directory could not be found (error 122: The data "
     "area passed to a system call is too small.)"),
    ("cut in the middle of 1603", EXIT_1603,
     lambda log: log[:log.index("exit code = 1603") + len("exit code = 16")],
     "The installer ended; then the log is cut short, in the middle of the line "
     "\"InitInstance: ZRTinstall.exe exit code = 16\"."),
    ("the notifier's path too long after 0", FIRST_INSTALLATION,
     lambda log: then(until(log, "InitInstance: path:"),
                      "InitInstance: CreateProcess has failed, the path does not fit in 4096 units.",
                      "InitInstance: ZrtNotifier.exe ends unexpectedly"),
     "Installed: the installer ended with 0; the notifier was not started (its path is longer than "
     "4096 characters)."),
    ("a crash code", EXIT_1603,
     lambda log: retell(log, "InitInstance: ZRTinstall.exe exit code =",
                        "InitInstance: ZRTinstall.exe exit code = 3221225477"),
     "The installer failed with 3221225477, crash: access violation (0xC0000005); the notifier was "
     "still started."),
    ("a notifier that is no program", NOTIFIER_MISSING,
     lambda log: retell(log, "InitInstance: CreateProcess failed", "InitInstance: CreateProcess failed, error=193"),
     "Installed: the installer ended with 0; the notifier was not started (error 193: "
     + MISSING_NOTIFIER + " is not a valid Win32 application.)"),
    ("an installer that is no program", FIRST_INSTALLATION,
     lambda log: then(until(log, "ZRTinstall.exe returned"),
                      "InitInstance: ShellExecuteEx error=%1 is not a valid Win32 application.",
                      "InitInstance: ZRTinstall.exe ends unexpectedly"),
     "Stopped before the installer: the installer could not be started (ZRTinstall.exe is not a "
     "valid Win32 application.)"),
    ("a SetupDirectory that ends like another line", FIRST_INSTALLATION,
     lambda log: re.sub(r"(SetupDirectory = .*)\r", r"\1 has failed, the path does not fit in 9 units.\r", log),
     INSTALLED),
]


class LogPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.files = tempfile.TemporaryDirectory(prefix="log-page.")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.files.cleanup()

    def real_log(self, case: str) -> bytes:
        path = os.path.join(LOGS, case + ".log")
        self.assertTrue(os.path.exists(path), "the Wine case %s left no log in %s" % (case, LOGS))
        with open(path, "rb") as source:
            return source.read()

    def made(self, name: str, content: bytes) -> str:
        path = os.path.join(self.files.name, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    def real_text(self, case: str) -> str:
        return self.real_log(case).decode("latin-1")

    def made_text(self, name: str, text: str) -> str:
        return self.made(name, text.encode("latin-1"))

    def tab_showing(self, path: str, width: int = 1100) -> Tab:
        """A tab of the page with |path| opened; the caller closes it."""
        tab = Tab(self.browser, "file://" + PAGE, width=width)
        tab.open_file(path)
        # A limit for a page that hangs, far above the second or so a log takes.
        tab.wait_for("document.body.dataset.state === 'shown'", timeout=120)
        return tab

    def show(self, path: str) -> dict:
        tab = self.tab_showing(path)
        try:
            return tab.evaluate(READ_PAGE)
        finally:
            tab.close()

    def show_real(self, case: str) -> dict:
        return self.show(os.path.join(LOGS, case + ".log"))

    def test_verdicts_of_real_runs(self):
        for case, verdict in VERDICTS:
            with self.subTest(case):
                self.real_log(case)
                shown = self.show_real(case)
                self.assertEqual(shown["verdict"], verdict)
                unexplained = [row["line"] for row in shown["rows"] if row["format"] is None]
                self.assertEqual(unexplained, [], "lines the page did not explain")

    def test_first_installation_in_detail(self):
        log = self.real_log(FIRST_INSTALLATION).decode("latin-1")
        shown = self.show_real(FIRST_INSTALLATION)
        self.assertEqual(shown["verdictKind"], "good")
        self.assertEqual(shown["notes"], [])
        self.assertEqual([row["time"] + "   " + row["line"] for row in shown["rows"]],
                         log.splitlines())
        staging = [line.split('"')[1] for line in log.splitlines() if "GetTempFileName() =" in line]
        self.assertEqual(shown["facts"]["Staging folder"], staging[0])
        self.assertEqual(shown["facts"]["Temporary directory"], staging[0].rsplit("\\", 1)[0] + "\\")
        self.assertRegex(shown["facts"]["Windows"], r"^Windows .* \(version \d+\.\d+, build \d+\)$")
        self.assertTrue(shown["facts"]["SetupDirectory"].endswith("\\product"),
                        shown["facts"]["SetupDirectory"])
        self.assertEqual(shown["facts"]["Installer exit code"], "0: success")
        for name in ("Whole run", "Copying the setup files", "Installer ran"):
            self.assertRegex(shown["durations"].get(name, ""), r"^\d+\.\d{3} s$|^\d+ min ", name)
        exit_row = [row for row in shown["rows"] if "exit code =" in row["line"]][0]
        self.assertIn("Exit code 0: success.", exit_row["meaning"])

    def test_error_codes_are_explained_beside_their_lines(self):
        shown = self.show_real(FULL_DISK)
        copy = [row for row in shown["rows"] if "CopyFile() has failed, error=112." in row["line"]]
        self.assertEqual(len(copy), 1)
        self.assertIn("error 112: There is not enough space on the disk.", copy[0]["meaning"])
        self.assertEqual(shown["verdictKind"], "bad")
        self.assertIn("Until the shell gave up (its error box was open)", shown["durations"])

    def test_question_marks_are_explained(self):
        shown = self.show_real(NON_ASCII)
        self.assertIn("?", shown["facts"]["SetupDirectory"])
        self.assertTrue(any("could not hold" in note for note in shown["notes"]), shown["notes"])

    def test_run_without_log(self):
        """At 225 units the launcher writes no log: there is nothing to open
        but an empty file, which the page calls what it is."""
        self.assertFalse(os.path.exists(os.path.join(LOGS, NO_LOG + ".log")))
        self.assertTrue(os.path.isdir(LOGS))
        shown = self.show(self.made("empty.log", b""))
        self.assertTrue(shown["verdict"].startswith("The file is empty"), shown["verdict"])
        # Its standard output, redirected, has the times only.
        shown = self.show(self.made("output.txt", b"08:15:42.007\r\n08:15:42.010\r\n"))
        self.assertTrue(shown["verdict"].startswith("Time stamps only: this is the launcher's "
                                                    "standard output"), shown["verdict"])

    def test_line_ends_and_cut_logs(self):
        log = self.real_log(FIRST_INSTALLATION)
        with_lf = self.show(self.made("lf.log", log.replace(b"\r\n", b"\n")))
        self.assertEqual(with_lf["verdict"], INSTALLED)
        self.assertEqual(with_lf["notes"], [])
        # Standard output, redirected: the time on a line of its own.
        output = self.show(self.made("output.txt", re.sub(rb"^(\S+)   ", rb"\1\r\n", log,
                                                          flags=re.MULTILINE)))
        self.assertEqual(output["verdict"], INSTALLED)
        self.assertEqual(len(output["rows"]), log.count(b"\r\n"))
        # Cut in the middle of the line after the installer's start.
        cut_at = log.index(b"ZRTinstall.exe returned successfully") + 10
        cut = self.show(self.made("cut.log", log[:cut_at]))
        self.assertEqual(cut["verdict"], ENDS_EARLY)
        self.assertIn("The last line has no line end: the log was cut short there.", cut["notes"])
        self.assertRegex(cut["durations"]["Installer ran"], r"^at least .*: the log ends before it ended$")
        # Cut at a line end, after the copies.
        whole_lines = log[:log.rindex(b"\r\n", 0, log.index(b"InitInstance: Installing")) + 2]
        stopped = self.show(self.made("cut-at-line.log", whole_lines))
        self.assertEqual(stopped["verdict"], "The log ends early: the launcher was ended or the "
                                             "machine stopped.")
        self.assertEqual(stopped["notes"], [])

    def test_older_launcher(self):
        """Times without milliseconds and a line this launcher does not write."""
        older = (b"09:02:11   InitInstance: start\n"
                 b"09:02:11   InitInstance: installed version is ZRT R10, do upgrade\n"
                 b"09:02:12   InitInstance: Installing ZRTinstall.exe\n"
                 b"09:02:12   InitInstance: ShellExecuteEx() = 42\n"
                 b"09:04:40   InitInstance: ZRTinstall.exe returned successfully\n"
                 b"09:04:40   InitInstance: ZRTinstall.exe exit code = 3010\n"
                 b"09:04:40   InitInstance: application ZrtNotifier.exe has been launched\n"
                 b"09:04:40   InitInstance: end\n")
        shown = self.show(self.made("older.log", older))
        self.assertEqual(shown["verdict"], "Installed: the installer ended with 3010, success; a "
                                           "restart is needed to finish and the notifier was "
                                           "started.")
        self.assertEqual([row["line"] for row in shown["rows"] if row["kind"] == "unknown"],
                         ["InitInstance: ShellExecuteEx() = 42"])
        self.assertEqual(shown["durations"]["Installer ran"], "2 min 28 s")
        self.assertIn("The times have no milliseconds: the log comes from an older launcher.",
                      shown["notes"])

    def test_files_that_are_no_log(self):
        text = self.made("readme.txt", b"# Notes\r\nInstall the product, then restart.\r\n")
        generator = random.Random(25)
        garbage = self.made("garbage.bin", generator.randbytes(10 * 1024 * 1024))
        # Larger than the page reads whole: looked through to its beginning.
        more = self.made("more-garbage.bin", generator.randbytes(40 * 1024 * 1024))
        for path in (text, garbage, more):
            with self.subTest(os.path.basename(path)):
                shown = self.show(path)
                self.assertEqual(shown["verdict"], "This is not a launcher log: no line of it "
                                                   "has the launcher's time stamp and message.")
                self.assertEqual(shown["rows"], [])

    def test_verdicts_of_edited_real_logs(self):
        for name, case, edit, verdict in EDITED_VERDICTS:
            with self.subTest(name):
                shown = self.show(self.made_text("edited.log", edit(self.real_text(case))))
                self.assertEqual(shown["verdict"], verdict)
                self.assertEqual([row["line"] for row in shown["rows"] if row["format"] is None], [])

    def test_every_ending_line_of_the_table_ends_the_run(self):
        """Each line the table marks as ending the run, written where the
        table's order puts it in a first installation, is the run's end: a
        verdict of its own, no "ends early", and its row marked."""
        lines = [row["line"] for row in LOG_REFERENCE["lines"]]
        real = self.show_real(FIRST_INSTALLATION)["rows"]
        ending = [row["line"] for row in LOG_REFERENCE["lines"] if row["ends"]]
        self.assertIn("InitInstance: CreateDirectory() has failed, error=%d.", ending)
        for line in ending:
            with self.subTest(line):
                before = [row for row in real if lines.index(row["format"]) < lines.index(line)]
                log = "".join(row["time"] + "   " + row["line"] + "\r\n" for row in before)
                log = then(log, sample(line.replace("%s has failed", "CopyFile() has failed")))
                shown = self.show(self.made_text("ending.log", log))
                # Installed, with the notifier not started, is neither success nor failure.
                self.assertEqual(shown["verdictKind"],
                                 "mixed" if shown["verdict"].startswith("Installed") else "bad")
                self.assertNotIn("ends early", shown["verdict"])
                self.assertNotIn("while the installer was running", shown["verdict"])
                self.assertEqual(shown["rows"][-1]["kind"], "ends")

    def test_lines_the_verdicts_name_are_in_the_table(self):
        tab = Tab(self.browser, "file://" + PAGE)
        try:
            named = tab.evaluate("Object.values(LINE)")
        finally:
            tab.close()
        documented = [row["line"] for row in LOG_REFERENCE["lines"]]
        self.assertGreater(len(named), 30)
        self.assertEqual([line for line in named if line not in documented], [])

    def test_registry_codes_and_setup_directory(self):
        first = self.show_real(FIRST_INSTALLATION)
        value_line = [row for row in first["rows"]
                      if row["line"] == "InitInstance: registry value is not found, error = 6"][0]
        self.assertIn("error 6: no key, the product key could not be opened", value_line["meaning"])
        self.assertNotIn("The handle is invalid", value_line["meaning"])
        self.assertNotIn("SetupDirectory", self.show_real(NOTHING_TO_DO)["facts"])
        no_key = retell(self.real_text(NO_SETUP_DIRECTORY), "InitInstance: registry value SetupDirectory",
                        "InitInstance: registry value SetupDirectory not found, error = 6")
        shown = self.show(self.made_text("no-key.log", no_key))
        self.assertEqual(shown["facts"]["SetupDirectory"],
                         "not found (error 6: no key, the product key could not be opened)")
        ended = self.show(self.made_text("ended.log", until(self.real_text(FIRST_INSTALLATION),
                                                           "SetupDirectory =")))
        self.assertEqual(ended["facts"]["SetupDirectory"],
                         "not in the log: it ends before the value was read")

    def test_runs_pasted_together(self):
        first, failed = self.real_text(FIRST_INSTALLATION), self.real_text(EXIT_1603)
        tab = self.tab_showing(self.made_text("two-runs.log", first + failed))
        try:
            shown = tab.evaluate(READ_PAGE)
            self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
            self.assertIn("This file holds 2 runs, one after another (each run rewrites the log, so "
                          "these were put together): the last is shown; choose another under \"Runs "
                          "in this file\".", shown["notes"])
            self.assertEqual(len(shown["runs"]), 2)
            self.assertTrue(shown["runs"][0].endswith(": " + INSTALLED), shown["runs"][0])
            self.assertTrue(shown["runs"][1].endswith(": " + VERDICTS_BY_CASE[EXIT_1603]))
            self.assertEqual(len(shown["rows"]), failed.count("\r\n"))
            self.assertRegex(shown["durations"]["Whole run"], r"^\d+\.\d{3} s$")
            tab.evaluate("document.querySelector('#runs button').click()")
            earlier = tab.evaluate(READ_PAGE)
            self.assertEqual(earlier["verdict"], INSTALLED)
            self.assertEqual(len(earlier["rows"]), first.count("\r\n"))
            self.assertEqual(earlier["facts"]["Installer exit code"], "0: success")
        finally:
            tab.close()

    def test_files_over_a_megabyte(self):
        """Read whole: 500 runs and the last one complete, not cut. A run
        followed by 64 MiB of other text is found however far back it is."""
        first = self.real_text(FIRST_INSTALLATION)
        many = self.made_text("many-runs.log", self.real_text(EXIT_1603) * 500 + first)
        self.assertGreater(os.path.getsize(many), 1024 * 1024)
        shown = self.show(many)
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual([note for note in shown["notes"] if "runs" not in note], [])
        self.assertEqual(len(shown["runs"]), 501)
        filler_lines = 64 * 1024 * 1024 // 1001 + 1000
        huge = self.made_text("huge.log", first + ("x" * 999 + "\r\n") * filler_lines)
        shown = self.show(huge)
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual(shown["notes"], ["%d line(s) of the file are not log lines." % filler_lines])
        os.remove(huge)
        # Larger than the page reads whole: the newest run, at the end, is read.
        failed = self.real_text(EXIT_1603)
        pasted = self.made_text("pasted.log", first * (20 * 1024 * 1024 // len(first)) + failed)
        size = os.path.getsize(pasted)
        shown = self.show(pasted)
        os.remove(pasted)
        self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
        self.assertEqual(shown["notes"][0], "This file is %d bytes, far more than a launcher log (a "
                         "few kilobytes): the page read its end, where the newest run is, and "
                         "skipped the first %d bytes." % (size, size - 16 * 1024 * 1024))
        self.assertTrue(shown["notes"][1].startswith("The part read holds "), shown["notes"])
        self.assertEqual(len(shown["runs"]), 1000)
        self.assertEqual(len(shown["rows"]), failed.count("\r\n"))

    def test_encodings_customers_send(self):
        """Saved again by an editor: the folder's letters come through."""
        log = self.real_text(FIRST_INSTALLATION)
        unicode = "C:\\Программы\\数据"
        ansi = "C:\\Café"
        with_folder = lambda folder: retell(log, "InitInstance: registry value SetupDirectory",
                                            "InitInstance: registry value SetupDirectory = " + folder)
        encodings = [
            ("UTF-8 without byte-order mark", unicode, with_folder(unicode).encode("utf-8")),
            ("UTF-8", unicode, b"\xef\xbb\xbf" + with_folder(unicode).encode("utf-8")),
            ("UTF-16 without byte-order mark", unicode, with_folder(unicode).encode("utf-16-le")),
            ("UTF-16", unicode, b"\xff\xfe" + with_folder(unicode).encode("utf-16-le")),
            ("UTF-16 (big-endian) without byte-order mark", unicode, with_folder(unicode).encode("utf-16-be")),
            ("the system's narrow character set (read as Windows-1252)", ansi,
             with_folder(ansi).encode("cp1252")),
        ]
        for encoding, folder, content in encodings:
            with self.subTest(encoding):
                shown = self.show(self.made("encoded.log", content))
                self.assertEqual(shown["verdict"], INSTALLED)
                self.assertEqual(shown["facts"]["SetupDirectory"], folder)
                self.assertTrue(shown["source"].endswith(" bytes, " + encoding), shown["source"])
                self.assertEqual(shown["notes"], [])

    def test_a_very_long_value(self):
        folder = "C:\\" + "d" * 100000
        log = retell(self.real_text(FIRST_INSTALLATION), "InitInstance: registry value SetupDirectory",
                     "InitInstance: registry value SetupDirectory = " + folder)
        shown = self.show(self.made_text("long-value.log", log))
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual(shown["facts"]["SetupDirectory"],
                         folder[:300] + "… (100003 characters; the whole value is in the line by line list)")
        self.assertIn("InitInstance: registry value SetupDirectory = " + folder,
                      [row["line"] for row in shown["rows"]])

    def test_narrow_window(self):
        """At 400 px every fact and duration lies inside the window, and
        nothing scrolls sideways."""
        tab = self.tab_showing(os.path.join(LOGS, FULL_DISK + ".log"), width=400)
        try:
            outside = tab.evaluate("""Array.from(document.querySelectorAll("#facts dd, #durations dd"))
              .filter((dd) => { const r = dd.getBoundingClientRect();
                                return r.left < 0 || r.right > window.innerWidth || r.width < 200; })
              .map((dd) => dd.textContent)""")
            self.assertEqual(outside, [])
            self.assertGreater(tab.evaluate("document.querySelectorAll('#durations dd').length"), 1)
            self.assertLessEqual(tab.evaluate("document.documentElement.scrollWidth"), 400)
        finally:
            tab.close()

    def test_print_marks_rows_without_colour(self):
        tab = self.tab_showing(os.path.join(LOGS, FULL_DISK + ".log"))
        try:
            tab.send("Emulation.setEmulatedMedia", {"media": "print"})
            marks = tab.evaluate("""Array.from(document.querySelectorAll("#timeline tr.ends, #timeline tr.failed"),
              (tr) => { const first = getComputedStyle(tr.cells[0]);
                        return [tr.className, first.borderLeftStyle, first.borderLeftWidth,
                                Array.from(tr.cells, (td) => getComputedStyle(td).backgroundColor)]; })""")
        finally:
            tab.close()
        self.assertEqual(sorted(set(kind for kind, _, _, _ in marks)), ["ends", "failed"])
        for kind, style, width, backgrounds in marks:
            self.assertIn(style, ("solid", "dashed"), kind)
            self.assertNotEqual(width, "0px", kind)
            self.assertEqual(set(backgrounds), {"rgba(0, 0, 0, 0)"}, kind)

    def test_template_is_not_the_page(self):
        """Only the built page is named SetupZRT-log.html; the template, opened
        as it is, says what it is and takes no log."""
        named = [os.path.join(folder, name) for folder, folders, names in os.walk(ROOT)
                 for name in names if name == "SetupZRT-log.html"
                 and os.path.relpath(folder, ROOT).split(os.sep)[0] not in ("build", ".git")]
        self.assertEqual(named, [])
        tab = Tab(self.browser, "file://" + TEMPLATE)
        try:
            self.assertEqual(tab.evaluate("document.body.dataset.state"), "template")
            self.assertTrue(tab.evaluate("document.getElementById('verdict').textContent")
                            .startswith("This is the template of the log page"))
            self.assertTrue(tab.evaluate("document.getElementById('file').disabled"))
        finally:
            tab.close()

    def test_dropped_files_and_announcement(self):
        tab = Tab(self.browser, "file://" + PAGE)
        try:
            tab.send("Network.enable")
            tab.evaluate("window.violations = 0; document.addEventListener('securitypolicyviolation', "
                         "() => window.violations++); 1")
            # The verdict and its caveats are announced together.
            self.assertEqual(tab.evaluate("document.getElementById('status').getAttribute('role')"),
                             "status")
            self.assertTrue(tab.evaluate("['verdict', 'notes'].every((id) => "
                                         "document.getElementById('status').contains("
                                         "document.getElementById(id)))"))
            tab.drop_files([os.path.join(LOGS, EXIT_1603 + ".log"), os.path.join(LOGS, FULL_DISK + ".log")])
            tab.wait_for("document.body.dataset.state === 'shown'", timeout=120)
            shown = tab.evaluate(READ_PAGE)
            self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
            self.assertIn("2 files were dropped: the first, %s.log, is shown." % EXIT_1603, shown["notes"])
            self.assertEqual(tab.evaluate("document.getElementById('file').files[0].name"), EXIT_1603 + ".log")
            # The page asks for nothing, not even a blocked request.
            self.assertEqual(tab.requests(), [])
            self.assertEqual(tab.evaluate("window.violations"), 0)
        finally:
            tab.close()

    def test_every_line_the_launcher_can_write_is_explained(self):
        # One run: "start" first, as the launcher writes it.
        formats = sorted(source_messages(ROOT), key=lambda line: (line != "InitInstance: start", line))
        log = "".join("10:00:00.%03d   %s\r\n" % (i % 1000, sample(f)) for i, f in enumerate(formats))
        shown = self.show(self.made("every-line.log", log.encode("latin-1")))
        self.assertEqual([row["format"] for row in shown["rows"]], formats)
        self.assertEqual([row for row in shown["rows"] if not row["meaning"].strip()], [])


    # --- Logs as support staff get them -----------------------------------

    def fixture_text(self, name: str) -> str:
        with open(os.path.join(FIXTURES, name + ".log"), "rb") as source:
            return source.read().decode("latin-1")

    def test_verdicts_of_committed_real_logs(self):
        """Runs of this launcher and of an older build (a00c87b) under Wine
        that the suite keeps no log of (tests/logpage/make_real_logs.py)."""
        for name, verdict in COMMITTED_VERDICTS:
            with self.subTest(name):
                shown = self.show(os.path.join(FIXTURES, name + ".log"))
                self.assertEqual(shown["verdict"], verdict)
                self.assertEqual([row["line"] for row in shown["rows"] if row["format"] is None], [])
                self.assertEqual(shown["notes"], [])
                if shown["verdictKind"] == "bad":
                    self.assertEqual(shown["rows"][-1]["kind"], "ends")
        # The older launcher held its new staging folder with CreateFile(), a
        # line this launcher's table does not have.
        older = then(until(self.fixture_text("a00c87b-first-installation-long-temp"), "create temp folder"),
                     "InitInstance: CreateFile() has failed, error=2.")
        shown = self.show(self.made_text("older-stop.log", older))
        self.assertEqual(shown["verdict"], "Stopped before the installer, after CreateFile() failed "
                         "(error 2: The system cannot find the file specified.), at a line this "
                         "launcher does not write: the log comes from another version of the launcher.")
        self.assertEqual(shown["rows"][-1]["kind"], "ends")
        self.assertIn("1 line(s) are not in this launcher's reference: the log may come from an "
                      "older or newer launcher.", shown["notes"])
        # Any other code of the data folder's creation is not the table's
        # stop; a log that ends there ends after that failure all the same,
        # as it does after a failed copy, which this launcher follows with
        # the file's name.
        goes_on = ": the log ends with that line, after which this launcher goes on, so it was " \
                  "ended there or the log comes from another version of the launcher."
        other = self.fixture_text("current-data-folder-planted").replace("error=183.", "error=5.")
        copy = until(self.fixture_text("current-medium-without-installer"), "file not copied")
        for name, log, failed in [
                ("data-5.log", other, "CreateDirectory() failed (error 5: Access is denied.)"),
                ("copy-2.log", copy, "CopyFile() failed (error 2: The system cannot find the file "
                                     "specified.)")]:
            with self.subTest(name):
                shown = self.show(self.made_text(name, log))
                self.assertEqual(shown["verdict"], "Stopped before the installer, after " + failed + goes_on)
                self.assertEqual(shown["rows"][-1]["kind"], "ends")

    def test_logs_as_they_arrive(self):
        """Quoted, wrapped, pasted into a ticket, with changed blanks and line
        ends, cut short or zipped: each gets the verdict and the facts of the
        log it came from, and says what it undid."""
        sources = {case: self.real_text(case) for case in
                   (FIRST_INSTALLATION, EXIT_1603, HELD_3_S, HELD_PAST_THE_BOUND, FULL_DISK)}
        for name in ("current-first-installation-long-temp", "current-data-folder-planted",
                     "a00c87b-first-installation-long-temp"):
            sources[name] = self.fixture_text(name)
        originals = {}
        for source, text in sources.items():
            originals[source] = self.show(self.made_text("original.log", text))
        for form, change, undone in ARRIVING_FORMS:
            for source, text in sources.items():
                with self.subTest(form=form, log=source):
                    original = originals[source]
                    shown = self.show(self.made("arrived.log", change(text)))
                    self.assertEqual(shown["verdict"], original["verdict"])
                    self.assertEqual(shown["facts"], original["facts"])
                    self.assertEqual([row["format"] for row in shown["rows"] if row["format"]],
                                     [row["format"] for row in original["rows"]])
                    for words in undone:
                        self.assertTrue(any(words in note for note in shown["notes"]), shown["notes"])
                    self.assertFalse(any("cut short" in note for note in shown["notes"]), shown["notes"])

    def test_cut_copies(self):
        """A copy that ends in a number, or before other text, or in zeros,
        states no number of that line as a fact."""
        log = self.real_text(EXIT_1603)
        cut = log[:log.index("exit code = 1603") + len("exit code = 16")]
        cut_verdict = ("The installer ended; then the log is cut short, in the middle of the line "
                       "\"InitInstance: ZRTinstall.exe exit code = 16\".")
        for form, text in [("signature after it", cut + "\n\n-- \nBest regards,\nAnna Berg\n"),
                           ("line end added", cut + "\n"),
                           ("quoted", "".join("> " + line + "\n" for line in cut.splitlines()))]:
            with self.subTest(form):
                shown = self.show(self.made_text("cut.log", text))
                self.assertEqual(shown["verdict"], cut_verdict)
                self.assertEqual(shown["facts"]["Installer exit code"],
                                 "not known: the log is cut in the middle of its line")
        # A launcher's own log, whole, at the end of a ticket keeps its last number.
        shown = self.show(self.made_text("ticket.log", log + "-- \r\nBest regards"))
        self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
        # The launcher's own log, whole lines with CR LF, states the number of
        # its last line, also where the CR and the LF are read in two slices.
        upto = until(log, "registry value SetupDirectory")
        cr = len(upto) - 2
        padded = "x" * (1024 * 1024 - 1 - cr - 2) + "\r\n" + upto
        self.assertEqual(padded[1024 * 1024 - 1:1024 * 1024 + 1], "\r\n")
        shown = self.show(self.made_text("sliced.log", padded))
        self.assertEqual(shown["facts"]["Installer exit code"],
                         "1603: a fatal error during installation (see the installer's own log)")
        # Zeros where the end of the file should be: the machine stopped.
        zeros = self.show(self.made("zeros.log", cut.encode("latin-1") + b"\0" * 4096))
        self.assertEqual(zeros["verdict"], cut_verdict)
        self.assertTrue(any("4096 zero bytes" in note for note in zeros["notes"]), zeros["notes"])

    def test_zip_archives(self):
        log = self.real_log(EXIT_1603)
        archives = []
        for method, name in ((zipfile.ZIP_STORED, "stored.zip"), (zipfile.ZIP_DEFLATED, "deflated.zip"),
                             (zipfile.ZIP_DEFLATED, "renamed.log")):
            path = os.path.join(self.files.name, name)
            with zipfile.ZipFile(path, "w", compression=method) as archive:
                archive.writestr("Logs/KestraneNovaryDataSuiteLaunchet.log", log)
                archive.writestr("Logs/screenshot.png", bytes(range(256)) * 64)
            archives.append(path)
        for path in archives:
            with self.subTest(os.path.basename(path)):
                shown = self.show(path)
                self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
                self.assertEqual(shown["notes"][0], "This is a ZIP archive, %s (%d bytes): the page "
                                 "read the file Logs/KestraneNovaryDataSuiteLaunchet.log in it, of 2 "
                                 "files (Logs/KestraneNovaryDataSuiteLaunchet.log, Logs/screenshot.png)."
                                 % (os.path.basename(path), os.path.getsize(path)))
        without = os.path.join(self.files.name, "photos.zip")
        with zipfile.ZipFile(without, "w") as archive:
            archive.writestr("screen.png", b"\x89PNG")
            archive.writestr("notes.pdf", b"%PDF")
        shown = self.show(without)
        self.assertTrue(shown["verdict"].startswith("This is a ZIP archive (photos.zip, "), shown["verdict"])
        self.assertIn("it holds no log: screen.png, notes.pdf. Unpack it", shown["verdict"])
        with open(archives[1], "rb") as archive:
            damaged = self.show(self.made("damaged.log", archive.read()[:200]))
        self.assertIn("the archive is damaged or cut short", damaged["verdict"])

    def test_ends_around_the_installer_start(self):
        """Up to the current directory and during the wait for a held
        installer, the installer has not started; uncopied, it never does."""
        first = self.real_text(FIRST_INSTALLATION)
        cases = [
            (until(first, "Windows BuildNumber"),
             "The log ends just before the installer was to start: the launcher was ended or the "
             "machine stopped before it started."),
            (until(self.real_text(MISSING_INSTALLER), "ShellExecuteEx error="),
             "The log ends before the installer could start: it was not copied (error 2: The system "
             "cannot find the file specified.), so the shell's start was failing (its error box may "
             "still have been open) when the launcher was ended or the machine stopped."),
            (until(self.real_text(HELD_3_S), "is no longer held"),
             "The log ends while the launcher waited for another program (a virus scanner) to let go "
             "of the installer, before the installer started: the launcher was ended or the machine "
             "stopped."),
            (until(self.real_text(HELD_PAST_THE_BOUND), "ShellExecuteEx error="),
             "The log ends while the installer was being started after another program (a virus "
             "scanner) held it for more than 30 s: the launcher was ended or the machine stopped "
             "before the start failed or the installer ended."),
        ]
        for text, verdict in cases:
            with self.subTest(verdict[:60]):
                shown = self.show(self.made_text("around.log", text))
                self.assertEqual(shown["verdict"], verdict)
                self.assertNotIn("Installer ran", shown["durations"])

    def test_small_truths(self):
        # Installed, with the notifier not started: neither good nor bad.
        self.assertEqual(self.show_real(NOTIFIER_MISSING)["verdictKind"], "mixed")
        # The clock set back a minute while the installer ran.
        log = self.real_text(EXIT_1603)
        returned = log.index("InitInstance: ZRTinstall.exe returned")
        def back(match):
            moment = datetime.datetime.strptime(match.group(0), "%H:%M:%S.%f")
            return (moment - datetime.timedelta(minutes=1)).strftime("%H:%M:%S.%f")[:12]
        back = log[:returned - 15] + re.sub(r"(?m)^\d\d:\d\d:\d\d\.\d{3}", back, log[returned - 15:])
        shown = self.show(self.made_text("clock.log", back))
        self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
        self.assertTrue(shown["durations"]["Installer ran"].startswith(
            "not known: the computer's clock jumped at "), shown["durations"])
        self.assertTrue(any("clock jumped during this run" in note for note in shown["notes"]))
        # A ticket's header above a whole log is not a cut.
        ticket = "Ticket 4711: setup fails\r\nCustomer wrote:\r\n\r\n" + self.real_text(FIRST_INSTALLATION)
        shown = self.show(self.made_text("ticket.log", ticket + "\r\nThanks, Anna"))
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual(shown["notes"], ["3 line(s) of the file are not log lines."])

    def test_a_long_repeated_line(self):
        """8 MiB of one line again and again, and 8 MiB without a line end:
        the page answers meanwhile and keeps what it shows bounded."""
        line = "08:15:42.007   InitInstance: start\r\n"
        for name, content in (("repeated.log", line * (8 * 1024 * 1024 // len(line))),
                              ("one-line.log", "x" * (8 * 1024 * 1024))):
            with self.subTest(name):
                tab = Tab(self.browser, "file://" + PAGE)
                try:
                    tab.open_file(self.made_text(name, content))
                    slowest = answer_times(tab, timeout=120)
                    shown = tab.evaluate(READ_PAGE)
                finally:
                    tab.close()
                self.assertLess(slowest, 2.0, "the page did not answer for %.1f s" % slowest)
                self.assertLessEqual(len(shown["runs"]), 1000)
                self.assertLessEqual(len(shown["rows"]), 2000)


def renderer_peak_kib(browser: Browser) -> int:
    """The largest peak resident size (VmHWM) of |browser|'s renderer
    processes, in KiB."""
    children, peak = {}, 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                renderer = b"--type=renderer" in cmdline.read()
        except OSError:
            continue  # ended meanwhile
        children[int(pid)] = (parent, renderer)
    for pid, (parent, renderer) in children.items():
        ancestor = parent
        while ancestor in children and ancestor != browser.process.pid:
            ancestor = children[ancestor][0]
        if renderer and ancestor == browser.process.pid:
            with open("/proc/%d/status" % pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
    return peak


class GibibyteFile(unittest.TestCase):
    """A file of 1 GiB of pasted runs whose last run failed, made here and
    removed after, in a browser of its own so that the renderer's peak
    memory is this file's. The verdict should come within 10 s (the test
    allows 60, as machines differ; the figures are printed), the page answers
    a click and questions meanwhile, and the renderer's memory stays far
    below the file's size."""

    def test_the_last_run_of_a_gibibyte(self):
        folder = tempfile.mkdtemp(prefix="log-page-gib.")
        try:
            if shutil.disk_usage(folder).free < 3 * 1024 ** 3:
                self.skipTest("less than 3 GiB free in %s for the 1 GiB file" % folder)
            with open(os.path.join(LOGS, FIRST_INSTALLATION + ".log"), "rb") as source:
                run = source.read()
            with open(os.path.join(LOGS, EXIT_1603 + ".log"), "rb") as source:
                failed = source.read()
            block = run * (1024 * 1024 // len(run))
            path = os.path.join(folder, "pasted-runs.log")
            with open(path, "wb") as out:
                while out.tell() + len(block) <= 1024 ** 3 - len(failed):
                    out.write(block)
                # Whole lines up to the size, then a line of blanks.
                left = 1024 ** 3 - len(failed) - out.tell()
                whole = block.rindex(b"\r\n", 0, left - 2) + 2
                out.write(block[:whole] + b" " * (left - whole - 2) + b"\r\n")
                out.write(failed)
            self.assertEqual(os.path.getsize(path), 1024 ** 3)
            browser = Browser()
            try:
                tab = Tab(browser, "file://" + PAGE)
                tab.evaluate("window.clicks = []; document.addEventListener('click', () => "
                             "window.clicks.push(document.body.dataset.state)); 1")
                started = time.monotonic()
                tab.open_file(path)
                for kind in ("mousePressed", "mouseReleased"):
                    tab.send("Input.dispatchMouseEvent", {"type": kind, "x": 5, "y": 5,
                                                          "button": "left", "clickCount": 1})
                clicked = time.monotonic() - started
                slowest = answer_times(tab, timeout=600)
                took = time.monotonic() - started
                shown = tab.evaluate(READ_PAGE)
                clicks = tab.evaluate("window.clicks")
                heap = tab.send("Runtime.getHeapUsage")["usedSize"]
                peak = renderer_peak_kib(browser)
                tab.close()
            finally:
                browser.close()
        finally:
            shutil.rmtree(folder)
        print("\n1 GiB of pasted runs: verdict after %.1f s; the click answered after %.2f s "
              "(%s); slowest answer meanwhile %.2f s; renderer peak memory %d MiB, JavaScript "
              "heap after %d MiB" % (took, clicked, ", ".join(clicks), slowest, peak // 1024,
                                     heap // 1024 ** 2), file=sys.stderr)
        self.assertEqual(shown["verdict"], VERDICTS_BY_CASE[EXIT_1603])
        self.assertTrue(shown["notes"][0].startswith("This file is 1073741824 bytes"), shown["notes"])
        self.assertEqual(len(clicks), 1)
        self.assertLess(took, 60)
        self.assertLess(slowest, 2.0)
        self.assertLess(peak, 1024 * 1024, "the renderer's memory grew to %d MiB" % (peak // 1024))


def answer_times(tab: Tab, timeout: float) -> float:
    """Waits until |tab| shows what it read; the longest it took to answer
    a question meanwhile, in seconds."""
    deadline = time.monotonic() + timeout
    slowest = 0.0
    while True:
        asked = time.monotonic()
        state = tab.evaluate("document.body.dataset.state", timeout)
        slowest = max(slowest, time.monotonic() - asked)
        if state == "shown":
            return slowest
        if time.monotonic() > deadline:
            raise AssertionError("nothing shown after %d s" % timeout)
        time.sleep(0.05)


def lf(text: str) -> str:
    return text.replace("\r\n", "\n")


def wrapped(width: int, break_words: bool, flowed: bool = False):
    """A mail client's wrap of each line at |width| columns: at blanks, and
    in a word longer than the line if |break_words|; |flowed| keeps the
    blank at the end of a line broken there (format=flowed)."""
    def change(text: str) -> bytes:
        out = []
        for line in lf(text).split("\n")[:-1]:
            out += textwrap.wrap(line, width, break_long_words=break_words, break_on_hyphens=False,
                                 drop_whitespace=not flowed) or [""]
        return "\n".join(out).encode("latin-1") + b"\n"
    return change


def quoted(levels: int):
    return lambda text: "".join("> " * levels + line + "\n"
                                for line in lf(text).split("\n")[:-1]).encode("latin-1")


def in_ticket(text: str) -> bytes:
    return ("Ticket #4711 - Setup does not finish\nFrom: Anna Berg\nPriority: normal\n\nLog:\n"
            + lf(text) + "\n--\nAnna Berg, Support").encode("latin-1")


# How logs arrive, made from a real one, and the words of the note that says
# what the page undid.
ARRIVING_FORMS = [
    ("quoted once", quoted(1), ["quoted e-mail text"]),
    ("quoted twice", quoted(2), ["quoted e-mail text"]),
    ("a tab after the time", lambda t: re.sub(r"(?m)^(\S+)   ", "\\1\t", t).encode("latin-1"),
     ["blanks after the time changed"]),
    ("one blank after the time", lambda t: re.sub(r"(?m)^(\S+)   ", "\\1 ", t).encode("latin-1"),
     ["blanks after the time changed"]),
    ("wrapped at 72", wrapped(72, True), ["lines re-wrapped"]),
    ("wrapped at 78", wrapped(78, True), ["lines re-wrapped"]),
    ("wrapped at 72 at blanks only", wrapped(72, False), ["lines re-wrapped"]),
    ("wrapped at 72, flowed", wrapped(72, True, flowed=True), ["lines re-wrapped"]),
    ("quoted and wrapped at 76", lambda t: quoted(1)(wrapped(74, True)(t).decode("latin-1")),
     ["quoted e-mail text", "lines re-wrapped"]),
    ("trailing blanks", lambda t: t.replace("\r\n", "  \r\n").encode("latin-1"), []),
    ("LF", lambda t: lf(t).encode("latin-1"), []),
    ("CR CR LF", lambda t: t.replace("\r\n", "\r\r\n").encode("latin-1"), []),
    ("in a ticket", in_ticket, []),
    ("zeros after it", lambda t: t.encode("latin-1") + b"\0" * 512, ["512 zero bytes"]),
]


def screenshot(page: str, log: str, png: str):
    browser = Browser()
    try:
        tab = Tab(browser, "file://" + os.path.abspath(page), width=1100, height=2300)
        tab.open_file(log)
        tab.wait_for("document.body.dataset.state === 'shown'", timeout=120)
        tab.screenshot(png)
    finally:
        browser.close()


if __name__ == "__main__":
    ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
    if sys.argv[1:2] == ["--screenshot"]:
        screenshot(*sys.argv[2:5])
        sys.exit(0)
    TEMPLATE = os.path.join(ROOT, "logpage", "log-page-template.html")
    with open(os.path.join(ROOT, "docs", "log.md"), encoding="utf-8") as manual:
        LOG_REFERENCE = reference(manual.read())
    PAGE = os.path.abspath(sys.argv.pop(1))
    LOGS = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.join(HERE, "logs")
    skips.main()
