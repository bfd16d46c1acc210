"""The real SetupZRT.exe under Wine in the situations at the edges of a launch.

- Registry values of every shape in the 32-bit view. The launcher reads at
  most 4096 bytes of any type into a zero-filled buffer that is one unit
  longer, so a DWORD, a value without terminator, a multi-string or an odd
  byte count reads as the text its bytes make, and a longer value reads as not
  found (234).
- A temporary directory just over the log's length limit: at 225 units (with
  the trailing backslash) no log opens, nowhere, and the launch goes on.
  (224 units, where the log still opens, is SetupZRT-selftest.exe's case.)
- A medium, a temporary directory and a product folder all outside ASCII.
- A log left by an earlier run, held open by another program for writing, or
  read by one while the launcher runs; a second name (hard link) of another
  file, or a file of another account, at the log's place, as a user of a
  shared temporary directory could plant it.
- The staging folder held from its creation, against another program that
  keeps renaming it and putting its own in its place.
- The staging folder's access list, as the launcher builds it, read back as
  SDDL text.
- Product folders longer than MAX_PATH, up to the longest the registry read
  allows.
- The built image looks up the DLL search functions at run time.

Every run is checked whole, as in test_launcher.py: exit code, the log line by
line, the staging folder, the installer's and the notifier's records, and that
no window showed. By hand, from the project root:
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/wine \\
      /usr/bin/python3 -m unittest test_hardening.RegistryShapes
"""

import json
import os
import shutil
import unittest
from typing import List

from test_launcher import (END, NO_KEY, NOTIFIER_FAILED, EQUAL, P, START, Expect, Row,
                           check_installer, check_log, check_log_format, on_device_check,
                           on_device_lines, staging_folder, start_row, table)
from winetest import (CURRENT_VERSION, LOG_NAME, ON_DEVICE_CODE, REG_BINARY, REG_DWORD,
                      REG_MULTI_SZ, REG_SZ, TIME_SCALE, Case, Installer, RegValue, case_name,
                      suite_wine, test_main, windows_dir)


def long_path(root: str, units: int) -> str:
    """A path of exactly |units| UTF-16 units: |root| and folders of at most
    100 characters below it."""
    path = root
    remaining = units - len(root)
    if remaining < 2:
        raise ValueError("%r leaves no room for a folder" % root)
    number = 0
    while remaining > 0:
        step = min(101, remaining)
        if remaining - step == 1:  # a folder needs a separator and a character
            step -= 1
        path += "\\" + ("%02d" % number + "x" * 100)[:step - 1]
        remaining -= step
        number += 1
    assert len(path) == units
    return path


# The product key without the values the check reads.
NO_VALUES = [P + "registry value is not found, error = 2",
             P + "registry value KestraneProductCode not found, error = 2",
             P + "installed version is ZRT R10, do upgrade"]
NOTHING_TO_DO = dict(stages=False, starts_notifier=False)

OLDER = [P + "installed version is older, do upgrade"]
NO_MAJOR = "ConvertStringToVersion: major version does not exist."
NO_MINOR = "ConvertStringToVersion: minor version does not exist."
SEVENS = "7" * 2048


def on_device_unparsed(value_line: str, version: str, parser: str) -> List[str]:
    """The check's lines for the on-device code with a BuildVersion that does
    not parse: |value_line| is how the read was logged, |version| the text."""
    return on_device_lines(value_line, version, parser, OLDER)


def on_device_with(build_version: RegValue) -> dict:
    return {"BuildVersion": build_version, "KestraneProductCode": ON_DEVICE_CODE}


TOO_LONG = on_device_unparsed(P + "registry value is not found, error = 234", "", NO_MAJOR)

# Where the product is when the row's SetupDirectory is written before the run
# (the installer then leaves it as it is).
MULTI_SZ_PRODUCT = "C:\\ZRT multi-string product"


class RegistryShapes(unittest.TestCase):
    """Values of any type and length in the 32-bit view, read as their bytes
    make text."""


table(RegistryShapes, [
    # 31 00 32 00: the text "12", which has no minor version.
    Row("build_version_dword",
        lambda x: START + on_device_unparsed(P + "registry value = 12", "12", NO_MINOR)
        + x.installation() + END,
        registry32=on_device_with(RegValue(REG_DWORD, (0x00320031).to_bytes(4, "little")))),
    Row("build_version_binary_without_terminator", lambda x: START + EQUAL + END,
        registry32=on_device_with(RegValue.text(REG_BINARY, CURRENT_VERSION)), **NOTHING_TO_DO),
    # Only the first string counts; the second would be newer.
    Row("build_version_multi_string", lambda x: START + EQUAL + END,
        registry32=on_device_with(
            RegValue.text(REG_MULTI_SZ, CURRENT_VERSION + "\0" + "9.9.9.9\0\0")),
        **NOTHING_TO_DO),
    # The odd byte is the low half of one more unit: the version and "9".
    Row("build_version_odd_byte_count",
        lambda x: START + on_device_check(
            CURRENT_VERSION + "9", CURRENT_VERSION + "9",
            [P + "installed version is newer, do not install"])
        + END,
        registry32=on_device_with(RegValue(REG_SZ, CURRENT_VERSION.encode("utf-16-le") + b"9")),
        **NOTHING_TO_DO),
    # The longest value read: all 2048 units, ended by the buffer's own NUL.
    Row("build_version_4096_bytes_without_terminator",
        lambda x: START + on_device_unparsed(P + "registry value = " + SEVENS, SEVENS, NO_MINOR)
        + x.installation() + END,
        registry32=on_device_with(RegValue.text(REG_SZ, SEVENS))),
    # The same text with its terminator is 4098 bytes: too long.
    Row("build_version_2048_units_with_terminator",
        lambda x: START + TOO_LONG + x.installation() + END,
        registry32=on_device_with(RegValue.text(REG_SZ, SEVENS + "\0"))),
    Row("build_version_5000_bytes", lambda x: START + TOO_LONG + x.installation() + END,
        registry32=on_device_with(RegValue.text(REG_SZ, "7" * 2500))),
    Row("product_code_binary_without_terminator", lambda x: START + EQUAL + END,
        registry32={"BuildVersion": CURRENT_VERSION,
                    "KestraneProductCode": RegValue.text(REG_BINARY, ON_DEVICE_CODE)},
        **NOTHING_TO_DO),
    # Half a terminator (one zero byte) still ends the text.
    Row("product_code_odd_byte_count", lambda x: START + EQUAL + END,
        registry32={"BuildVersion": CURRENT_VERSION,
                    "KestraneProductCode": RegValue(REG_SZ,
                                                    ON_DEVICE_CODE.encode("utf-16-le") + b"\0")},
        **NOTHING_TO_DO),
    Row("product_code_5000_bytes",
        lambda x: START + [P + "registry value = " + CURRENT_VERSION,
                           P + "registry value KestraneProductCode not found, error = 234",
                           P + "installed version is ZRT R10, do upgrade"]
        + x.installation() + END,
        registry32={"BuildVersion": CURRENT_VERSION,
                    "KestraneProductCode": RegValue.text(REG_SZ, ON_DEVICE_CODE.ljust(2500))}),
    # The notifier starts from the first folder only.
    Row("setup_directory_multi_string", lambda x: START + NO_VALUES + x.installation() + END,
        registry32={"SetupDirectory": RegValue.text(
            REG_MULTI_SZ, MULTI_SZ_PRODUCT + "\0C:\\ZRT second string\0\0")},
        installer=Installer(setup_directory=MULTI_SZ_PRODUCT, writes_setup_directory=False),
        decoys=("C:\\ZRT second string\\ZrtNotifier.exe",)),
    Row("setup_directory_5000_bytes",
        lambda x: START + NO_VALUES + x.staging() + x.installer_ended()
        + [P + "registry value SetupDirectory not found, error = 234"] + NOTIFIER_FAILED,
        registry32={"SetupDirectory": RegValue.text(REG_SZ, "C:\\" + "x" * 2497)},
        installer=Installer(writes_setup_directory=False), starts_notifier=False),
])


class TempDirectoryLength(unittest.TestCase):
    """The log's path must fit in 260 units: the temporary directory with its
    trailing backslash (which GetTempPathW adds) may have 224. Without a log
    the launch still stages, installs and starts the notifier."""


table(TempDirectoryLength, [
    Row("no_log_at_225_units", None, temp=long_path("C:\\temp of 225 units", 224)),
])


class NonAsciiPaths(unittest.TestCase):
    """Medium, temporary directory and product folder all outside ASCII at
    once, one character beyond the BMP among them. The log keeps what the
    "C" locale holds (up to U+00FF), writes '?' for each other UTF-16 unit and
    keeps the rest of each line; the staged copies, the installer and the
    notifier are the right ones."""


table(NonAsciiPaths, [
    Row("medium_temp_and_product",
        medium_dir="C:\\Установка\\安装盘 Jürgen",
        temp="C:\\Users\\Jürgen Женя\\Temp\\临时 \U00020BB7",
        installer=Installer(setup_directory="C:\\Программы\\产品 ZRT €")),
])


# What an earlier run left: more than a whole run writes.
EARLIER_LOG = b"".join(b"00:00:00.000   InitInstance: line %04d of an earlier run\r\n" % number
                       for number in range(2000))


class ExistingLog(unittest.TestCase):
    """The log file as the run finds it: left by an earlier run, held open
    for writing by another program (as a second launcher would find it), open
    in a viewer that shares it, or a second name of a file outside the
    temporary directory, which must keep every byte while the run logs to a
    new file of its own."""


table(ExistingLog, [
    Row("earlier_log_is_truncated", temp_files={LOG_NAME: EARLIER_LOG}),
    # No log of this run; the holder's content stays; the launch goes on.
    Row("log_held_for_writing", None, temp_files={LOG_NAME: EARLIER_LOG},
        hold="writer:" + LOG_NAME),
    Row("log_open_for_reading", temp_files={LOG_NAME: EARLIER_LOG}, hold="reader:" + LOG_NAME),
    # A list that lets others read it: not the launcher's own; the name is
    # removed and the log is a new file with the launcher's list.
    Row("log_readable_by_others", temp_readable={LOG_NAME: EARLIER_LOG}),
    Row("log_name_is_a_second_name_of_another_file", temp_links={LOG_NAME: EARLIER_LOG}),
    # Wine shows another Unix user's file as owned by ANONYMOUS LOGON: the
    # name is removed and the log is a new file, the launcher's own.
    Row("log_name_is_a_file_of_another_account", temp_foreign={LOG_NAME: EARLIER_LOG}),
])


class StagingFolderHeld(unittest.TestCase):
    """Wine enforces no access lists, so its temporary directory stands in
    for a shared one where others may rename entries. swap_staging.exe keeps
    renaming each new staging folder and putting a folder of its own at the
    name, from before the launcher starts until the installer starts. Made
    and held open by one call, the staging folder is never there unheld:
    every rename is refused (32), and the installer runs from it. Three runs,
    since a launcher that made the folder and then opened it would leave a
    moment between the two that a rename meets only now and then."""

    def test_no_swap_gets_through(self):
        row = Row("staging_folder_held", swap_staging=True)
        for attempt in range(3):
            with self.subTest(run=attempt + 1):
                case = Case(suite_wine(), "%s_%d" % (case_name(self), attempt + 1))
                try:
                    run, product = start_row(case, row)
                    swap = run.swap
                    self.assertIsNotNone(swap, "swap_staging.exe left no account")
                    self.assertFalse(run.result["timed_out"],
                                     "the run did not end within its time limit")
                    self.assertGreater(swap["attempts"], 0, "the staging folder was never seen")
                    self.assertEqual(swap["renamed"], 0,
                                     "the staging folder was renamed: %r" % swap)
                    self.assertEqual(swap["last_error"], 32, "a rename failed for another reason")
                    staging = check_log(self, row, run, product)
                    check_installer(self, row, run, staging)
                finally:
                    case.cleanup()


# Wine's user, the same in every prefix.
WINE_USER_SID = "S-1-5-21-0-0-0-1000"


class StagingFolderSecurity(unittest.TestCase):
    """The access list the launcher gives its staging folder, built by its own
    code (security_probe.exe) and read back from the descriptor as SDDL:
    protected, full control for SYSTEM, the Administrators and the user, each
    inherited by files and folders; no owner or group of its own, so the
    system sets the creator's."""

    def test_descriptor_reads_back_as_the_expected_text(self):
        case = Case(suite_wine(), case_name(self))
        probe = case.tools_dir + "\\security_probe.exe"
        shutil.copyfile(os.path.join(windows_dir(), "fixtures", "security_probe.exe"),
                        case.wine.unix(probe))
        result = case.dir + "\\security.json"
        output = case.wine.unix(case.dir + "\\security.out")
        rc = case.wine.run(["wine", probe, result], output, timeout=120 * TIME_SCALE)
        self.assertEqual(rc, 0, "security_probe.exe failed; output in " + output)
        with open(case.wine.unix(result), encoding="utf-8") as source:
            found = json.load(source)
        expected = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;%s)" % WINE_USER_SID
        self.assertEqual(found, {"text": expected, "read_back": expected, "error": 0})


class HeldFolderCreation(unittest.TestCase):
    """The staging folder's one-call creation (NtCreateFile, FILE_CREATE) as
    the launcher's own code makes it (held_folder_probe.exe), for each path
    form that CreateDirectoryW takes, at CreateDirectoryW's limit of
    MAX_PATH-12 units with the terminator, and at a name that is already
    taken by a folder private to the same account."""

    def test_path_forms_limits_and_a_taken_name(self):
        wine = suite_wine()
        case = Case(wine, case_name(self))
        share = os.path.join(wine.prefix, "dosdevices", "unc", "localhost", "zrt-held")
        try:
            probe = case.tools_dir + "\\held_folder_probe.exe"
            shutil.copyfile(os.path.join(windows_dir(), "fixtures", "held_folder_probe.exe"),
                            wine.unix(probe))
            base = case.dir + "\\held"
            os.makedirs(wine.unix(base))
            # Mode 700: Wine reads it back as a list for SYSTEM and its owner
            # alone, the private list the launcher gives the folder.
            os.mkdir(wine.unix(base + "\\taken"), 0o700)
            # A share: Wine finds \\server\share under dosdevices/unc.
            os.makedirs(os.path.dirname(share), exist_ok=True)
            if os.path.lexists(share):
                os.remove(share)
            os.symlink(wine.unix(base), share)
            longest = long_path(base, 247)
            os.makedirs(wine.unix(longest.rsplit("\\", 1)[0]), exist_ok=True)
            rows = [  # path, held, error
                (base + "\\drive", True, 0),
                ("\\\\?\\" + base + "\\literal", True, 0),
                ("\\\\.\\" + base + "\\device", True, 0),
                (base + "\\dots\\..\\trailing dot.", True, 0),
                ("\\\\localhost\\zrt-held\\share", True, 0),
                ("\\\\?\\UNC\\localhost\\zrt-held\\literal share", True, 0),
                (base + "\\taken", False, 183),
                (longest, True, 0),
                (longest + "x", False, 3),
            ]
            result = case.dir + "\\held.jsonl"
            output = wine.unix(case.dir + "\\held.out")
            rc = wine.run(["wine", probe, result] + [path for path, _, _ in rows], output,
                          timeout=120 * TIME_SCALE)
            self.assertEqual(rc, 0, "held_folder_probe.exe failed; output in " + output)
            with open(wine.unix(result), encoding="utf-8") as source:
                found = [json.loads(line) for line in source if line.strip()]
            self.assertEqual([(f["path"], f["held"], f["error"]) for f in found], rows)
            for name in ("drive", "literal", "device", "trailing dot", "share", "literal share"):
                self.assertTrue(os.path.isdir(wine.unix(base + "\\" + name)), name)
        finally:
            if os.path.lexists(share):
                os.remove(share)
            case.cleanup()


class LongSetupDirectory(unittest.TestCase):
    """A product folder longer than MAX_PATH: its path lines show it whole.
    Wine's CreateProcessW does not start a program by such a path."""


table(LongSetupDirectory, [
    Row("setup_directory_of_1000_units",
        lambda x: START + NO_KEY + x.staging() + x.installer_ended() + x.notifier_path()
        + [x.create_process_failed()] + NOTIFIER_FAILED,
        installer=Installer(setup_directory=long_path("C:\\ZRT product of 1000 units", 1000)),
        starts_notifier=False),
])

LONGEST = long_path("C:\\ZRT product of 2047 units", 2047)
LONGEST_ROW = Row("setup_directory_of_2047_units", None,
                  installer=Installer(setup_directory=LONGEST))


class LongestSetupDirectory(unittest.TestCase):
    """SetupDirectory of 2047 units: with its terminator 4096 bytes, the
    longest value the launcher reads, and the program path (2063 units) still
    fits its 4096-unit buffer."""

    @classmethod
    def setUpClass(cls):
        case = Case(suite_wine(), cls.__name__)
        try:
            cls.run_result, _ = start_row(case, LONGEST_ROW)
        finally:
            case.cleanup()

    def expected_through_path(self, staging: str) -> List[str]:
        run = self.run_result
        expect = Expect(staging, LONGEST, run.result["version"], run.messages)
        return START + NO_KEY + expect.staging() + expect.installer_ended() + expect.notifier_path()

    def test_path_lines_show_the_whole_path(self):
        run = self.run_result
        check_log_format(self, run)
        staging = staging_folder(self, LONGEST_ROW, run)
        expected = self.expected_through_path(staging)
        self.assertEqual("\n".join(run.messages[:len(expected)]), "\n".join(expected))
        check_installer(self, LONGEST_ROW, run, staging)

    # Wine (8.0 and 10.0 alike) crashes inside CreateProcessW for a program
    # path of about 1028 units or more: its GetLongPathNameW overruns a
    # 1024-unit stack buffer (a bare call of it does the same), so the
    # launcher dies after the "path/process" line (0xC0000005, or 0 with the
    # heap checked). That fault of Wine's skips the case; Windows either
    # starts the program or fails the call.
    def test_run_ends_without_a_crash(self):
        run = self.run_result
        staging = staging_folder(self, LONGEST_ROW, run)
        ending = run.messages[len(self.expected_through_path(staging)):]
        if ending == []:
            self.skipTest("Wine's CreateProcessW crashes on a program path of 1028 units or more")
        failed = Expect(staging, LONGEST, run.result["version"], ending).create_process_failed()
        self.assertIn((run.result["exit_code"], ending), [
            (0, [P + "application ZrtNotifier.exe has been launched"] + END),
            (0, [failed] + NOTIFIER_FAILED)])


class LauncherImage(unittest.TestCase):
    """The launcher limits where DLLs are loaded from with functions that
    Windows XP (and Vista without its update) lacks, so the built image looks
    them up in kernel32 at run time rather than importing them, which would
    stop it from loading there."""
    needs_prefix = False

    def test_dll_search_functions_are_looked_up_at_run_time(self):
        import pefile
        path = os.path.join(windows_dir(), "SetupZRT.exe")
        with open(path, "rb") as image:
            data = image.read()
        pe = pefile.PE(data=data)
        imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
                   for entry in pe.DIRECTORY_ENTRY_IMPORT}
        self.assertLessEqual({"GetModuleHandleW", "GetProcAddress"},
                             imports.get("kernel32.dll", set()))
        self.assertIn("kernel32.dll".encode("utf-16-le") + b"\0\0", data.lower(),
                      "the module name for GetModuleHandleW")
        imported = set().union(*imports.values())
        for name in ("SetDefaultDllDirectories", "SetDllDirectoryW"):
            with self.subTest(name=name):
                self.assertNotIn(name, imported)
                self.assertIn(b"\0" + name.encode() + b"\0", data,
                              "the name for GetProcAddress")


if __name__ == "__main__":
    test_main(__name__)
