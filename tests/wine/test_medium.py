"""The setup medium as users get it: made by scripts/make-medium, read from
its disc image, started from a CD-ROM drive.

- MediumImage: the folder and the image that make-medium writes; the image's
  Joliet tree, the one Windows reads, keeps the launcher's names exactly.
- Refusals: inputs that make-medium refuses, writing nothing.
- Interruption: a stop signal while the image is written ends make-medium
  and the programs it started, and leaves nothing behind.
- CdromDrive: the image extracted (Joliet names, read-only files) into a
  folder that the prefix maps as the CD-ROM drive D:, and the launcher started
  from D:\\ as autorun starts it. Its first installation is checked whole, as
  in test_launcher.py; then what the staged copies carry over from the disc,
  and whether a user's program can delete the staging folder.

By hand, from the project root (CTest makes the prefix first for CdromDrive):
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/wine /usr/bin/python3 -m unittest test_medium.MediumImage
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass, field
from typing import Dict, List, Optional

from test_launcher import Row, check_run, staging_folder, start_row
from winetest import (PRODUCT_INI, TIME_SCALE, Case, DrivesWine, Installer, Medium, case_name,
                      suite_wine, test_main, windows_dir, work_dir)

MAKE_MEDIUM = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "scripts", "make-medium")
DEFAULT_AUTORUN = b"[autorun]\r\nopen=SetupZRT.exe\r\nicon=SetupZRT.exe,0\r\n"
INI = b"[Setup]\r\nProduct=ZRT\r\n"

# The launcher's files on the medium, relative, as Windows spells them.
LAUNCHER_FILES = ["autorun.inf", PRODUCT_INI, "SetupZRT.exe", "data\\ZRTinstall.exe"]

# Names at the edges of what Joliet and Windows keep: 64 characters, blanks
# and braces, characters beyond ASCII, mixed case.
ODD_NAMES = ["n" * 60 + ".txt", "read me {first}.txt", "Übersicht сыр 中文.txt", "MixedCase.DAT"]

# GetFileAttributesW bits and GetDriveTypeW's CD-ROM.
READONLY = 0x1
DIRECTORY = 0x10
ARCHIVE = 0x20
DRIVE_CDROM = 5


def fixtures_dir() -> str:
    return os.path.join(windows_dir(), "fixtures")


def fixture(name: str) -> str:
    return os.path.join(fixtures_dir(), name)


def scratch_folder(test: unittest.TestCase) -> str:
    """A fresh folder for |test| in the work directory, removed afterwards."""
    os.makedirs(work_dir(), exist_ok=True)
    folder = tempfile.mkdtemp(prefix="medium-", dir=work_dir())
    test.addCleanup(remove_tree, folder)
    return folder


def remove_tree(path: str):
    """Removes |path|, also where an extracted image left folders read-only."""
    for folder, _, _ in os.walk(path):
        os.chmod(folder, 0o755)
    shutil.rmtree(path)


def make_medium(arguments: List[str]) -> subprocess.CompletedProcess:
    return subprocess.run([MAKE_MEDIUM] + arguments, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


def build_medium(test: unittest.TestCase, folder: str, data: List[str],
                 options: List[str]) -> str:
    """Makes folder/medium and folder/medium.iso from the test installer, an
    .ini of another name, the files |data| and further |options|; returns the
    medium's folder."""
    ini = os.path.join(folder, "product.ini")
    with open(ini, "wb") as out:
        out.write(INI)
    out = os.path.join(folder, "medium")
    arguments = ["--installer", fixture("ZRTinstall.exe"), "--ini", ini,
                 "--launcher", os.path.join(windows_dir(), "SetupZRT.exe")]
    for path in data:
        arguments += ["--data", path]
    made = make_medium(arguments + options + [out])
    test.assertEqual(made.returncode, 0, made.stderr.decode("utf-8", "replace"))
    return out


def joliet_tree(image: str) -> List[str]:
    """The image's paths as xorriso lists its Joliet tree (Rock Ridge not
    read), sorted."""
    listing = subprocess.run(["xorriso", "-no_rc", "-read_fs", "norock", "-indev", image,
                              "-sh_style_result", "on", "-find", "/", "-exec", "echo"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True)
    return sorted(listing.stdout.decode("utf-8").splitlines())


def volume_labels(image: str) -> Dict[str, str]:
    """The volume identifiers of the primary descriptor ("iso9660", ASCII) and
    of the Joliet one ("joliet", UCS-2), read from the image's bytes."""
    labels = {}
    with open(image, "rb") as source:
        for sector in range(16, 32):
            source.seek(sector * 2048)
            descriptor = source.read(2048)
            if descriptor[1:6] != b"CD001" or descriptor[0] == 255:
                break
            if descriptor[0] == 1:
                labels["iso9660"] = descriptor[40:72].decode("ascii").rstrip()
            elif descriptor[0] == 2 and descriptor[88:91] in (b"%/@", b"%/C", b"%/E"):
                labels["joliet"] = descriptor[40:72].decode("utf-16-be").rstrip()
    return labels


def files_below(folder: str) -> Dict[str, bytes]:
    """Every file below |folder| by its relative Windows path, with its bytes."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as source:
                found[os.path.relpath(path, folder).replace("/", "\\")] = source.read()
    return found


class MediumImage(unittest.TestCase):
    """A medium made from the test installer and notifier and data files with
    names at the edges of Joliet."""
    needs_prefix = False

    def setUp(self):
        folder = scratch_folder(self)
        self.data = []
        for name in ODD_NAMES:
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(name.encode("utf-8"))
            self.data.append(path)
        self.data.append(fixture("ZrtNotifier.exe"))
        self.out = build_medium(self, folder, self.data, ["--label", "ZRT_TEST"])
        self.parent = folder

    def test_folder_holds_the_files_under_the_launchers_names(self):
        with open(os.path.join(windows_dir(), "SetupZRT.exe"), "rb") as launcher, \
                open(fixture("ZRTinstall.exe"), "rb") as installer:
            expected = {"autorun.inf": DEFAULT_AUTORUN, PRODUCT_INI: INI,
                        "SetupZRT.exe": launcher.read(), "data\\ZRTinstall.exe": installer.read()}
        for path in self.data:
            with open(path, "rb") as source:
                expected["data\\" + os.path.basename(path)] = source.read()
        found = files_below(self.out)
        self.assertEqual(sorted(found), sorted(expected))
        for name, content in expected.items():
            self.assertEqual(found[name], content, name)
        # Nothing else beside the medium: no scratch folder left behind.
        self.assertEqual(sorted(os.listdir(self.parent)),
                         sorted(["medium", "medium.iso", "product.ini"] + ODD_NAMES))

    def test_joliet_tree_keeps_the_exact_names(self):
        expected = ["/", "/data"] + ["/" + name.replace("\\", "/") for name in LAUNCHER_FILES]
        expected += ["/data/" + os.path.basename(path) for path in self.data]
        self.assertEqual(joliet_tree(self.out + ".iso"), sorted(expected))

    def test_label_is_in_both_descriptors(self):
        self.assertEqual(volume_labels(self.out + ".iso"),
                         {"iso9660": "ZRT_TEST", "joliet": "ZRT_TEST"})


@dataclass
class Refusal:
    """Inputs make-medium must refuse. In |arguments| and |problems|, "{s}"
    stands for the scratch folder, "{f}" for the fixtures, "{w}" for the
    launcher's folder; the problems are the lines make-medium prints before
    "nothing written", in order."""
    name: str
    arguments: List[str]
    problems: List[str]
    # Made in the scratch folder first; None: a file of 4 GiB, sparse.
    files: Dict[str, Optional[bytes]] = field(default_factory=dict)
    exit_code: int = 2
    # A folder of the scratch folder that is a read-only file system for the
    # run (a tmpfs mounted in a mount namespace of its own).
    read_only: Optional[str] = None


def medium_arguments(*extra: str, installer: Optional[str] = "{f}/ZRTinstall.exe",
                     ini: Optional[str] = "{s}/product.ini",
                     launcher: Optional[str] = "{w}/SetupZRT.exe",
                     out: str = "{s}/out/medium") -> List[str]:
    """A command line that would make |out|; None leaves an option out."""
    arguments = []
    for option, value in (("--installer", installer), ("--ini", ini), ("--launcher", launcher)):
        if value is not None:
            arguments += [option, value]
    return arguments + list(extra) + [out]


def refused_name(name: str, file_name: str, reason: str) -> Refusal:
    """A --data file whose name would not reach Windows unchanged."""
    return Refusal("data_name_" + name, medium_arguments("--data", "{s}/" + file_name),
                   ["--data {s}/%s: the name %r %s" % (file_name, file_name, reason)],
                   files={file_name: b"x"})


NO_NEW_FOLDER = ("names no new folder; give the path of a folder to make, such as "
                 "build/medium")
LABEL_RULE = ("must be 1 to 16 characters of A-Z, 0-9 and _ (ISO 9660's characters; "
              "Joliet's label, the one Windows shows, holds 16)")

REFUSALS = [
    Refusal("installer_missing", medium_arguments(installer="{s}/missing.exe"),
            ["--installer {s}/missing.exe: no such file"]),
    Refusal("installer_empty", medium_arguments(installer="{s}/empty.exe"),
            ["--installer {s}/empty.exe: not a Windows program (no MZ header)"],
            files={"empty.exe": b""}),
    Refusal("installer_dos_stub_only", medium_arguments(installer="{s}/stub.exe"),
            ["--installer {s}/stub.exe: not a Windows program (no PE header)"],
            files={"stub.exe": b"MZ" + bytes(126)}),
    Refusal("launcher_not_a_program", medium_arguments(launcher="{s}/product.ini"),
            ["--launcher {s}/product.ini: not a Windows program (no MZ header)"]),
    Refusal("ini_is_a_folder", medium_arguments(ini="{s}"), ["--ini {s}: not a file"]),
    Refusal("autorun_missing", medium_arguments("--autorun", "{s}/autorun.inf"),
            ["--autorun {s}/autorun.inf: no such file"]),
    Refusal("data_of_4_gib", medium_arguments("--data", "{s}/big.cab"),
            ["--data {s}/big.cab: 4 GiB or larger; an ISO 9660 image holds smaller files only"],
            files={"big.cab": None}),
    refused_name("of_65_characters", "n" * 61 + ".txt", "is 65 characters long; Joliet holds 64"),
    refused_name("with_semicolon", "setup;1.cab",
                 "has ';', which Joliet or Windows does not allow in a name"),
    refused_name("with_tab_and_bar", "a|b\tc.txt",
                 "has '\\t', '|', which Joliet or Windows does not allow in a name"),
    refused_name("ending_with_dot", "readme.", "ends with a dot or a blank, which Windows drops"),
    refused_name("of_a_device", "Nul.txt", "is a device name on Windows"),
    refused_name("outside_ucs2", "\U0001F4BF.txt",
                 "has a character outside UCS-2, which Joliet cannot hold"),
    refused_name("not_utf8", os.fsdecode(b"caf\xe9.txt"), "is not valid UTF-8"),
    Refusal("data_named_as_the_installer", medium_arguments("--data", "{s}/zrtinstall.EXE"),
            ["--data {s}/zrtinstall.EXE: data\\zrtinstall.EXE is already the installer's name"],
            files={"zrtinstall.EXE": b"MZ"}),
    Refusal("two_data_files_of_one_name",
            medium_arguments("--data", "{s}/a/Readme.txt", "--data", "{s}/b/README.TXT"),
            ["--data {s}/b/README.TXT: data\\README.TXT is already the name of --data "
             "{s}/a/Readme.txt"],
            files={"a/Readme.txt": b"a", "b/README.TXT": b"b"}),
    Refusal("label_of_17_characters", medium_arguments("--label", "ZRT_SETUP_MEDIUM1"),
            ["--label 'ZRT_SETUP_MEDIUM1': " + LABEL_RULE]),
    Refusal("label_lower_case", medium_arguments("--label", "zrt setup"),
            ["--label 'zrt setup': " + LABEL_RULE]),
    Refusal("medium_exists", medium_arguments(),
            ["{s}/out/medium exists; remove it first"], files={"out/medium/kept": b"kept"}),
    Refusal("image_exists", medium_arguments(),
            ["{s}/out/medium.iso exists; remove it first"], files={"out/medium.iso": b"kept"}),
    Refusal("out_empty", medium_arguments(out=""), ["OUT '': " + NO_NEW_FOLDER]),
    Refusal("out_the_current_folder", medium_arguments(out="."), ["OUT .: " + NO_NEW_FOLDER]),
    Refusal("out_below_a_file", medium_arguments(out="{s}/plain/medium"),
            ["OUT {s}/plain/medium: {s}/plain is a file, not a folder"],
            files={"plain": b"x"}),
    Refusal("out_on_a_read_only_file_system", medium_arguments(out="{s}/ro/new/medium"),
            ["OUT {s}/ro/new/medium: {s}/ro is on a read-only file system"],
            files={"ro/.keep": b""}, read_only="ro"),
    # Every problem is told at once.
    Refusal("installer_missing_and_bad_label",
            medium_arguments("--label", "", installer="{s}/missing.exe"),
            ["--installer {s}/missing.exe: no such file", "--label '': " + LABEL_RULE]),
    Refusal("no_ini", medium_arguments(ini=None), []),
]


def make_medium_read_only(test: unittest.TestCase, folder: str,
                          arguments: List[str]) -> subprocess.CompletedProcess:
    """make_medium(|arguments|) with an empty read-only file system on
    |folder|, mounted in a mount namespace of the run's own (root only)."""
    mounted = 'mount -t tmpfs -o ro none "$0" && exec "$@"'
    if os.geteuid() != 0 or subprocess.run(
            ["unshare", "-m", "sh", "-c", mounted, folder, "true"],
            stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
        test.skipTest("no mount namespace to make a read-only file system in")
    return subprocess.run(["unshare", "-m", "sh", "-c", mounted, folder, MAKE_MEDIUM]
                          + arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)


class Refusals(unittest.TestCase):
    """make-medium refuses with one line per problem and writes nothing: no
    medium, no image, no scratch folder, and what was there stays."""
    needs_prefix = False


def refusal_test(row: Refusal):
    def test(self):
        folder = scratch_folder(self)
        files = dict(row.files, **{"product.ini": INI})
        made = set()  # every path the test makes, relative
        for name, content in files.items():
            parts = name.split("/")
            made.update(os.path.join(*parts[:end]) for end in range(1, len(parts) + 1))
            path = os.path.join(folder, *parts)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                if content is None:
                    out.truncate(4 * 1024 ** 3)
                else:
                    out.write(content)

        def fill(text: str) -> str:
            return (text.replace("{s}", folder).replace("{f}", fixtures_dir())
                    .replace("{w}", windows_dir()))
        arguments = [fill(argument) for argument in row.arguments]
        if row.read_only:
            result = make_medium_read_only(self, os.path.join(folder, row.read_only), arguments)
        else:
            result = make_medium(arguments)
        self.assertEqual(result.returncode, row.exit_code, result.stderr)
        if row.problems:
            # Python prints what it cannot encode as backslash escapes.
            expected = [("make-medium: " + fill(line)).encode("utf-8", "backslashreplace")
                        for line in row.problems] + [b"make-medium: nothing written"]
            self.assertEqual(result.stderr.splitlines(), expected)
        self.assertEqual(result.stdout, b"")
        left = {os.path.relpath(os.path.join(parent, name), folder)
                for parent, folders, names in os.walk(folder) for name in folders + names}
        self.assertEqual(sorted(left), sorted(made), "make-medium left something behind")
        for name, content in files.items():
            if content is not None:
                with open(os.path.join(folder, *name.split("/")), "rb") as source:
                    self.assertEqual(source.read(), content, name + " was changed")
    test.__doc__ = row.name.replace("_", " ")
    return test


for refusal in REFUSALS:
    setattr(Refusals, "test_" + refusal.name, refusal_test(refusal))


# Stands in for xorriso: starts a second program and waits, as if writing a
# large image, after writing both process ids to the file that
# MAKE_MEDIUM_TEST_PIDS names.
SLOW_XORRISO = """#!/bin/sh
sleep 600 &
echo "$$ $!" > "$MAKE_MEDIUM_TEST_PIDS"
wait
"""


def process_gone(pid: int) -> bool:
    """Whether |pid| has ended (a zombie that waits for its reaper counts)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


class Interruption(unittest.TestCase):
    """A stop signal while the image is written (a CI time-out, Ctrl-C, a
    closed terminal): make-medium ends the image writer and what that
    started, removes its work folder and dies of the signal."""
    needs_prefix = False

    def test_stop_signals_while_writing(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                folder = scratch_folder(self)
                tools = os.path.join(folder, "bin")
                os.makedirs(tools)
                with open(os.path.join(tools, "xorriso"), "w") as out:
                    out.write(SLOW_XORRISO)
                os.chmod(os.path.join(tools, "xorriso"), 0o755)
                ini = os.path.join(folder, "product.ini")
                with open(ini, "wb") as out:
                    out.write(INI)
                pids = os.path.join(folder, "pids")
                env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"],
                           MAKE_MEDIUM_TEST_PIDS=pids)
                out = os.path.join(folder, "out", "medium")
                started = subprocess.Popen(
                    [MAKE_MEDIUM, "--installer", fixture("ZRTinstall.exe"), "--ini", ini,
                     "--launcher", os.path.join(windows_dir(), "SetupZRT.exe"), out],
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
                deadline = time.monotonic() + 60 * TIME_SCALE
                while not (os.path.exists(pids) and os.path.getsize(pids)):
                    if started.poll() is not None:
                        self.fail("make-medium ended first: %r" % (started.communicate(),))
                    self.assertLess(time.monotonic(), deadline, "the image was never written")
                    time.sleep(0.1)
                with open(pids) as source:
                    writers = [int(pid) for pid in source.read().split()]
                started.send_signal(signum)
                stdout, stderr = started.communicate(timeout=60)
                self.assertEqual(started.returncode, -signum, stderr)
                self.assertEqual(stdout, b"")
                self.assertEqual(stderr.decode().splitlines(), [
                    "make-medium: stopped by %s; %s not written, nothing left behind"
                    % (signum.name, out)])
                self.assertEqual(sorted(os.listdir(folder)), ["bin", "pids", "product.ini"])
                for pid in writers:
                    self.assertTrue(process_gone(pid), "process %d still runs" % pid)


# The CD-ROM drive. run_case.exe starts the launcher in "D:", which is the
# drive's root (no other current directory was ever set on it).
CDROM = "D:"


class CdromCase(Case):
    """A case whose medium is the disc in drive D: as make-medium made it;
    the test installer installs the notifier from the disc's data folder."""

    def __init__(self, wine: DrivesWine, name: str):
        super().__init__(wine, name)
        self.medium_dir = CDROM

    def build_medium(self, medium: Medium):
        self.medium_built = self.medium_files()


# The installer installs the notifier from the disc.
FIRST_INSTALLATION = Row("first_installation_from_cdrom",
                         installer=Installer(notifier_source=CDROM + "\\data\\ZrtNotifier.exe"),
                         notifier_in_product=False)


class CdromDrive(unittest.TestCase):
    """The launcher started from a CD-ROM drive, as autorun starts it, with
    the medium's image extracted into the drive's folder."""

    def setUp(self):
        folder = scratch_folder(self)
        medium = build_medium(self, folder, [fixture("ZrtNotifier.exe")], [])
        cd = os.path.join(folder, "cd")
        extracted = subprocess.run(["xorriso", "-no_rc", "-osirrox", "on", "-read_fs", "norock",
                                    "-indev", medium + ".iso", "-extract", "/", cd],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        self.wine = DrivesWine(suite_wine().prefix)
        self.wine.map_drive(CDROM[0], cd)
        self.addCleanup(self.wine.unmap_drive, CDROM[0])

        self.case = CdromCase(self.wine, case_name(self))
        self.addCleanup(self.case.cleanup)
        self.run_result, product = start_row(self.case, FIRST_INSTALLATION)
        check_run(self, FIRST_INSTALLATION, self.case, self.run_result, product)
        self.staging = staging_folder(self, FIRST_INSTALLATION, self.run_result)

    def probe(self, steps: List[str]) -> List[tuple]:
        """Runs file_probe.exe with |steps|; (step, path, result, error) for each."""
        shutil.copyfile(fixture("file_probe.exe"),
                        self.wine.unix(self.case.tools_dir + "\\file_probe.exe"))
        result = self.case.dir + "\\probe.jsonl"
        output = self.wine.unix(self.case.dir + "\\probe.out")
        rc = self.wine.run(["wine", self.case.tools_dir + "\\file_probe.exe", result] + steps,
                           output, timeout=120 * TIME_SCALE)
        self.assertEqual(rc, 0, "file_probe.exe failed; output in " + output)
        with open(self.wine.unix(result), encoding="utf-8") as source:
            return [(r["step"], r["path"], r["result"], r["error"])
                    for r in map(json.loads, source)]

    def test_first_installation(self):
        """The whole run as from any medium; the drive is a CD-ROM drive and
        the disc's files are read-only. CopyFileW gives a copy its source's
        attributes; the launcher drops read-only from its copies again. (Wine
        marks every file as to be archived.)"""
        s = self.staging
        medium = [CDROM + "\\" + name for name in LAUNCHER_FILES]
        copies = [s + "\\" + name for name in LAUNCHER_FILES]
        steps = (["drive:" + CDROM + "\\"]
                 + ["attributes:" + path for path in medium + [s, s + "\\data"] + copies])
        found = {(step, path): result for step, path, result, _ in self.probe(steps)}
        self.assertEqual(found.pop(("drive", CDROM + "\\")), DRIVE_CDROM)
        expected = {("attributes", path): READONLY | ARCHIVE for path in medium}
        expected.update({("attributes", path): ARCHIVE for path in copies})
        expected[("attributes", s)] = DIRECTORY
        expected[("attributes", s + "\\data")] = DIRECTORY
        self.assertEqual(found, expected)

    def test_staging_folder_deletion(self):
        """A program of the user's can remove the staging folder file by file
        (DeleteFileW, RemoveDirectoryW), as after a start from a hard disk."""
        s = self.staging
        steps = (["delete:" + s + "\\" + name for name in LAUNCHER_FILES]
                 + ["rmdir:" + s + "\\data", "rmdir:" + s])
        self.assertEqual([entry[:3] for entry in self.probe(steps)],
                         [(step.split(":", 1)[0], step.split(":", 1)[1], 1) for step in steps])
        self.assertFalse(os.path.lexists(self.wine.unix(s)), "the staging folder is still there")


if __name__ == "__main__":
    test_main(__name__)
