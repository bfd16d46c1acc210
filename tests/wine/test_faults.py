"""The real SetupZRT.exe under Wine when staging meets the faults users meet.

- A medium that lacks one of the four setup files.
- A medium file that another program holds open without sharing, so that it
  cannot be read.
- A staged installer that a virus scanner holds for a while, as scanners
  hold each new program (scanner.exe): the launcher waits for it, for at
  most 30 s.
- A full disk: the temporary directory on a small tmpfs (mounted for the
  case, so root only) that one setup file does not fit, and CopyFileW fails
  part-way through it; or one with no room for another entry when the Data
  folder is made.

A failed copy must be logged with the system's code and the file's name
instead of as created, must leave nothing of the file in the staging folder,
and must not stop an installation that does not need the file; without the
staged installer the shell's start fails and shows its box. Every run is
checked whole, as in test_launcher.py. By hand, from the project root:
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/wine /usr/bin/python3 -m unittest test_faults.FullDisk
"""

import os
import unittest
from dataclasses import dataclass, field, replace
from typing import Dict, Optional

from test_launcher import (END, INSTALLER, INSTALLER_FAILED, MEDIUM_WITHOUT_INSTALLER, NO_KEY,
                           START, P, Row, run_row, table)
from winetest import PRODUCT_INI, TIME_SCALE, Medium, test_main, windows_dir

DISK_FULL = 112          # ERROR_DISK_FULL
SHARING_VIOLATION = 32   # ERROR_SHARING_VIOLATION
FILE_NOT_FOUND = 2
PATH_NOT_FOUND = 3       # ERROR_PATH_NOT_FOUND

# How the wait for a held installer ends, %u the milliseconds it took.
NO_LONGER_HELD = P + "ZRTinstall.exe is no longer held, after %u ms."
STILL_HELD = P + "ZRTinstall.exe is still held after %u ms; starting it all the same."
# What Wine's shell box says when another program holds the program it is
# to start. (Its ShellExecuteExW then clears the last error and hands back a
# result code that names no reason, so the log's reason reads "General
# failure.")
SHARING_BOX = "Sharing violation."


def installation_without(failed: Dict[str, int]):
    return lambda x: START + NO_KEY + x.installation(failed) + END


def installer_not_staged(error: int, data_folder_error: Optional[int] = None):
    return lambda x: (START + NO_KEY + x.staging({INSTALLER: error}, data_folder_error)
                      + [x.shell_error()] + INSTALLER_FAILED)


class MissingMediumFile(unittest.TestCase):
    """Each setup file missing from the medium in turn. Without SetupZRT.exe
    the launcher runs from the medium under another name."""


table(MissingMediumFile, [
    Row("autorun_inf", installation_without({"autorun.inf": FILE_NOT_FOUND}),
        medium=Medium(autorun=False)),
    Row("product_ini", installation_without({PRODUCT_INI: FILE_NOT_FOUND}),
        medium=Medium(ini=False)),
    Row("launcher", installation_without({"SetupZRT.exe": FILE_NOT_FOUND}),
        medium=Medium(launcher=False)),
    MEDIUM_WITHOUT_INSTALLER,
])


class UnreadableMediumFile(unittest.TestCase):
    """A medium file that is there but cannot be read."""


table(UnreadableMediumFile, [
    Row("product_ini_held", installation_without({PRODUCT_INI: SHARING_VIOLATION}),
        hold_medium=PRODUCT_INI, not_staged=(PRODUCT_INI,)),
    Row("installer_held", installer_not_staged(SHARING_VIOLATION), hold_medium=INSTALLER,
        not_staged=(INSTALLER,), starts_notifier=False, error_box=True),
])


class HeldInstaller(unittest.TestCase):
    """A virus scanner (scanner.exe) opens the staged installer the moment
    its copy is closed and holds it. Held with no sharing, it cannot be
    started: the launcher waits, answering the scanner's message meanwhile,
    and starts it once it is let go, or after 30 s as it did before, when the
    shell's start fails and shows its box. Held with read sharing, as most
    scans hold a file, it can be started at once."""

    def check_scan(self, row: Row, started_while_held: bool):
        run, _ = run_row(self, row)
        self.assertIsNotNone(run.scan, "scanner.exe left no account")
        self.assertTrue(run.scan["held"], "the scanner never held the staged installer")
        self.assertEqual(run.scan["started_while_held"], started_while_held, run.scan)
        # The scanner finds the window on its own desktop only.
        if not started_while_held and not row.invisible_station:
            self.assertTrue(run.scan["answered"], "the launcher's window did not answer while "
                            "it waited for the installer to be let go: %r" % run.scan)

    def test_for_3_s(self):
        def expected(x):
            wait = x.held_wait(SHARING_VIOLATION, NO_LONGER_HELD, 200, 4000 * TIME_SCALE)
            return START + NO_KEY + x.staging() + wait + x.installer_ended() + x.notifier() + END
        self.check_scan(Row("for_3_s", expected, scanner_hold_seconds=3),
                        started_while_held=False)

    def test_past_the_bound(self):
        def expected(x):
            wait = x.held_wait(SHARING_VIOLATION, STILL_HELD, 30000, 30000 + 2000 * TIME_SCALE)
            return START + NO_KEY + x.staging() + wait + [x.shell_error()] + INSTALLER_FAILED
        self.check_scan(Row("past_the_bound", expected, scanner_hold_seconds=45,
                            starts_installer=False, starts_notifier=False, error_box=True,
                            box_text=SHARING_BOX), started_while_held=False)

    # Where no one sees the shell's box, the failed start that follows the
    # bound ends the run at once, its lines complete.
    def test_past_the_bound_where_no_one_sees(self):
        def expected(x):
            wait = x.held_wait(SHARING_VIOLATION, STILL_HELD, 30000, 30000 + 2000 * TIME_SCALE)
            return START + NO_KEY + x.staging() + wait + [x.shell_error()] + INSTALLER_FAILED
        self.check_scan(Row("past_the_bound_where_no_one_sees", expected, scanner_hold_seconds=45,
                            starts_installer=False, starts_notifier=False,
                            invisible_station=True), started_while_held=False)

    # Held long enough for the installer to start within the hold.
    def test_sharing_reading(self):
        self.check_scan(Row("sharing_reading", scanner_hold_seconds=5 * TIME_SCALE,
                            scanner_share="read"),
                        started_while_held=True)


def pages(size: int) -> int:
    """|size| in bytes, rounded up to tmpfs's 4 KiB pages."""
    return (size + 4095) // 4096 * 4096


# Room on the small disk beyond the files that must fit: the log and the
# folders. The file that must not fit is this much larger than the disk.
SLACK = 256 * 1024


@dataclass
class FullDiskRow(Row):
    """A row whose medium file |too_big| is padded so that it cannot fit on a
    temporary disk that holds every other setup file and the log. Both sizes
    come from the built files, so they are worked out when the case runs."""
    too_big: str = field(kw_only=True)

    def __post_init__(self):
        self.not_staged = (self.too_big,)

    def for_run(self) -> Row:
        sizes = {"autorun.inf": 64, PRODUCT_INI: 64,
                 "SetupZRT.exe": os.path.getsize(os.path.join(windows_dir(), "SetupZRT.exe")),
                 INSTALLER: os.path.getsize(os.path.join(windows_dir(), "fixtures",
                                                         "ZRTinstall.exe"))}
        disk = sum(pages(size) for file, size in sizes.items() if file != self.too_big) + SLACK
        return replace(self, medium=Medium(padding={self.too_big: disk + SLACK}), temp_bytes=disk)


class FullDisk(unittest.TestCase):
    """The temporary disk fills up during one copy. CopyFileW leaves part of
    the file behind; the launcher removes it, logs the failure (the log still
    has room once the part is gone) and goes on."""


table(FullDisk, [
    FullDiskRow("during_installer", installer_not_staged(DISK_FULL), too_big=INSTALLER,
                starts_notifier=False, error_box=True),
    FullDiskRow("during_product_ini", installation_without({PRODUCT_INI: DISK_FULL}),
                too_big=PRODUCT_INI),
    FullDiskRow("during_launcher", installation_without({"SetupZRT.exe": DISK_FULL}),
                too_big="SetupZRT.exe"),
    # No entry is left for the Data folder: the installer's copy, and the
    # removal of what it left, find no folder (3), which leaves nothing to
    # run, so the shell's start fails as for a missing installer; its box
    # names the missing path. The entries are the temporary directory, the
    # log, the staging folder and its three top files; the staging name's
    # temporary file is gone by then.
    Row("at_the_data_folder",
        installer_not_staged(PATH_NOT_FOUND, data_folder_error=DISK_FULL),
        temp_inodes=6, not_staged=(INSTALLER,), starts_notifier=False, error_box=True,
        box_text="Path not found."),
])


if __name__ == "__main__":
    test_main(__name__)
