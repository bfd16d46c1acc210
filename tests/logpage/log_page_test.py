"""SetupZRT-log.html in headless Chromium, given real logs.

The logs are the ones the launcher wrote under Wine in the suite's own runs
(winetest.py keeps each case's log as <wine work dir>/logs/<case>.log; CTest
runs those cases first). Only what the launcher cannot write is made here: a
cut log, a log of an older launcher, a file that is no log, 10 MB of garbage.
Each log is opened through the page's file input, as a user does.

  log_page_test.py PAGE WINE_LOGS_DIR
  log_page_test.py --screenshot PAGE LOG PNG   (the picture in docs/log.md)
"""

import os
import random
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "docs"))

from browser import Browser, Tab  # noqa: E402
from log_reference_test import source_messages  # noqa: E402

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
    notes: Array.from(document.querySelectorAll("#notes li"), text),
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
]


def sample(message_format: str) -> str:
    """A line the launcher could write with |message_format|."""
    return (message_format.replace("%s", "C:\\Temp\\KES1A2B.tmp").replace("%d", "2")
            .replace("%u", "4096"))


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

    def show(self, path: str) -> dict:
        tab = Tab(self.browser, "file://" + PAGE)
        try:
            tab.open_file(path)
            # A limit for a page that hangs, far above the second or so a log takes.
            tab.wait_for("document.body.dataset.state === 'shown'", timeout=120)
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
        for path in (text, garbage):
            with self.subTest(os.path.basename(path)):
                shown = self.show(path)
                self.assertEqual(shown["verdict"], "This is not a launcher log: no line of it "
                                                   "has the launcher's time stamp and message.")
                self.assertEqual(shown["rows"], [])

    def test_every_line_the_launcher_can_write_is_explained(self):
        formats = sorted(source_messages(ROOT))
        log = "".join("10:00:00.%03d   %s\r\n" % (i % 1000, sample(f)) for i, f in enumerate(formats))
        shown = self.show(self.made("every-line.log", log.encode("latin-1")))
        self.assertEqual([row["format"] for row in shown["rows"]], formats)
        self.assertEqual([row for row in shown["rows"] if not row["meaning"].strip()], [])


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
    PAGE = os.path.abspath(sys.argv.pop(1))
    LOGS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
