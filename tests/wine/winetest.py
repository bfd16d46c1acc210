"""Harness that runs the real SetupZRT.exe under Wine.

One Wine prefix serves a whole suite run (CTest creates it in a setup test and
runs the cases one at a time on it). Each case gets a scratch folder
C:\\cases\\<name> in the prefix with its own setup medium, temporary directory,
control files and records; the product key is reset to the case's registry
state by run_case.exe right before the launcher starts.

Paths are Windows paths unless a name says unix. Wine's output always goes to
files: its background services inherit the output handles of the command that
started them, so a pipe would never see its end.

Command line (used by CTest):
  winetest.py setup   make a fresh prefix
  winetest.py stop    end the prefix's Wine processes
"""

import datetime
import json
import ntpath
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

import skips
from product_names import CURRENT_VERSION, LOG_NAME, ON_DEVICE_CODE, PRODUCT_INI
from wine_driver import TIME_SCALE, Wine

# How long one launcher run may take, the programs it starts included. A run
# takes well under a second natively; the limit only keeps a hung box from
# hanging CI.
RUN_LIMIT_SECONDS = 30 * TIME_SCALE

# How long the test installer waits for an answer from the launcher's window
# (Installer.sends), well within the run's limit.
SEND_LIMIT_SECONDS = 10 * TIME_SCALE

# WINETEST_HEAP_CHECK=1 runs the launcher and what it starts with Wine's heap
# checking: with the heap channel's traces on, Wine validates every heap
# block, its tail included, on each heap call (warn+heap alone checks no
# tails in Wine 8). A heap error in the launcher's process fails the case.
# "+pid" puts the process id in front of each message. Wine's own services
# keep "-all": checked, they would slow every run down many times.
HEAP_CHECK = os.environ.get("WINETEST_HEAP_CHECK") == "1"
HEAP_ERROR = re.compile(r"^([0-9a-f]{4,8}):[0-9a-f]{4,8}:(?:err|warn):heap:.*$", re.MULTILINE)
HEAP_TRACE = re.compile(rb"^[0-9a-f]{4,8}:[0-9a-f]{4,8}:trace:heap:.*\n", re.MULTILINE)

# The Unix user that owns the files of "another account": Wine shows a file
# of a user other than its own as owned by ANONYMOUS LOGON (S-1-5-7).
FOREIGN_UID = 65534

# One log entry: timestamp, three spaces, message, CR LF.
LOG_LINE = re.compile(rb"(\d\d):(\d\d):(\d\d)\.(\d{3})   ([^\r\n]*)\r\n")


def windows_dir() -> str:
    """The cross build tree with SetupZRT.exe and fixtures/."""
    return os.environ["WINETEST_WINDOWS_DIR"]


def work_dir() -> str:
    """Where the prefix and the Wine output files live."""
    return os.environ["WINETEST_WORK_DIR"]


def as_logged(text: str) -> str:
    """|text| as the log's narrow text shows it: what the runtime's default
    character set cannot hold becomes '?', one per UTF-16 unit. That set is
    the "C" locale's: the code points up to U+00FF, each written as the one
    byte of that value (so the log reads as Latin-1)."""
    out = []
    for char in text:
        if ord(char) < 0x100:
            out.append(char)
        else:
            out.append("?" * (2 if ord(char) > 0xFFFF else 1))
    return "".join(out)


def same_path(a: str, b: str) -> bool:
    """Windows paths name the same file (case, repeated separators and the
    "\\\\?\\" or "\\\\.\\" prefix of a drive path aside)."""
    def norm(path):
        path = re.sub(r"^\\\\[?.]\\(?=[A-Za-z]:)", "", path)
        return re.sub(r"\\+", r"\\", ntpath.normcase(path))
    return norm(a) == norm(b)


def suite_wine() -> Wine:
    return Wine(os.path.join(work_dir(), "prefix"))


# --- Drive letters besides C: (a CD-ROM drive for the setup medium) ---------

class DrivesWine(Wine):
    """A prefix whose drive letters may name other Unix folders, of a kind of
    drive that Windows programs see (GetDriveTypeW).

    Wine takes a letter's folder from the symbolic link dosdevices/x: and its
    kind from the value "x:" under HKLM\\Software\\Wine\\Drives ("cdrom",
    "floppy", "network", "hd"), in the 64-bit view: `wine reg` may be the
    32-bit reg.exe, whose view would put it elsewhere. Wine reads the kinds
    when its services start, so mapping a drive waits for the prefix to end:
    do it between runs."""

    def _link(self, letter: str) -> str:
        return os.path.join(self.prefix, "dosdevices", letter.lower() + ":")

    def _drive_kind(self, verb: str, letter: str, *data: str) -> int:
        """Runs reg.exe's |verb| on |letter|'s value of the drives key."""
        output = os.path.join(os.path.dirname(self.prefix), "drives.out")
        return self.reg([verb, r"HKLM\Software\Wine\Drives", "/v", letter.lower() + ":"] +
                        list(data) + ["/reg:64", "/f"], output, check=False)

    def map_drive(self, letter: str, unix_folder: str, kind: str = "cdrom"):
        """Maps |letter| ("d") to |unix_folder| as a drive of |kind|, in place
        of what it named before."""
        link = self._link(letter)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(unix_folder, link)
        if self._drive_kind("add", letter, "/d", kind) != 0:
            raise RuntimeError("cannot declare drive %s: a %s drive" % (letter, kind))
        self.wait()

    def unmap_drive(self, letter: str):
        """Removes |letter|'s link and kind, if there."""
        if os.path.lexists(self._link(letter)):
            os.remove(self._link(letter))
        self._drive_kind("delete", letter)
        self.wait()

    def unix(self, path: str) -> str:
        """The Unix path of a path on drive C: or on a mapped drive."""
        drive, rest = ntpath.splitdrive(path)
        if drive.upper() == "C:":
            return super().unix(path)
        parts = [part for part in rest.split("\\") if part]
        return os.path.join(os.path.realpath(self._link(drive[:1])), *parts)

# --- end of drive letters ----------------------------------------------------


# Registry value types, as RegSetValueExW takes them.
REG_SZ = 1
REG_EXPAND_SZ = 2
REG_BINARY = 3
REG_DWORD = 4
REG_MULTI_SZ = 7


@dataclass(frozen=True)
class RegValue:
    """A registry value written as it is: its type and its bytes, no
    terminator added."""
    kind: int
    data: bytes

    @staticmethod
    def text(kind: int, text: str) -> "RegValue":
        """|text| as UTF-16 bytes; a terminator only if |text| has one."""
        return RegValue(kind, text.encode("utf-16-le"))


@dataclass
class Medium:
    """Which setup files the medium holds. Without SetupZRT.exe the launcher
    is started from the medium as "Setup.exe". |padding| appends that many
    bytes to a file (by its medium name), as real installers carry their
    payload at the end."""
    autorun: bool = True
    ini: bool = True
    launcher: bool = True
    installer: bool = True
    padding: Dict[str, int] = field(default_factory=dict)

    @property
    def launcher_name(self) -> str:
        return "SetupZRT.exe" if self.launcher else "Setup.exe"


@dataclass
class Installer:
    """What the test installer does: the values it writes (None: not written),
    the notifier it installs into the product folder (None: none), the message
    it sends before it exits (None: none; "broadcast", "launcher_window" or
    "launcher_command", as ZRTinstall.exe's "send" key says) and its exit
    code."""
    build_version: Optional[str] = CURRENT_VERSION
    product_code: Optional[str] = ON_DEVICE_CODE
    setup_directory: Optional[str] = None  # None: the case's product folder
    writes_setup_directory: bool = True
    notifier_source: Optional[str] = None
    sends: Optional[str] = None
    send_delay_ms: int = 0        # waited before it sends
    checks_own_file: bool = False  # exits with 95 if the launcher has its file open
    exit_code: int = 0


@dataclass(kw_only=True)
class Launch:
    """How one launcher start is set up: the setup medium, what the test
    installer does, the product key's values, the temporary directory and
    what stands in it, and what other programs do during the run. Registry
    values are text (REG_SZ with its terminator) or RegValue."""
    medium: Medium = field(default_factory=Medium)
    installer: Installer = field(default_factory=Installer)
    registry32: Dict[str, object] = field(default_factory=dict)  # the 32-bit view
    registry64: Dict[str, object] = field(default_factory=dict)  # the 64-bit view
    arguments: tuple[str, ...] = ()          # the launcher's command line after its name
    temp: Optional[str] = None               # the temporary directory; None: the case's own
    medium_dir: Optional[str] = None         # the medium's folder; None: the case's own
    # Files put into the temporary directory before the run, as the
    # launcher's own: only their owner may use them (mode 600, which Wine
    # reads back as an access list for SYSTEM and the owner alone, the
    # private list the launcher gives its log).
    temp_files: Dict[str, bytes] = field(default_factory=dict)
    # Files put there that everyone may read (mode 644: an entry for
    # Everyone), as another program leaves them.
    temp_readable: Dict[str, bytes] = field(default_factory=dict)
    # One of |temp_files| that another process holds open for the run:
    # "writer:NAME" or "reader:NAME" (run_case.exe's hold_writer, hold_reader).
    hold: Optional[str] = None
    # A medium file that another process holds open without sharing for the
    # run, so that it cannot be read.
    hold_medium: Optional[str] = None
    # The temporary directory on a file system of that many bytes (a tmpfs
    # mounted for the case: root only), so that the disk fills up; and of
    # that many files and folders, the temporary directory itself counted.
    temp_bytes: Optional[int] = None
    temp_inodes: Optional[int] = None
    # For each name, a file of those bytes outside the temporary directory
    # (Case.linked_file(name)) with a second name (a Unix hard link) in it.
    temp_links: Dict[str, bytes] = field(default_factory=dict)
    # Files put into the temporary directory as another account's
    # (FOREIGN_UID: root only).
    temp_foreign: Dict[str, bytes] = field(default_factory=dict)
    # The shell's error box shows: close_box.exe waits for it, reads it and
    # clicks OK; its account is the run's |box|. With |box_posts| "about" it
    # first posts the launcher's window the Help > About command.
    error_box: bool = False
    box_posts: Optional[str] = None
    # The launcher runs on a desktop of a window station of its own that is
    # not visible, as a deployment's run as SYSTEM does; the window hook
    # does not reach it there.
    invisible_station: bool = False
    # The temporary directory as the launcher is given it: a prefix such as
    # "\\.\" (a device path) or "\\?\" before the case's own; "": as it is.
    temp_prefix: str = ""
    # swap_staging.exe keeps renaming each new staging folder and putting its
    # own in its place, from before the launcher starts until the installer
    # starts; its account is the run's |swap|.
    swap_staging: bool = False
    # scanner.exe holds the staged installer, as soon as its copy is closed,
    # for this many seconds, with |scanner_share| ("none" or "read"); its
    # account is the run's |scan|. The run's time limit grows by the hold.
    scanner_hold_seconds: Optional[int] = None
    scanner_share: str = "none"


@dataclass
class Run:
    """What one launcher run left behind."""
    case_dir: str
    temp: str                      # the temporary directory given to the run
    result: dict                   # run_case.exe's account
    log: Optional[bytes]           # the log file, None if there is none
    installer: List[dict]          # one record per installer start
    notifier: List[dict]           # one record per notifier start
    sent: List[dict]               # what came of the installer's message (Installer.sends)
    watched: List[dict]            # windows made and shown, as the hook saw them
    box: Optional[dict]            # close_box.exe's account
    temp_entries: List[str]        # names directly in the temporary directory
    medium_entries: List[str]      # files on the medium after the run
    started_at: datetime.datetime
    ended_at: datetime.datetime
    swap: Optional[dict] = None    # swap_staging.exe's account, when it ran
    scan: Optional[dict] = None    # scanner.exe's account, when it ran

    @property
    def messages(self) -> List[str]:
        """The log's messages, without timestamps and line ends."""
        return [match.group(5).decode("latin-1") for match in LOG_LINE.finditer(self.log or b"")]

    def watched_by_launcher(self) -> List[dict]:
        pid = self.result["launcher_pid"]
        return [entry for entry in self.watched if entry["pid"] == pid]


def unmount_below(folder: str):
    """Unmounts every file system mounted on |folder| or below it."""
    with open("/proc/mounts", encoding="utf-8") as mounts:
        points = [line.split()[1].encode().decode("unicode_escape") for line in mounts]
    for point in sorted(points, reverse=True):
        if point == folder or point.startswith(folder + "/"):
            subprocess.run(["umount", "-l", point], check=False)


def case_name(test: unittest.TestCase) -> str:
    """The name of |test|'s case folder: its class and method."""
    return test.id().split(".", 1)[1].replace(".", "-")


class Case:
    """Sets up and runs one launcher start in the suite's prefix."""

    def __init__(self, wine: Wine, name: str):
        self.wine = wine
        self.name = name
        self.dir = "C:\\cases\\" + name
        self.medium_dir = self.dir + "\\medium"
        self.records_dir = self.dir + "\\records"
        self.tools_dir = self.dir + "\\tools"
        self.product_dir = self.dir + "\\product"
        self.temp = self.dir + "\\temp"
        # Paths outside the case folder that the case creates; removed before
        # and after it, so no case sees another's.
        self.extra_paths: List[str] = []
        self.mounts: List[str] = []  # Unix paths of file systems mounted for the case
        unmount_below(self.wine.unix(self.dir))  # left by a case that was killed
        self._remove(self.dir)
        for folder in (self.medium_dir, self.records_dir, self.tools_dir, self.product_dir):
            os.makedirs(self.wine.unix(folder))

    def _remove(self, path: str):
        unix = self.wine.unix(path)
        if os.path.isdir(unix) and not os.path.islink(unix):
            shutil.rmtree(unix)
        elif os.path.lexists(unix):
            os.remove(unix)

    def claim(self, path: str) -> str:
        """Marks |path| (outside the case folder) as this case's, removing what a
        previous run may have left there. Returns its Unix path."""
        self.extra_paths.append(path)
        self._remove(path)
        return self.wine.unix(path)

    def cleanup(self):
        for unix in reversed(self.mounts):
            if subprocess.run(["umount", unix], check=False).returncode != 0:
                self.wine.wait()  # a Wine process may still hold a file there
                subprocess.run(["umount", unix], check=True)
        self.mounts = []
        for path in reversed(self.extra_paths):
            self._remove(path)

    def place_notifier(self, path: str):
        """Puts a copy of the test notifier at |path|."""
        unix = self.wine.unix(path)
        os.makedirs(os.path.dirname(unix), exist_ok=True)
        shutil.copyfile(os.path.join(windows_dir(), "fixtures", "ZrtNotifier.exe"), unix)

    def medium_files(self) -> List[str]:
        """The medium's files, relative, with backslashes, sorted."""
        unix = self.wine.unix(self.medium_dir)
        return sorted(os.path.relpath(os.path.join(folder, name), unix).replace("/", "\\")
                      for folder, _, names in os.walk(unix) for name in names)

    def build_medium(self, medium: Medium):
        unix = self.wine.unix(self.medium_dir)
        os.makedirs(os.path.join(unix, "data"))
        if medium.autorun:
            with open(os.path.join(unix, "autorun.inf"), "wb") as out:
                out.write(b"[autorun]\r\nopen=SetupZRT.exe\r\n")
        if medium.ini:
            with open(os.path.join(unix, PRODUCT_INI), "wb") as out:
                out.write(b"[Setup]\r\nProduct=ZRT\r\n")
        shutil.copyfile(os.path.join(windows_dir(), "SetupZRT.exe"),
                        os.path.join(unix, medium.launcher_name))
        if medium.installer:
            shutil.copyfile(os.path.join(windows_dir(), "fixtures", "ZRTinstall.exe"),
                            os.path.join(unix, "data", "ZRTinstall.exe"))
        for relative, size in medium.padding.items():
            with open(os.path.join(unix, *relative.split("\\")), "ab") as out:
                out.write(bytes(range(256)) * (size // 256) + bytes(size % 256))
        self.medium_built = self.medium_files()

    def medium_file(self, relative: str) -> bytes:
        with open(os.path.join(self.wine.unix(self.medium_dir), *relative.split("\\")),
                  "rb") as source:
            return source.read()

    def run(self, launch: Optional[Launch] = None) -> Run:
        """Sets up |launch| (by default a first installation from a whole
        medium), starts SetupZRT.exe from the medium as its current directory
        and waits for it and for everything it started."""
        launch = launch or Launch()
        medium, installer = launch.medium, launch.installer
        if launch.temp is not None:
            self.temp = launch.temp
            self.claim(launch.temp)
        if launch.medium_dir is not None:
            self.medium_dir = launch.medium_dir
            os.makedirs(self.claim(launch.medium_dir))
        os.makedirs(self.wine.unix(self.temp))
        if launch.temp_bytes is not None or launch.temp_inodes is not None:
            self.mount_small_disk(self.temp, launch.temp_bytes, launch.temp_inodes)
        for files, mode in ((launch.temp_files, 0o600), (launch.temp_readable, 0o644)):
            for name, content in files.items():
                path = os.path.join(self.wine.unix(self.temp), name)
                with open(path, "wb") as out:
                    out.write(content)
                os.chmod(path, mode)
        for name, content in launch.temp_links.items():
            linked = self.wine.unix(self.linked_file(name))
            os.makedirs(os.path.dirname(linked), exist_ok=True)
            with open(linked, "wb") as out:
                out.write(content)
            os.link(linked, os.path.join(self.wine.unix(self.temp), name))
        for name, content in launch.temp_foreign.items():
            if os.geteuid() != 0:
                raise RuntimeError("a file of another account is made with chown, which needs root")
            path = os.path.join(self.wine.unix(self.temp), name)
            with open(path, "wb") as out:
                out.write(content)
            os.chown(path, FOREIGN_UID, FOREIGN_UID)
        self.build_medium(medium)
        tools = self.wine.unix(self.tools_dir)
        fixtures = os.path.join(windows_dir(), "fixtures")
        for tool in ("run_case.exe", "close_box.exe", "window_watch.dll", "swap_staging.exe",
                     "scanner.exe"):
            shutil.copyfile(os.path.join(fixtures, tool), os.path.join(tools, tool))

        plan = ["installer_record=" + self.records_dir + "\\installer.jsonl",
                "notifier_record=" + self.records_dir + "\\notifier.jsonl",
                "exit=%d" % installer.exit_code]
        if installer.notifier_source is not None:
            plan.append("notifier_source=" + installer.notifier_source)
        if installer.send_delay_ms:
            plan.append("send_delay_ms=%d" % installer.send_delay_ms)
        if installer.checks_own_file:
            plan.append("check_own_file=1")
        if installer.sends is not None:
            plan += ["send=" + installer.sends,
                     "send_record=" + self.records_dir + "\\sent.jsonl",
                     "send_limit_ms=%d" % (SEND_LIMIT_SECONDS * 1000)]
        if installer.build_version is not None:
            plan.append("BuildVersion=" + installer.build_version)
        if installer.product_code is not None:
            plan.append("KestraneProductCode=" + installer.product_code)
        if installer.writes_setup_directory:
            directory = installer.setup_directory
            plan.append("SetupDirectory=" + (self.product_dir if directory is None else directory))
        self._write(self.dir + "\\plan.txt", plan)

        limit_seconds = RUN_LIMIT_SECONDS + (launch.scanner_hold_seconds or 0)
        control = ["result=" + self.dir + "\\result.json",
                   "launcher=" + self.medium_dir + "\\" + medium.launcher_name,
                   "directory=" + self.medium_dir,
                   "limit_ms=%d" % (limit_seconds * 1000),
                   "env=TEMP=" + launch.temp_prefix + self.temp,
                   "env=TMP=" + launch.temp_prefix + self.temp,
                   "env=ZRT_FIXTURE_PLAN=" + self.dir + "\\plan.txt",
                   "env=ZRT_FIXTURE_WINDOW_LOG=" + self.records_dir + "\\windows.jsonl"]
        if HEAP_CHECK:
            control.append("env=WINEDEBUG=-all,+pid,+heap")
        for view, values in (("32", launch.registry32), ("64", launch.registry64)):
            for name, value in values.items():
                if isinstance(value, RegValue):
                    control.append("raw%s=%s=%d:%s" % (view, name, value.kind, value.data.hex()))
                else:
                    control.append("value%s=%s=%s" % (view, name, value))
        if launch.hold is not None:
            how, _, name = launch.hold.partition(":")
            control.append("hold_%s=%s\\%s" % (how, self.temp, name))
        if launch.hold_medium is not None:
            control.append("hold_exclusive=%s\\%s" % (self.medium_dir, launch.hold_medium))
        control += ["argument=" + argument for argument in launch.arguments]
        if launch.error_box:
            control.append("close_box=" + self.dir + "\\box.json")
        if launch.box_posts is not None:
            control.append("close_box_posts=" + launch.box_posts)
        if launch.invisible_station:
            control.append("invisible_desktop=1")
        self._write(self.dir + "\\control.txt", control)

        watchers = []
        if launch.swap_staging:
            watchers.append(self.start_watcher("swap", "swap_staging.exe", limit_seconds, [
                "until=" + self.records_dir + "\\installer.jsonl"]))
        if launch.scanner_hold_seconds is not None:
            watchers.append(self.start_watcher("scan", "scanner.exe", limit_seconds, [
                "hold_ms=%d" % (launch.scanner_hold_seconds * 1000),
                "share=" + launch.scanner_share,
                "started=" + self.records_dir + "\\installer.jsonl"]))
        output = os.path.join(self.wine.unix(self.dir), "wine.out")
        started_at = datetime.datetime.now()
        try:
            rc = self.wine.run(["wine", self.tools_dir + "\\run_case.exe",
                                self.dir + "\\control.txt"],
                               output, timeout=limit_seconds + 60 * TIME_SCALE)
        finally:
            accounts = {name: self.end_watcher(name, watcher) for name, watcher in watchers}
        ended_at = datetime.datetime.now()
        result = self._json(self.dir + "\\result.json")
        if rc != 0 or result is None or "failure" in result:
            raise RuntimeError("run_case.exe failed (%d): %r; output in %s" % (rc, result, output))
        if HEAP_CHECK:
            self.check_heap(output, result["launcher_pid"])

        temp_unix = self.wine.unix(self.temp)
        log_path = os.path.join(temp_unix, LOG_NAME)
        log = None
        if os.path.exists(log_path):
            with open(log_path, "rb") as source:
                log = source.read()
        self.keep_log(log)
        return Run(case_dir=self.dir, temp=self.temp, result=result, log=log,
                   installer=self._json_lines(self.records_dir + "\\installer.jsonl"),
                   notifier=self._json_lines(self.records_dir + "\\notifier.jsonl"),
                   sent=self._json_lines(self.records_dir + "\\sent.jsonl"),
                   watched=self._json_lines(self.records_dir + "\\windows.jsonl"),
                   box=self._json(self.dir + "\\box.json") if launch.error_box else None,
                   temp_entries=sorted(os.listdir(temp_unix)),
                   medium_entries=self.medium_files(),
                   started_at=started_at, ended_at=ended_at, swap=accounts.get("swap"),
                   scan=accounts.get("scan"))

    def start_watcher(self, name: str, tool: str, limit_seconds: int,
                      settings: List[str]) -> Tuple[str, subprocess.Popen]:
        """Starts |tool| (swap_staging.exe, scanner.exe) on the case's
        temporary directory for at most |limit_seconds|, with the control
        file <name>.txt, which holds |settings| and the keys they share, and
        waits until it watches."""
        ready = self.wine.unix(self.dir + "\\%s.ready" % name)
        self._write(self.dir + "\\%s.txt" % name, [
            "temp=" + self.temp, "ready=" + self.dir + "\\%s.ready" % name,
            "stop=" + self.dir + "\\%s.stop" % name,
            "result=" + self.dir + "\\%s.json" % name,
            "limit_ms=%d" % (limit_seconds * 1000)] + settings)
        watcher = self.wine.start(["wine", self.tools_dir + "\\" + tool,
                                   self.dir + "\\%s.txt" % name],
                                  os.path.join(self.wine.unix(self.dir), name + ".out"))
        deadline = time.monotonic() + 60 * TIME_SCALE
        while not os.path.exists(ready):
            if watcher.poll() is not None or time.monotonic() > deadline:
                watcher.kill()
                raise RuntimeError("%s did not start watching" % tool)
            time.sleep(0.05)
        return name, watcher

    def end_watcher(self, name: str, watcher: subprocess.Popen) -> Optional[dict]:
        """Tells a watcher that the run is over; its account."""
        with open(self.wine.unix(self.dir + "\\%s.stop" % name), "wb"):
            pass
        try:
            watcher.wait(timeout=60 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            watcher.kill()
            raise
        return self._json(self.dir + "\\%s.json" % name)

    def keep_log(self, log: Optional[bytes]):
        """Keeps the run's log as <work dir>/logs/<case>.log, where no later
        clean-up (a case's small disk goes when it ends) removes it: the log
        page's tests read the logs of real runs there. A run without a log
        leaves no file."""
        kept = os.path.join(work_dir(), "logs", self.name + ".log")
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        if log is None:
            if os.path.exists(kept):
                os.remove(kept)
            return
        with open(kept, "wb") as out:
            out.write(log)

    def linked_file(self, name: str) -> str:
        """The file outside the temporary directory that the launch's
        temp_links gave a second name |name| in it."""
        return self.dir + "\\linked\\" + name

    def mount_small_disk(self, folder: str, size: Optional[int], inodes: Optional[int]):
        """A tmpfs on |folder| of |size| bytes and |inodes| entries (None:
        tmpfs's default), unmounted by cleanup()."""
        unix = self.wine.unix(folder)
        if os.geteuid() != 0:
            raise RuntimeError("a full disk is made with a small tmpfs, which needs root")
        options = ["mode=0777"]
        if size is not None:
            options.append("size=%d" % size)
        if inodes is not None:
            options.append("nr_inodes=%d" % inodes)
        subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(options), "tmpfs", unix],
                       check=True)
        self.mounts.append(unix)

    @staticmethod
    def check_heap(output: str, launcher_pid: int):
        """Fails on any heap error that Wine wrote for the launcher's process.
        The traces (thousands of lines a run) are dropped from |output|."""
        with open(output, "rb") as source:
            text = HEAP_TRACE.sub(b"", source.read())
        with open(output, "wb") as out:
            out.write(text)
        messages = [match.group(0) for match in HEAP_ERROR.finditer(text.decode("latin-1"))
                    if int(match.group(1), 16) == launcher_pid]
        if messages:
            raise AssertionError("heap errors in the launcher's process (%s):\n%s"
                                 % (output, "\n".join(messages[:20])))

    def _write(self, path: str, lines: List[str]):
        with open(self.wine.unix(path), "w", encoding="utf-8", newline="\r\n") as out:
            out.write("\n".join(lines) + "\n")

    def _json(self, path: str) -> Optional[dict]:
        unix = self.wine.unix(path)
        if not os.path.exists(unix):
            return None
        with open(unix, encoding="utf-8") as source:
            return json.load(source)

    def _json_lines(self, path: str) -> List[dict]:
        unix = self.wine.unix(path)
        if not os.path.exists(unix):
            return []
        with open(unix, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.strip()]


def test_main(module_name: str):
    """Entry point of a test module. With --list it prints the id of each
    case (without the module), one a line, for CTest to register; a case
    class whose needs_prefix is False is marked " without-prefix"."""
    module = sys.modules[module_name]
    if sys.argv[1:] != ["--list"]:
        skips.main(module=module)
        return

    def cases(suite):
        for item in suite:
            if isinstance(item, unittest.TestSuite):
                yield from cases(item)
            else:
                yield item
    for case in cases(unittest.defaultTestLoader.loadTestsFromModule(module)):
        mark = "" if getattr(case, "needs_prefix", True) else " without-prefix"
        print(case.id().split(".", 1)[1] + mark)


def main(argv: List[str]) -> int:
    wine = suite_wine()
    if argv == ["setup"]:
        started = time.monotonic()
        wine.create(os.path.join(work_dir(), "setup.out"))
        print("Wine prefix ready in %.1f s: %s" % (time.monotonic() - started, wine.prefix))
        return 0
    if argv == ["stop"]:
        if os.path.isdir(wine.prefix):
            wine.stop()
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
