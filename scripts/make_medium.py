"""Assembles a setup medium from a product's files: the folder OUT, and beside
it the disc image OUT.iso (see scripts/make-medium for the command line).

The medium holds the files the launcher copies, under the names it spells:
autorun.inf, the product's .ini, SetupZRT.exe and data\\ZRTinstall.exe; each
--data file goes into data\\ under its own name. The image is ISO 9660 with
Joliet, the tree Windows reads (UCS-2 names of up to 64 characters, case kept),
and Rock Ridge for other systems; Windows ignores Rock Ridge, and the plain ISO
9660 names (8.3, upper case) are read by neither.

Every input is checked before anything is written, and the image's Joliet
tree is read back and compared with the names the medium must have before
OUT and OUT.iso appear; on any refusal or failure neither exists.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from typing import List, Optional, Tuple

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_LAUNCHER = os.path.join(ROOT, "build", "windows", "SetupZRT.exe")
DEFAULT_LABEL = "ZRT_SETUP"

# The names the launcher copies from the medium's root, as it spells them.
AUTORUN = "autorun.inf"
PRODUCT_INI = "{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini"
LAUNCHER = "SetupZRT.exe"
DATA = "data"
INSTALLER = "ZRTinstall.exe"

# Starts the launcher and shows its icon for the disc.
DEFAULT_AUTORUN = b"[autorun]\r\nopen=SetupZRT.exe\r\nicon=SetupZRT.exe,0\r\n"

# The longest Joliet name, in UCS-2 characters; a longer one is cut short.
JOLIET_NAME_LIMIT = 64
# Characters that Joliet or Windows keeps out of a name (besides 0x00-0x1F):
# Joliet forbids * / : ; ? \ (";" starts a version number), Windows < > " |.
FORBIDDEN = set('*/:;?\\<>"|')
# Names Windows opens as devices, with any extension.
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {
    "%s%d" % (port, number) for port in ("COM", "LPT") for number in range(1, 10)}
# The volume label: ISO 9660 allows these characters only, and Joliet's label
# holds 16 characters, the one Windows shows.
LABEL_CHARACTERS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
LABEL_LIMIT = 16
# ISO 9660 keeps a file's size in 32 bits; a larger file needs several extents,
# which not every Windows reads.
FILE_SIZE_LIMIT = 4 * 1024 ** 3


def name_problem(name: str) -> Optional[str]:
    """Why |name| (one file name, as Linux decoded it) would not reach Windows
    unchanged through the image's Joliet tree; None if it would."""
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return "is not valid UTF-8"
    if any(ord(char) > 0xFFFF for char in name):
        return "has a character outside UCS-2, which Joliet cannot hold"
    if len(name) > JOLIET_NAME_LIMIT:
        return "is %d characters long; Joliet holds %d" % (len(name), JOLIET_NAME_LIMIT)
    bad = sorted({char for char in name if char in FORBIDDEN or ord(char) < 0x20})
    if bad:
        return "has %s, which Joliet or Windows does not allow in a name" % ", ".join(
            repr(char) for char in bad)
    if name.endswith((".", " ")):
        return "ends with a dot or a blank, which Windows drops"
    if name.split(".")[0].rstrip(" ").upper() in DEVICES:
        return "is a device name on Windows"
    return None


def label_problem(label: str) -> Optional[str]:
    if not label or len(label) > LABEL_LIMIT or not set(label) <= LABEL_CHARACTERS:
        return ("must be 1 to %d characters of A-Z, 0-9 and _ (ISO 9660's characters; "
                "Joliet's label, the one Windows shows, holds %d)" % (LABEL_LIMIT, LABEL_LIMIT))
    return None


def file_problem(path: str, program: bool) -> Optional[str]:
    """Why |path| cannot be put on the medium; with |program|, it must be a
    Windows program (the launcher starts the installer through the shell)."""
    if not os.path.exists(path):
        return "no such file"
    if not os.path.isfile(path):
        return "not a file"
    if os.path.getsize(path) >= FILE_SIZE_LIMIT:
        return "4 GiB or larger; an ISO 9660 image holds smaller files only"
    try:
        with open(path, "rb") as source:
            header = source.read(64)
            if not program:
                return None
            if len(header) < 64 or header[:2] != b"MZ":
                return "not a Windows program (no MZ header)"
            source.seek(int.from_bytes(header[60:64], "little"))
            if source.read(4) != b"PE\0\0":
                return "not a Windows program (no PE header)"
    except OSError as error:
        return error.strerror or str(error)
    return None


def parse(argv: List[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="scripts/make-medium",
        description="Assembles a setup medium: the folder OUT and its disc image OUT.iso.")
    parser.add_argument("--installer", required=True, metavar="FILE",
                        help="the product's installer, written as data\\" + INSTALLER)
    parser.add_argument("--ini", required=True, metavar="FILE",
                        help="the product's .ini, written as " + PRODUCT_INI)
    parser.add_argument("--autorun", metavar="FILE",
                        help="autorun.inf (default: starts SetupZRT.exe and names its icon)")
    parser.add_argument("--data", action="append", default=[], metavar="FILE",
                        help="another file for data\\, under its own name (repeatable)")
    parser.add_argument("--launcher", metavar="FILE",
                        help="SetupZRT.exe (default: build/windows/SetupZRT.exe, built by "
                             "scripts/build if it is missing)")
    parser.add_argument("--label", default=DEFAULT_LABEL, metavar="TEXT",
                        help="the volume label (default: %s)" % DEFAULT_LABEL)
    parser.add_argument("out", metavar="OUT", help="the medium's folder; the image is OUT.iso")
    return parser.parse_args(argv)


def problems(args: argparse.Namespace, out: str) -> List[str]:
    """Every reason to refuse, one line each. The default launcher is checked
    apart, once the rest has passed, since it may have to be built first."""
    found = []
    inputs = [("--installer", args.installer, True), ("--ini", args.ini, False)]
    if args.autorun is not None:
        inputs.append(("--autorun", args.autorun, False))
    if args.launcher is not None:
        inputs.append(("--launcher", args.launcher, True))
    inputs += [("--data", path, False) for path in args.data]
    for option, path, program in inputs:
        problem = file_problem(path, program)
        if problem:
            found.append("%s %s: %s" % (option, path, problem))

    # Windows compares names without regard to case.
    taken = {INSTALLER.lower(): "the installer's name"}
    for path in args.data:
        name = os.path.basename(path)
        problem = name_problem(name)
        if problem:
            found.append("--data %s: the name %r %s" % (path, name, problem))
        elif name.lower() in taken:
            found.append("--data %s: data\\%s is already %s" % (path, name, taken[name.lower()]))
        else:
            taken[name.lower()] = "the name of --data " + path

    problem = label_problem(args.label)
    if problem:
        found.append("--label %r: %s" % (args.label, problem))
    for path in (out, out + ".iso"):
        if os.path.lexists(path):
            found.append("%s exists; remove it first" % path)
    return found


def layout(args: argparse.Namespace, launcher: str) -> List[Tuple[str, Optional[str]]]:
    """The medium's files: (path on the medium with "/", source file or None
    for the default autorun.inf)."""
    files = [(AUTORUN, args.autorun), (PRODUCT_INI, args.ini), (LAUNCHER, launcher),
             (DATA + "/" + INSTALLER, args.installer)]
    files += [(DATA + "/" + os.path.basename(path), path) for path in args.data]
    return files


def joliet_tree(image: str) -> List[str]:
    """The image's paths as Windows reads them: the Joliet tree, not Rock
    Ridge, sorted, "/" first."""
    listing = subprocess.run(
        ["xorriso", "-no_rc", "-read_fs", "norock", "-indev", image, "-sh_style_result", "on",
         "-find", "/", "-exec", "echo"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    return sorted(listing.stdout.decode("utf-8").splitlines())


def write(args: argparse.Namespace, launcher: str, out: str):
    """Writes the medium in a scratch folder beside OUT and moves the folder
    and the image into place once the image reads back right."""
    scratch = tempfile.mkdtemp(prefix=".make-medium-", dir=os.path.dirname(out))
    try:
        folder = os.path.join(scratch, "medium")
        image = os.path.join(scratch, "medium.iso")
        os.makedirs(os.path.join(folder, DATA))
        files = layout(args, launcher)
        for relative, source in files:
            target = os.path.join(folder, *relative.split("/"))
            if source is None:
                with open(target, "wb") as autorun:
                    autorun.write(DEFAULT_AUTORUN)
            else:
                shutil.copyfile(source, target)

        made = subprocess.run(
            ["xorriso", "-no_rc", "-as", "mkisofs", "-r", "-J", "-V", args.label, "-o", image,
             folder],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if made.returncode != 0:
            sys.stderr.write(made.stdout.decode("utf-8", "replace"))
            raise RuntimeError("xorriso could not make the image (exit %d)" % made.returncode)
        expected = sorted(["/", "/" + DATA] + ["/" + relative for relative, _ in files])
        found = joliet_tree(image)
        if found != expected:
            raise RuntimeError("the image's Joliet tree is %r, not %r" % (found, expected))

        os.rename(folder, out)
        os.rename(image, out + ".iso")
    finally:
        shutil.rmtree(scratch)


def main(argv: List[str]) -> int:
    args = parse(argv)
    out = os.path.abspath(args.out)
    found = problems(args, out)
    launcher = args.launcher or DEFAULT_LAUNCHER
    if not found and args.launcher is None:
        if not os.path.exists(launcher):
            print("make-medium: building the launcher (scripts/build)", file=sys.stderr)
            subprocess.run([os.path.join(ROOT, "scripts", "build")], check=False)
        problem = file_problem(launcher, True)
        if problem:
            found.append("the launcher %s: %s" % (launcher, problem))
    if found:
        for problem in found:
            print("make-medium: " + problem, file=sys.stderr)
        print("make-medium: nothing written", file=sys.stderr)
        return 1

    os.makedirs(os.path.dirname(out), exist_ok=True)
    try:
        write(args, launcher, out)
    except (OSError, RuntimeError, subprocess.CalledProcessError) as error:
        print("make-medium: %s; nothing written" % error, file=sys.stderr)
        return 1
    print("make-medium: wrote %s and %s (label %s)" % (out, out + ".iso", args.label))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
