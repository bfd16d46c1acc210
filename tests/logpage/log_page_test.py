"""SetupZRT-log.html in headless Chromium, given real logs.

The logs are the ones the launcher wrote under Wine in the suite's own runs
(winetest.py keeps each case's log as <wine work dir>/logs/<case>.log; CTest
runs those cases first). What the launcher cannot be made to write there is
made here, from those logs, as customers and broken machines send them: cut,
pasted together, saved again in another encoding, stopped at a line the suite
does not reach, from an older launcher, no log at all, 10 MB of garbage. Each
log is opened through the page's file input, as a user does, unless dropped.

  log_page_test.py PAGE WINE_LOGS_DIR
  log_page_test.py --screenshot PAGE LOG PNG   (the picture in docs/log.md)
"""

import os
import random
import re
import sys
import tempfile
import unittest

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
        for path in (text, garbage):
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
                self.assertEqual(shown["verdictKind"], "bad")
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
        """Read whole: 500 runs and the last one complete, not cut. Beyond
        what the page reads (64 MiB) it says that only a part was read."""
        first = self.real_text(FIRST_INSTALLATION)
        many = self.made_text("many-runs.log", self.real_text(EXIT_1603) * 500 + first)
        self.assertGreater(os.path.getsize(many), 1024 * 1024)
        shown = self.show(many)
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual([note for note in shown["notes"] if "runs" not in note], [])
        self.assertEqual(len(shown["runs"]), 501)
        filler = ("x" * 999 + "\r\n") * (64 * 1024 * 1024 // 1001 + 1000)
        huge = self.made_text("huge.log", first + filler)
        shown = self.show(huge)
        self.assertEqual(shown["verdict"], INSTALLED)
        self.assertEqual(shown["notes"], [
            "Only the first 67108864 bytes of this file's %d were read (a launcher log is a few "
            "kilobytes): what follows is about that part alone." % os.path.getsize(huge),
            "%d line(s) of the file are not log lines." % ((64 * 1024 * 1024 - len(first)) // 1001)])
        os.remove(huge)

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
            self.assertEqual(tab.evaluate("document.getElementById('verdict').getAttribute('role')"),
                             "status")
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
    skips.main()
