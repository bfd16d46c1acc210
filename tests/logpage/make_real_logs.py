"""Makes the real logs in tests/logpage/logs: runs of a built launcher under
Wine in situations the Wine suite does not keep a log of.

The log page's test reads these files as customers send them; they are
committed, so the test needs no Wine run of its own for them. Run again when
the launcher's lines change, with the windows build tree of the launcher to
run (its fixtures/ come from FIXTURES_DIR, by default that tree's own):

  make_real_logs.py WINDOWS_DIR PREFIX_NAME OUT_DIR [FIXTURES_DIR]

PREFIX_NAME names the logs ("current", "a00c87b"). Root only (the full disk
is a small tmpfs). The prefix is made in a temporary folder and removed.
"""

import os
import shutil
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tools"), os.path.join(ROOT, "tests", "wine")]

from winetest import Case, Launch, Medium, suite_wine  # noqa: E402

# The user's temporary directory as Windows 10 names it, long enough that a
# mail client's wrap at 72 or 78 columns breaks its lines.
LONG_TEMP = "C:\\Users\\Margarethe.Oberhauser-Lindqvist\\AppData\\Local\\Temp"


def plant_data_folder(temp_unix: str, stop: threading.Event):
    """Puts a folder "data" into each new staging folder as soon as it
    appears, as another program in a shared temporary directory could."""
    seen = set()
    while not stop.is_set():
        try:
            names = os.listdir(temp_unix)
        except FileNotFoundError:  # not made yet
            continue
        for name in names:
            path = os.path.join(temp_unix, name)
            if name.startswith("KES") and name.endswith(".tmp") and name not in seen \
                    and os.path.isdir(path):
                seen.add(name)
                try:
                    os.mkdir(os.path.join(path, "data"))
                except OSError:
                    pass


def run(wine, name: str, launch: Launch, planted: bool = False) -> bytes:
    case = Case(wine, name)
    stop = threading.Event()
    try:
        case.place_notifier(case.product_dir + "\\ZrtNotifier.exe")
        if planted:
            temp_unix = wine.unix(case.temp if launch.temp is None else launch.temp)
            planter = threading.Thread(target=plant_data_folder, args=(temp_unix, stop))
            planter.start()
        try:
            result = case.run(launch)
        finally:
            stop.set()
            if planted:
                planter.join()
        if result.log is None:
            raise RuntimeError("%s left no log" % name)
        return result.log
    finally:
        case.cleanup()


def make(windows: str, fixtures: str, label: str, out: str, work: str):
    # The launcher to run beside the fixtures to run it with.
    tree = os.path.join(work, "windows")
    os.makedirs(tree)
    shutil.copyfile(os.path.join(windows, "SetupZRT.exe"), os.path.join(tree, "SetupZRT.exe"))
    shutil.copytree(fixtures, os.path.join(tree, "fixtures"))
    os.environ["WINETEST_WINDOWS_DIR"] = tree
    os.environ["WINETEST_WORK_DIR"] = work
    wine = suite_wine()
    try:
        wine.create(os.path.join(work, "setup.out"))
        # The copy of a large SetupZRT.exe gives the planter time to act.
        slow = Medium(padding={"SetupZRT.exe": 32 * 1024 * 1024})
        runs = {
            "first-installation-long-temp": (Launch(temp=LONG_TEMP), False),
            "data-folder-planted": (Launch(medium=slow), True),
            "no-room-for-the-staging-folder": (Launch(temp_inodes=2), False),
            "medium-without-installer": (Launch(medium=Medium(installer=False),
                                                error_box=True), False),
        }
        logs = {}
        for name, (launch, planted) in runs.items():
            logs["%s-%s.log" % (label, name)] = run(wine, name, launch, planted)
    finally:
        # Nothing of the prefix's may go on writing into the folder.
        wine.stop()
        wine.wait(limit=60)
    # Only once every run has its log, so that a failed run changes nothing.
    os.makedirs(out, exist_ok=True)
    for name, log in logs.items():
        with open(os.path.join(out, name), "wb") as kept:
            kept.write(log)
        print("%s: %d bytes" % (name, len(log)))


def main(argv: list) -> int:
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    windows, label, out = os.path.abspath(argv[0]), argv[1], os.path.abspath(argv[2])
    fixtures = os.path.abspath(argv[3]) if len(argv) == 4 else os.path.join(windows, "fixtures")
    for needed in (os.path.join(windows, "SetupZRT.exe"), os.path.join(fixtures, "run_case.exe")):
        if not os.path.isfile(needed):
            print("make_real_logs: %s is missing (build it with scripts/build)" % needed,
                  file=sys.stderr)
            return 1
    if os.geteuid() != 0:
        print("make_real_logs: runs as root only (the full disk is a small tmpfs)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="real-logs.")
    try:
        make(windows, fixtures, label, out, work)
    except KeyboardInterrupt:
        print("make_real_logs: interrupted; no log was written", file=sys.stderr)
        return 130
    except (OSError, RuntimeError) as error:
        print("make_real_logs: %s; no log was written" % error, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
