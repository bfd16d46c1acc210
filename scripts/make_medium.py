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
OUT and OUT.iso appear; on any refusal or failure neither exists. SIGTERM,
SIGINT or SIGHUP stop the programs it started and remove its work folder;
it then dies of that signal. Once written, it names the launcher it took and
whether that carries an Authenticode signature (it is not verified here).
Exit codes: 0 written, 1 failed while writing, 2 refused (every problem with
the arguments, one line each; xorriso missing).
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from typing import List, Optional, Tuple

from product_names import PRODUCT_INI

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_LAUNCHER = os.path.join(ROOT, "build", "windows", "SetupZRT.exe")
DEFAULT_LABEL = "ZRT_SETUP"

# The names the launcher copies from the medium's root, as it spells them
# (the product's .ini as its constants name it).
AUTORUN = "autorun.inf"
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


def signature_state(path: str) -> str:
    """"Authenticode-signed" when the PE image |path| names a certificate
    table, else "unsigned"."""
    with open(path, "rb") as source:
        header = source.read(4096)
    pe = int.from_bytes(header[60:64], "little")
    # The optional header's magic tells where its data directories start:
    # PE32 at 96 bytes into it, PE32+ at 112; the certificate table is the
    # fifth directory.
    optional = pe + 24
    directories = optional + (112 if header[optional:optional + 2] == b"\x0b\x02" else 96)
    size = int.from_bytes(header[directories + 4 * 8 + 4:directories + 4 * 8 + 8], "little")
    return "Authenticode-signed" if size else "unsigned"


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
    problem = out_problem(args.out)
    if problem:
        found.append("OUT %s: %s" % (args.out or "''", problem))
    else:
        for path in (args.out, args.out + ".iso"):
            if os.path.lexists(path):
                found.append("%s exists; remove it first" % path)
    return found


def out_problem(out: str) -> Optional[str]:
    """Why the new folder |out| (as the user gave it) cannot be made."""
    if os.path.basename(os.path.normpath(out)) in ("", ".", ".."):
        return "names no new folder; give the path of a folder to make, such as build/medium"
    # The nearest folder above OUT that exists, as the user would name it.
    parent = os.path.dirname(os.path.normpath(out)) or "."
    while not os.path.lexists(parent):
        parent = os.path.dirname(parent) or "."
    if not os.path.isdir(parent):
        return "%s is a file, not a folder" % parent
    if os.statvfs(parent).f_flag & os.ST_RDONLY:
        return "%s is on a read-only file system" % parent
    if not os.access(parent, os.W_OK | os.X_OK):
        return "%s is not writable" % parent
    return None


def layout(args: argparse.Namespace, launcher: str) -> List[Tuple[str, Optional[str]]]:
    """The medium's files: (path on the medium with "/", source file or None
    for the default autorun.inf)."""
    files = [(AUTORUN, args.autorun), (PRODUCT_INI, args.ini), (LAUNCHER, launcher),
             (DATA + "/" + INSTALLER, args.installer)]
    files += [(DATA + "/" + os.path.basename(path), path) for path in args.data]
    return files


# The signals that stop a run: a CI time-out, Ctrl-C, a closed terminal.
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Seconds a stopped program has to end before it is killed.
STOP_GRACE = 10


class Stopped(Exception):
    """A stop signal arrived."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


def on_stop(signum: int, _frame):
    # A second signal must not cut the clean-up short.
    for each in STOP_SIGNALS:
        signal.signal(each, signal.SIG_IGN)
    raise Stopped(signum)


@contextlib.contextmanager
def stop_signals_held():
    """Holds the stop signals back while something that must be cleaned up
    is made and recorded; they arrive when the block ends."""
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)


def run(command: List[str], **options) -> subprocess.CompletedProcess:
    """Runs |command| to its end in a process group of its own. Whatever
    stops the wait (a stop signal too) stops the whole group first, so that
    no program of it goes on writing."""
    child = None
    try:
        with stop_signals_held():
            child = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, process_group=0,
                preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS),
                **options)
        out, err = child.communicate()
        return subprocess.CompletedProcess(command, child.returncode, out, err)
    except BaseException:
        if child is not None:
            stop_group(child)
        raise


def stop_group(child: subprocess.Popen):
    """Ends |child| and every program in its process group."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(child.pid, signal.SIGTERM)
    try:
        child.wait(timeout=STOP_GRACE)
    except subprocess.TimeoutExpired:
        pass
    with contextlib.suppress(ProcessLookupError):
        os.killpg(child.pid, signal.SIGKILL)
    child.wait()


def joliet_tree(image: str) -> List[str]:
    """The image's paths as Windows reads them: the Joliet tree, not Rock
    Ridge, sorted, "/" first."""
    listing = run(
        ["xorriso", "-no_rc", "-read_fs", "norock", "-indev", image, "-sh_style_result", "on",
         "-find", "/", "-exec", "echo"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    listing.check_returncode()
    return sorted(listing.stdout.decode("utf-8").splitlines())


def write(args: argparse.Namespace, launcher: str, out: str):
    """Writes the medium in a scratch folder beside OUT and moves the folder
    and the image into place once the image reads back right."""
    scratch = None
    try:
        with stop_signals_held():
            scratch = tempfile.mkdtemp(prefix=".make-medium-", dir=os.path.dirname(out))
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

        made = run(["xorriso", "-no_rc", "-as", "mkisofs", "-r", "-J", "-V", args.label, "-o",
                    image, folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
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
        if scratch is not None:
            shutil.rmtree(scratch)


def make(args: argparse.Namespace) -> int:
    if shutil.which("xorriso") is None:
        print("make-medium: xorriso is not installed or not on the PATH (scripts/install-deps "
              "installs it); nothing written", file=sys.stderr)
        return 2
    out = os.path.abspath(args.out)
    found = problems(args, out)
    launcher = args.launcher or DEFAULT_LAUNCHER
    if not found and args.launcher is None:
        if not os.path.exists(launcher):
            print("make-medium: building the launcher (scripts/build)", file=sys.stderr)
            run([os.path.join(ROOT, "scripts", "build")])
        problem = file_problem(launcher, True)
        if problem:
            found.append("the launcher %s: %s" % (launcher, problem))
    if found:
        for problem in found:
            print("make-medium: " + problem, file=sys.stderr)
        print("make-medium: nothing written", file=sys.stderr)
        return 2

    # Folders above OUT that this run makes, the deepest first: a run that
    # does not finish removes them again.
    missing = []
    parent = os.path.dirname(out)
    while not os.path.isdir(parent):
        missing.append(parent)
        parent = os.path.dirname(parent)
    written = False
    try:
        os.makedirs(os.path.dirname(out), exist_ok=True)
        write(args, launcher, out)
        written = True
    except OSError as error:
        print("make-medium: %s: %s; nothing written" % (args.out, error.strerror or error),
              file=sys.stderr)
        return 1
    except (RuntimeError, subprocess.CalledProcessError) as error:
        print("make-medium: %s: %s; nothing written" % (args.out, error), file=sys.stderr)
        return 1
    finally:
        if not written:
            for folder in missing:
                with contextlib.suppress(OSError):
                    os.rmdir(folder)
    print("make-medium: wrote %s and %s (label %s)" % (out, out + ".iso", args.label))
    print("make-medium: launcher %s, %s" % (launcher, signature_state(launcher)))
    return 0


def main(argv: List[str]) -> int:
    args = parse(argv)
    for signum in STOP_SIGNALS:
        signal.signal(signum, on_stop)
    try:
        return make(args)
    except Stopped as stop:
        print("make-medium: stopped by %s; %s not written, nothing left behind"
              % (signal.Signals(stop.signum).name, args.out), file=sys.stderr)
        # Dies of the signal, as the caller expects of a stopped program.
        signal.signal(stop.signum, signal.SIG_DFL)
        os.kill(os.getpid(), stop.signum)
        return 128 + stop.signum


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
