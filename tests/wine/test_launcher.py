"""The real SetupZRT.exe under Wine, one table row per launch situation.

Each row sets a registry state, a setup medium, a temporary directory and what
the test installer will do, runs the launcher once, and checks the whole run:
the log line by line and its byte format, the exit code, the staging folder and
its copies, where the installer and the notifier ran from, and that no window
was shown (a WH_CALLWNDPROC hook inside the launcher notes every attempt to
show one, and polling every 2 ms lists the visible windows of the run's
processes) or left behind.

Run through CTest (wine_tests.cmake), which makes the prefix first; by hand, from the project root:
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/wine \\
      /usr/bin/python3 -m unittest test_launcher.Foundation.test_first_installation_with_arguments

The plain decisions, the installer's endings and the notifier's folders are
SetupZRT-selftest.exe's cases (test_selftest.py); the rows here add what
only this harness sees (windows, the heap pass) to launches of the same kind.
"""

import os
import re
import unittest
from dataclasses import KW_ONLY, dataclass
from typing import Callable, Dict, List, Optional, Tuple

from winetest import (CURRENT_VERSION, LOG_LINE, LOG_NAME, ON_DEVICE_CODE, PRODUCT_INI,
                      SEND_LIMIT_SECONDS, Case, Installer, Launch, Medium, Run, as_logged,
                      case_name, same_path, suite_wine, test_main)

P = "InitInstance: "
START = [P + "start"]
END = [P + "end"]
NO_KEY = [P + "registry key is not opened, error = 2",
          P + "registry value is not found, error = 6",
          P + "registry value KestraneProductCode not found, error = 6",
          P + "installed version is ZRT R10, do upgrade"]
NOTIFIER_FAILED = [P + "ZrtNotifier.exe ends unexpectedly"]
INSTALLER_FAILED = [P + "ZRTinstall.exe ends unexpectedly"]

# The product key as the on-device edition's installer leaves it.
ON_DEVICE = {"BuildVersion": CURRENT_VERSION, "KestraneProductCode": ON_DEVICE_CODE}

# The installer on the medium and in the staging folder.
INSTALLER = "data\\ZRTinstall.exe"

# The shell's reason, one line: a non-empty text without surrounding blanks.
SHELL_ERROR = re.compile(r"InitInstance: ShellExecuteEx error=(\S(?:.*\S)?)")

# A program that CreateProcessW did not start. Windows documents no code for
# it, and Wine's differ between versions (a path over MAX_PATH that exists:
# 2 in Wine 8, 123 in Wine 10), so any code but 0 is right.
CREATE_PROCESS_FAILED = re.compile(r"InitInstance: CreateProcess failed, error=[1-9][0-9]*")

# A staging folder as GetTempFileNameW names it: prefix, hex number, ".tmp".
STAGING_NAME = re.compile(r"KES[0-9A-Fa-f]{1,4}\.tmp")


def on_device_lines(value_line: str, version: str, parser: str,
                    verdict: List[str]) -> List[str]:
    """The check's lines for the on-device code with the BuildVersion text
    |version|: |value_line| is how its read was logged, |parser| what the
    parser said of it, |verdict| the decision."""
    return [value_line,
            P + "registry value KestraneProductCode = " + ON_DEVICE_CODE,
            P + "installed version is ZRT OnDevice, now check version",
            P + "installed version = " + version,
            P + 'current version = "%s"' % CURRENT_VERSION,
            parser] + verdict


def on_device_check(version: str, found: str, verdict: List[str]) -> List[str]:
    """The check's lines for the on-device code with BuildVersion |version|,
    which the parser reads as |found|."""
    return on_device_lines(P + "registry value = " + version, version,
                           'ConvertStringToVersion: version "%s" is found.' % found, verdict)


EQUAL = on_device_check(CURRENT_VERSION, CURRENT_VERSION, [
    P + "installed product = " + ON_DEVICE_CODE,
    P + "current product = " + ON_DEVICE_CODE,
    P + "installed version is equal, do nothing"])


class Expect:
    """Builds a run's expected log from what only the run knows: the staging
    folder's name, the product folder and the system's version."""

    def __init__(self, staging: Optional[str], product: str, version: dict,
                 messages: List[str], exit_code: int = 0, prefix: str = ""):
        self.s = as_logged(prefix + (staging or "<no staging folder>"))
        # The current directory as the system gives it back: with the
        # temporary directory's prefix, or made a plain drive path.
        self.cwd = self.s
        if prefix and P + "GetCurrentDirectory() returned folder=" + as_logged(staging) in messages:
            self.cwd = as_logged(staging)
        self.product = product
        self.version = version
        self.messages = messages
        self.exit_code = exit_code

    def shell_error(self) -> str:
        """The line that gives the shell's reason. Its text is the system's
        (ShellError checks what it says); here it must be there, once, as one
        line of a non-empty text without surrounding blanks."""
        found = [m for m in self.messages if SHELL_ERROR.fullmatch(m)]
        return found[0] if len(found) == 1 else P + "ShellExecuteEx error=<one system text>"

    def create_process_failed(self) -> str:
        """The line of a notifier start that failed: there, once, with a
        code other than 0."""
        found = [m for m in self.messages if CREATE_PROCESS_FAILED.fullmatch(m)]
        return found[0] if len(found) == 1 else P + "CreateProcess failed, error=<not 0>"

    def held_wait(self, error: int, ended: str, least_ms: int, most_ms: int) -> List[str]:
        """The wait for a staged installer that another program holds: found
        held with |error|, then the line |ended| (a format with one %u, the
        time waited), which the log's own line gives, from |least_ms| to
        |most_ms|."""
        pattern = re.compile(re.escape(ended).replace("%u", r"(\d+)"))
        found = [m for m in self.messages if pattern.fullmatch(m)]
        if len(found) == 1 and least_ms <= int(pattern.fullmatch(found[0]).group(1)) <= most_ms:
            ended_line = found[0]
        else:
            ended_line = ended.replace("%u", "<%d to %d>" % (least_ms, most_ms))
        return [P + "another program holds ZRTinstall.exe, error=%d; waiting up to 30 s." % error,
                ended_line]

    def staging(self, failed: Optional[Dict[str, int]] = None,
                data_folder_error: Optional[int] = None) -> List[str]:
        """|failed| gives the copies that fail (staged name: error code),
        |data_folder_error| the code the Data folder's creation fails with."""
        s = self.s
        failed = failed or {}

        def copy(name: str) -> List[str]:
            path = "%s\\%s" % (s, name)
            if name in failed:
                return [P + "CopyFile() has failed, error=%d." % failed[name],
                        P + 'file not copied = "%s".' % path]
            return [P + 'create file = "%s".' % path]
        return ([P + 'GetTempFileName() = "%s".' % s,
                 P + 'create temp folder = "%s".' % s]
                + copy("autorun.inf") + copy(PRODUCT_INI) + copy("SetupZRT.exe")
                + ([P + 'create Data folder = "%s\\data".' % s] if data_folder_error is None
                   else [P + "CreateDirectory() has failed, error=%d." % data_folder_error])
                + copy(INSTALLER) + [
                P + "Installing ZRTinstall.exe",
                P + "Windows BuildNumber=%d" % self.version["build"],
                P + "Windows MajorVersion=%d" % self.version["major"],
                P + "Windows MinorVersion=%d" % self.version["minor"],
                P + "Windows PlatformId=%d" % self.version["platform_id"],
                P + "GetCurrentDirectory() returned folder=" + self.cwd])

    def installer_ended(self) -> List[str]:
        return [P + "ZRTinstall.exe returned successfully",
                P + "ZRTinstall.exe exit code = %d" % self.exit_code]

    def notifier_path(self) -> List[str]:
        directory = self.product
        units = len(directory.encode("utf-16-le")) // 2
        return [P + "registry value SetupDirectory = " + as_logged(directory),
                P + "path length=%d" % units,
                P + "path: " + as_logged(directory),
                P + "process name length=16",
                P + "path/process: " + as_logged(directory + "\\ZrtNotifier.exe")]

    def notifier(self) -> List[str]:
        return self.notifier_path() + [
            P + "application ZrtNotifier.exe has been launched"]

    def installation(self, failed: Optional[Dict[str, int]] = None) -> List[str]:
        """Staging, installer and notifier of a run that goes through."""
        return self.staging(failed) + self.installer_ended() + self.notifier()


def first_installation(x: Expect) -> List[str]:
    """The log of a run that finds no product key and installs."""
    return START + NO_KEY + x.installation() + END


@dataclass
class Row(Launch):
    """One launch situation and what it must leave."""
    name: str
    # The log's messages, by default a first installation's; None: the
    # launcher writes no log, so the log file stays as |temp_files| had it (or
    # absent) and no other appears anywhere.
    expected: Optional[Callable[[Expect], List[str]]] = first_installation
    _: KW_ONLY
    not_staged: Tuple[str, ...] = ()         # medium files whose copy fails
    notifier_in_product: bool = True         # the product folder holds the notifier
    decoys: Tuple[str, ...] = ()             # notifier copies that must not start
    stages: bool = True                      # a staging folder is made
    starts_installer: bool = True            # if staged: false for a start that fails
    starts_notifier: bool = True
    box_text: str = "File not found."        # what the shell's error box says

    def for_run(self) -> "Row":
        """The row as its case runs it. The tables are made before the
        launcher is built (CTest lists the cases first), so a row sized from
        the built files works its sizes out here."""
        return self


def start_row(case: Case, row: Row) -> Tuple[Run, str]:
    """Puts the notifiers of |row| in place and runs it in |case|; the run
    and the product folder."""
    product = row.installer.setup_directory or case.product_dir
    if row.installer.setup_directory is not None:
        case.claim(row.installer.setup_directory.rstrip("\\"))
    if row.notifier_in_product:
        case.place_notifier(product.rstrip("\\") + "\\ZrtNotifier.exe")
    for decoy in row.decoys:
        case.claim(decoy)
        case.place_notifier(decoy)
    return case.run(row), product


def run_row(test: unittest.TestCase, row: Row) -> Tuple[Run, Case]:
    """Runs |row| and makes every check that applies to any run."""
    row = row.for_run()
    case = Case(suite_wine(), case_name(test))
    try:
        run, product = start_row(case, row)
        check_run(test, row, case, run, product)
        return run, case
    finally:
        case.cleanup()


def staging_folder(test: unittest.TestCase, row: Row, run: Run) -> Optional[str]:
    """The staging folder: the one entry beside the log in the temporary
    directory, named as GetTempFileNameW names a file."""
    others = [name for name in run.temp_entries if name != LOG_NAME]
    if not row.stages:
        test.assertEqual(others, [], "a run that installs nothing leaves only its log")
        return None
    test.assertEqual(len(others), 1, "one staging folder beside the log: %r" % run.temp_entries)
    test.assertRegex(others[0], STAGING_NAME.pattern + "$")
    return run.temp + "\\" + others[0]


def check_run(test: unittest.TestCase, row: Row, case: Case, run: Run, product: str):
    result = run.result
    if row.installer.sends is not None:
        check_sent(test, row, run)  # says why a run that hung did not end
    test.assertFalse(result["timed_out"], "the run did not end within its time limit: %s" % (
        "the launcher itself did not end" if result["launcher_ms"] < 0 else
        "the launcher ended after %d ms, a program in its job did not" % result["launcher_ms"]))
    test.assertEqual(result["exit_code"], 0)
    if row.expected is None:
        check_no_log(test, row, case, run)
        staging = staging_folder(test, row, run)
    else:
        staging = check_log(test, row, run, product)

    test.assertEqual(run.medium_entries, case.medium_built, "the medium was changed")
    for name, content in row.temp_links.items():
        with open(case.wine.unix(case.linked_file(name)), "rb") as linked:
            test.assertEqual(linked.read(), content, "the file behind " + name + " was changed")
        test.assertEqual(os.stat(case.wine.unix(case.linked_file(name))).st_nlink, 1,
                         "the second name in the temporary directory is still there")
    for name in row.temp_foreign:
        test.assertEqual(os.stat(case.wine.unix(run.temp + "\\" + name)).st_uid, os.geteuid(),
                         name + " is still the other account's file")
    check_windows(test, row, run)
    if row.error_box:
        check_box(test, row, run)
    if staging is not None:
        check_staging(test, row, case, staging)
    check_installer(test, row, run, staging)
    check_notifier(test, row, run, staging, product)


def check_log(test: unittest.TestCase, row: Row, run: Run, product: str) -> Optional[str]:
    """The log is in the temporary directory, in its format, with the
    messages the row expects; returns the staging folder they name."""
    test.assertIn(LOG_NAME, run.temp_entries, "the log is in the temporary directory")
    check_log_format(test, run)
    # The log is made with the launcher's private list (see check_staging for
    # how Wine maps it): others may not read it.
    mode = os.stat(os.path.join(suite_wine().unix(run.temp), LOG_NAME)).st_mode
    test.assertEqual(mode & 0o007, 0, "others may use the log: %o" % mode)
    staging = staging_folder(test, row, run)
    expect = Expect(staging, product, run.result["version"], run.messages,
                    row.installer.exit_code, row.temp_prefix)
    test.assertEqual("\n".join(run.messages), "\n".join(row.expected(expect)))
    return staging


def check_sent(test: unittest.TestCase, row: Row, run: Run):
    """The installer's message was answered while the launcher waited: its
    broadcast returned, or the launcher's own window gave a log-off's query
    the default answer (TRUE: the session may end), or a menu command sent
    by the installer its default answer (0) at once, opening no dialog."""
    test.assertTrue(run.sent, "the installer sent nothing")
    if row.installer.sends == "broadcast":
        test.assertEqual(len(run.sent), 2, "the installer's SendMessage to HWND_BROADCAST "
                         "never returned: a window did not answer")
        return
    sent = run.sent[0]
    test.assertEqual(sent["window_pid"], run.result["launcher_pid"],
                     "no window of the launcher's class was found")
    message = {"launcher_window": ("WM_QUERYENDSESSION", 1),
               "launcher_command": ("WM_COMMAND for Help > About", 0),
               "launcher_close": ("WM_CLOSE", 0),
               "launcher_sysclose": ("WM_SYSCOMMAND with SC_CLOSE", 0)}
    name, default = message[row.installer.sends]
    test.assertTrue(sent["answered"], "the launcher's window did not answer %s within %d s"
                    % (name, SEND_LIMIT_SECONDS))
    test.assertEqual(sent["answer"], default, name + " did not get the default answer")
    test.assertTrue(sent["alive"], "the launcher's window was destroyed by " + name)


def check_no_log(test: unittest.TestCase, row: Row, case: Case, run: Run):
    """The log file is as it was before the run, and the run wrote no file
    of the log's name, or a part of it, anywhere on drive C:."""
    test.assertEqual(run.log, row.temp_files.get(LOG_NAME), "the launcher wrote a log")
    drive = os.path.join(case.wine.prefix, "drive_c")
    since = run.started_at.timestamp()
    written = [os.path.join(folder, name) for folder, _, names in os.walk(drive)
               for name in names if "kestrane" in name.lower()
               and os.stat(os.path.join(folder, name)).st_mtime >= since]
    test.assertEqual(written, [], "a log was written elsewhere")


def check_log_format(test: unittest.TestCase, run: Run):
    """Every byte of the log belongs to a line "HH:MM:SS.mmm   message\\r\\n"
    whose time lies within the run, on the local clock."""
    log = run.log
    position = 0
    for match in LOG_LINE.finditer(log):
        test.assertEqual(match.start(), position,
                         "not a log line: %r" % log[position:match.start() + 80])
        position = match.end()
        if run.started_at.date() == run.ended_at.date():  # no midnight within the run
            hour, minute, second, millisecond = (int(group) for group in match.groups()[:4])
            stamp = run.started_at.replace(hour=hour, minute=minute, second=second,
                                           microsecond=millisecond * 1000)
            test.assertGreaterEqual((stamp - run.started_at).total_seconds(), -1.0, match.group(0))
            test.assertLessEqual((stamp - run.ended_at).total_seconds(), 1.0, match.group(0))
    test.assertEqual(position, len(log), "the log ends inside a line: %r" % log[position:])


def check_windows(test: unittest.TestCase, row: Row, run: Run):
    """Nothing is shown but, where the row expects it, the shell's error box;
    no visible window is left once the run is over."""
    result = run.result
    if row.invisible_station:
        check_unseen_windows(test, row, run)
        return
    test.assertTrue(result["show_hook"], "the window hook could not be installed")
    # The hook did watch the launcher: it saw the hidden main window made.
    test.assertIn(("WM_CREATE", "LAUNCHET", "Launchet"),
                  [(w["how"], w["class"], w["title"]) for w in run.watched_by_launcher()])

    shown = [w for w in run.watched_by_launcher() if w["how"] != "WM_CREATE"]
    visible = [w for w in result["windows"] if w["ever_visible"]]
    if row.error_box:
        test.assertEqual({(w["class"], w["title"]) for w in shown if w["top_level"]},
                         {("#32770", "Error")})
        test.assertEqual([(w["class"], w["title"]) for w in visible], [("#32770", "Error")])
    else:
        test.assertEqual(shown, [], "the launcher tried to show a window")
        test.assertEqual(visible, [], "a window of the run was visible")
    test.assertEqual(result["visible_after"], [], "a window was left on screen")


def check_unseen_windows(test: unittest.TestCase, row: Row, run: Run):
    """On a window station that is not visible the hook does not reach the
    launcher; polling lists that desktop's windows. No box was made there,
    which no one could have closed, and the programs the launcher started
    ran there too."""
    result = run.result
    test.assertTrue(result["desktop"], "the launcher was not started on a desktop of its own")
    test.assertEqual([w for w in result["windows"] if w["class"] == "#32770"], [],
                     "a box was made where no one can see it")
    for record in run.installer + run.notifier:
        test.assertFalse(record["station_visible"], "%s ran on a visible window station"
                         % record["program"])


def check_box(test: unittest.TestCase, row: Row, run: Run):
    """The shell's box said what the row expects (the file is not found),
    had no owner, and went away when its OK button was clicked."""
    box = run.box
    test.assertIsNotNone(box, "close_box.exe left no account")
    test.assertTrue(box["found"], "no box appeared")
    test.assertEqual(box["pid"], run.result["launcher_pid"], "the box is the launcher's")
    test.assertEqual(box["owner"], 0, "the shell got no owner window")
    test.assertEqual(box["title"], "Error")
    texts = [c["text"].strip() for c in box["controls"] if c["class"] == "Static"]
    test.assertIn(row.box_text, texts)
    test.assertIn(("Button", "OK", 1), [(c["class"], c["text"], c["id"]) for c in box["controls"]])
    if row.box_posts is not None:
        test.assertTrue(box["posted_about"], "close_box.exe could not post to the launcher")
    test.assertTrue(box["closed"], "the box stayed after OK was clicked")
    test.assertEqual(run.result["close_box_exit"], 0)


def check_staging(test: unittest.TestCase, row: Row, case: Case, staging: str):
    """The staging folder holds a whole copy of each setup file the medium
    has, and nothing of a file whose copy failed. Only the account that runs
    the launcher (with SYSTEM and the Administrators) may use it: Wine keeps
    no access list but maps the one given onto the folder's Unix permissions,
    which then grant others nothing (a folder made with default security is
    755). Wine does not map inherited entries, so the data folder is 755, but
    others cannot reach it."""
    unix = case.wine.unix(staging)
    mode = os.stat(unix).st_mode
    test.assertEqual(mode & 0o007, 0, "others may use the staging folder: %o" % mode)
    copies = [("autorun.inf", row.medium.autorun), (PRODUCT_INI, row.medium.ini),
              ("SetupZRT.exe", row.medium.launcher),
              (INSTALLER, row.medium.installer)]
    for relative, on_medium in copies:
        path = unix + "/" + relative.replace("\\", "/")
        if on_medium and relative not in row.not_staged:
            with open(path, "rb") as copy:
                test.assertEqual(copy.read(), case.medium_file(relative), relative)
        else:
            test.assertFalse(os.path.exists(path), relative + " must not be staged")


def check_installer(test: unittest.TestCase, row: Row, run: Run, staging: Optional[str]):
    """The installer ran once, from the staging folder, not from the medium."""
    if (staging is None or not row.medium.installer
            or INSTALLER in row.not_staged or not row.starts_installer):
        test.assertEqual(run.installer, [], "the installer must not run")
        return
    test.assertEqual(len(run.installer), 1, "the installer runs exactly once")
    record = run.installer[0]
    installer = staging + "\\Data\\ZRTinstall.exe"
    test.assertTrue(same_path(record["module"], installer), record)
    test.assertTrue(same_path(record["cwd"], staging), record)
    program, arguments = split_command_line(record["command_line"])
    test.assertTrue(same_path(program, installer), record)
    test.assertEqual(arguments, "", "the installer gets no arguments")


def split_command_line(command_line: str) -> Tuple[str, str]:
    """The program a command line names (quoted or up to the first blank) and
    the rest, stripped."""
    if command_line.startswith('"'):
        end = command_line.find('"', 1)
        return command_line[1:end], command_line[end + 1:].strip()
    program, _, rest = command_line.partition(" ")
    return program, rest.strip()


def check_notifier(test: unittest.TestCase, row: Row, run: Run, staging: Optional[str],
                   product: str):
    """Exactly the recorded product's notifier started, by its quoted path, in
    the staging folder the launcher made its current directory."""
    if not row.starts_notifier:
        test.assertEqual(run.notifier, [], "no notifier may start")
        return
    path = product + "\\ZrtNotifier.exe"
    test.assertEqual(len(run.notifier), 1, "one notifier start: %r" % run.notifier)
    record = run.notifier[0]
    test.assertTrue(same_path(record["module"], path), record)
    test.assertEqual(record["command_line"], '"%s"' % path)
    test.assertTrue(same_path(record["cwd"], staging), record)


def table(cls, rows: List[Row]):
    """Adds one test method per row to |cls|."""
    for row in rows:
        def test(self, row=row):
            run_row(self, row)
        test.__doc__ = row.name.replace("_", " ")
        setattr(cls, "test_" + row.name, test)


class Foundation(unittest.TestCase):
    """The installed-product check against the real registry, and the log's
    format."""


table(Foundation, [
    Row("current_product_with_arguments", lambda x: START + EQUAL + END, registry32=ON_DEVICE,
        arguments=("/S", "/v\"REBOOT=0\"", "--help", "C:\\other medium"),
        stages=False, starts_notifier=False),
    # A 32-bit program reads the 32-bit view: values in the 64-bit view alone
    # are another program's and mean "not installed".
    Row("current_product_in_64bit_view_only", registry64=ON_DEVICE),
    # Arguments change nothing and are not handed on to the installer.
    Row("first_installation_with_arguments", arguments=("/quiet",)),
])


class NonAsciiTemp(unittest.TestCase):
    """A product folder outside the narrow character set: the log turns what
    it cannot hold into '?' and keeps the rest."""


table(NonAsciiTemp, [
    Row("cyrillic_and_cjk_product_folder",
        installer=Installer(setup_directory="C:\\Программы\\产品 ZRT")),
])


MEDIUM_WITHOUT_INSTALLER = Row(
    "medium_without_installer",
    lambda x: (START + NO_KEY + x.staging({INSTALLER: 2}) + [x.shell_error()]
               + INSTALLER_FAILED),
    medium=Medium(installer=False), starts_notifier=False, error_box=True)


class EndToEnd(unittest.TestCase):
    """Whole launches from the medium: install, skip, upgrade and the failures
    the launcher must report."""


table(EndToEnd, [
    Row("installer_exits_with_5", installer=Installer(exit_code=5)),
    Row("installer_exits_with_1603", installer=Installer(exit_code=1603)),
    # "\ZrtNotifier.exe" would be the root of the current drive.
    Row("installer_without_setup_directory",
        lambda x: START + NO_KEY + x.staging() + x.installer_ended()
        + [P + "registry value SetupDirectory not found, error = 2"] + NOTIFIER_FAILED,
        installer=Installer(writes_setup_directory=False), decoys=("C:\\ZrtNotifier.exe",),
        starts_notifier=False),
    Row("notifier_missing",
        lambda x: START + NO_KEY + x.staging() + x.installer_ended() + x.notifier_path()
        + [x.create_process_failed()] + NOTIFIER_FAILED,
        notifier_in_product=False, starts_notifier=False),
])


class MessagesWhileWaiting(unittest.TestCase):
    """An installer that sends to the launcher's window while the launcher
    waits for it. A plain SendMessage to HWND_BROADCAST returns only when
    every top-level window's thread has answered, the launcher's hidden one
    included; the launcher must answer, and the run go through. A command of
    the window's menu sent by another program opens nothing."""


table(MessagesWhileWaiting, [
    Row("installer_broadcasts", installer=Installer(sends="broadcast")),
    Row("installer_asks_the_launchers_window", installer=Installer(sends="launcher_window")),
    # Help > About from another program: no About box in the middle of a
    # setup that shows nothing, and the installer's end is not missed.
    Row("installer_sends_a_command", installer=Installer(sends="launcher_command")),
    # A broadcast that comes a second after the start, when the launcher
    # waits for the installer, not while the shell starts it.
    Row("installer_broadcasts_once_the_wait_has_begun",
        installer=Installer(sends="broadcast", send_delay_ms=1000)),
    # Another program closes the window, or asks it to close as its window
    # menu's Close does: it stays until the launch sequence ends it.
    Row("installer_closes_the_launchers_window", installer=Installer(sends="launcher_close")),
    Row("installer_closes_the_window_as_its_menu_does",
        installer=Installer(sends="launcher_sysclose")),
])


class CommandWhileTheBoxIsUp(unittest.TestCase):
    """Help > About posted to the launcher's window while the shell's error
    box runs its modal loop, which dispatches posted messages too: no About
    box opens, and the click posted after it closes the error box."""


table(CommandWhileTheBoxIsUp, [
    Row("about_posted_into_the_error_box", MEDIUM_WITHOUT_INSTALLER.expected,
        medium=Medium(installer=False), starts_notifier=False, error_box=True,
        box_posts="about"),
])


class UnseenWindowStation(unittest.TestCase):
    """The launcher on a desktop of a window station of its own that is not
    visible, as a deployment tool's run as SYSTEM in session 0 is: no error
    box that no one could close, and every run ends with its log whole."""


table(UnseenWindowStation, [
    # Within seconds: no box waits for a click.
    Row("no_installer_on_the_medium", MEDIUM_WITHOUT_INSTALLER.expected,
        medium=Medium(installer=False), starts_notifier=False, invisible_station=True),
    Row("first_installation", invisible_station=True),
])


class StagedInstallerFree(unittest.TestCase):
    """The launcher holds no handle on the staged installer once it starts
    it (its look before the start is closed again): an installer that opens
    its own file with no sharing, to read its payload, can."""


table(StagedInstallerFree, [
    Row("launcher_holds_no_handle_on_it", installer=Installer(checks_own_file=True)),
])


class TemporaryPathForms(unittest.TestCase):
    """A temporary directory given as a device path ("\\\\.\\C:\\...") or a
    literal one ("\\\\?\\C:\\..."), as CreateDirectoryW takes them: the run
    stages, installs and logs as from the drive path."""


table(TemporaryPathForms, [
    Row("device_path", temp_prefix="\\\\.\\"),
    Row("literal_path", temp_prefix="\\\\?\\"),
])


class ShellError(unittest.TestCase):
    """The reason the log gives when the shell cannot start the installer."""

    # Wine's ShellExecuteExW leaves GetLastError() at 0 once its own error box
    # has been closed (hInstApp still says SE_ERR_FNF); the log must still
    # give the reason the box gave, not the text of code 0.
    def setUp(self):
        self.run_result, _ = run_row(self, MEDIUM_WITHOUT_INSTALLER)

    def test_reason_is_the_one_the_box_gave(self):
        run = self.run_result
        box_text = [c["text"].strip() for c in run.box["controls"]
                    if c["class"] == "Static" and c["text"].strip()]
        line = [m for m in run.messages if SHELL_ERROR.fullmatch(m)]
        self.assertEqual(line, [P + "ShellExecuteEx error=" + box_text[0]])


if __name__ == "__main__":
    test_main(__name__)
