"""Benchmark of the real SetupZRT.exe under Wine, against floors built with
the same compiler and flags.

  scripts/bench [--quick] [--no-build]

1. Start-to-exit with nothing to do (the product is current): the launcher,
   a do-nothing GUI program and a program of the launcher's shape (same
   window class, hidden window and message loop), started by bench_run.exe
   inside Wine and timed from CreateProcessW to the process's end. Two
   diagnostic programs show what start-up costs come from: the window floor
   with static shell32 and ole32 imports (which the launcher once had), and
   the launcher without its manifest. A second diagnostic starts the
   launcher from Linux with its standard output a file and a character
   device.
2. Staging: media whose data\\ZRTinstall.exe is 16 MiB, 256 MiB and 1 GiB
   (--quick skips 1 GiB). The launcher's staging time comes from its own
   log; floor_copy.exe makes the same four CopyFileW calls; `cp -r` copies
   the same tree on the same file system. Growth with the size: each one's
   largest over smallest time per MiB; the launcher's is judged against the
   CopyFileW floor's, which shares every fixed cost of a run.
3. Footprint: the executable's sections and resources, and the peak resident
   memory of the Wine process of each program: ru_maxrss from wait4 in
   peak_rss, a small host program that starts it (the process's VmHWM when
   it ends).

Compared commands alternate run by run, in an order that rotates from round
to round, after one round that is thrown away; the table gives medians,
quartiles and 95% bootstrap intervals of the ratios.

Everything runs in a fresh prefix under build/bench/prefix with one
persistent wineserver (`wineserver -p`), so that no measured run pays for
the server's start, and one hidden window (bench_run.exe --hold) that keeps
Wine's desktop process running between runs. Payloads are generated under
the prefix at run time and removed afterwards. The table is printed and
written to build/bench/results.csv; raw runs go to build/bench/runs/. Its
machine line and every row's i386_mode say how the Windows code ran: native
32-bit or under qemu-user emulation, whose timings are not comparable with
native ones.

This file runs the cases; beside it, stats.py holds the statistics,
results.py the table and its CSV, and programs.py the building of what runs;
tools/wine_driver.py (on PYTHONPATH, as scripts/bench sets it) runs Wine.
"""

import argparse
import csv
import datetime
import os
import random
import re
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

from product_names import CURRENT_VERSION, LOG_NAME, ON_DEVICE_CODE, PRODUCT_INI, PRODUCT_KEY
from programs import PEAK_RSS, ROOT, WINDOWS, build_launcher, build_programs
from results import Results, verdict
from stats import bootstrap_interval, least_squares, median, ratio_interval, spread
from wine_driver import Wine, WineError

# The programs under test, copied from build/windows right after the build,
# so that a rebuild by someone else during the run cannot mix two versions.
SNAPSHOT = os.path.join(ROOT, "build", "bench", "bin", "tested")
SNAPSHOT_FILES = ["SetupZRT.exe", "SetupZRT_nomanifest.exe", "fixtures/ZRTinstall.exe",
                  "fixtures/ZrtNotifier.exe"]
WORK = os.path.join(ROOT, "build", "bench")
PREFIX = os.path.join(WORK, "prefix")
RUNS = os.path.join(WORK, "runs")
DRIVE_C = os.path.join(PREFIX, "drive_c")
BENCH_C = os.path.join(DRIVE_C, "bench")   # C:\bench
BIN_C = "C:\\bench\\bin"
TEMP_C = "C:\\bench\\temp"
TEMP_UNIX = os.path.join(BENCH_C, "temp")
PRODUCT_C = "C:\\bench\\product"

LOG_LINE = re.compile(r"(\d\d):(\d\d):(\d\d)\.(\d{3})   ([^\r\n]*)\r?\n")

MIB = 1 << 20
# How this machine runs 32-bit x86 code, Wine's 32-bit half included (the
# word scripts/i386-mode prints) -> its name in the results, and the factor
# on every time limit. qemu-user emulation runs it several times slower
# (start-to-exit 6 to 9 times), so its limits are ten times the native ones.
I386_MODES = {"native": ("native 32-bit", 1), "qemu-user": ("qemu-user emulation", 10)}
# Rounds: each round runs every compared command once. A full run takes
# about 5 minutes on a quiet native machine and at most about 15 with every
# batch; under qemu-user emulation it nearly always needs every batch and
# takes about 20 minutes.
STARTUP_ROUNDS = 60
# More batches of STARTUP_ROUNDS while the launcher's ratio to the window
# floor is known less precisely than this (half the 95% interval).
STARTUP_BATCHES = 3
STARTUP_HALF_WIDTH = 0.03
ECHO_ROUNDS = 40
MEMORY_ROUNDS = 7
# Payload size in MiB -> rounds. Short runs get 20 or more, the long one 5.
STAGING_ROUNDS = {16: 40, 256: 30, 1024: 15}
# More batches of STAGING_ROUNDS while the launcher's ratio to the CopyFileW
# floor is known less precisely than this (half the 95% interval).
STAGING_BATCHES = 3
STAGING_HALF_WIDTH = 0.05
# Largest ratio of the launcher's spread of staging times per MiB over the
# sizes (max/min) to the CopyFileW floor's spread in the same run that still
# counts as linear growth. The floor pays the same fixed costs per run, so
# those cancel; two sizes whose times are 5% off the floor's in opposite
# directions make about 1.10.
SPREAD_OVER_FLOOR = 1.10
# Free space kept beyond what a size needs, in MiB.
DISK_MARGIN_MIB = 1024

# Exit codes, one per outcome (docs/benchmark.md). A step that goes wrong
# ends the run with SystemExit("bench: ..."), which exits with FAILED.
DONE = 0           # ran to its end and met every target
FAILED = 1         # a build, Wine or a measured run went wrong; nothing judged
USAGE = 2          # a wrong argument (argparse's code)
REFUSED = 3        # this machine runs no 32-bit x86 code
TARGET_MISSED = 4  # ran to its end, table written, and missed a target
INTERRUPTED = 130  # Ctrl-C


@dataclass(frozen=True)
class Rounds:
    """How much each part runs: the full benchmark's rounds and batches, or
    --smoke's few, which check the script itself."""
    startup: int = STARTUP_ROUNDS
    startup_batches: int = STARTUP_BATCHES
    echo: int = ECHO_ROUNDS
    memory: int = MEMORY_ROUNDS
    staging: Dict[int, int] = field(default_factory=lambda: dict(STAGING_ROUNDS))
    staging_batches: int = STAGING_BATCHES


SMOKE = Rounds(startup=3, startup_batches=1, echo=2, memory=1,
               staging={mib: 2 for mib in STAGING_ROUNDS}, staging_batches=1)


def log(text: str):
    print("bench: " + text, flush=True)


# ---------------------------------------------------------------- Wine

@dataclass
class Ended:
    rc: int
    seconds: float
    max_rss_kib: int  # peak resident set of the process (VmHWM at its end)


class BenchWine(Wine):
    """The benchmark's prefix, whose measured commands run through peak_rss."""

    def timed(self, arguments: List[str], output: str, cwd: Optional[str] = None,
              timeout: float = 600) -> Ended:
        """Runs a command through peak_rss, its output to a file (never a pipe:
        Wine's services inherit it), and returns its exit code, wall time (as
        peak_rss measures it, not Python's 50 ms wait steps) and peak memory.
        |timeout| is in native seconds."""
        result = os.path.join(RUNS, "peak_rss.txt")
        rc = self.run([PEAK_RSS, result, output] + arguments, os.devnull,
                      timeout * self.time_scale, cwd=cwd)
        if rc != 0:
            raise subprocess.CalledProcessError(rc, [PEAK_RSS] + arguments)
        with open(result) as source:
            code, max_rss, microseconds = source.read().split()
        return Ended(int(code), int(microseconds) / 1e6, int(max_rss))


def set_product_key(wine: BenchWine, values: Dict[str, str], output: str):
    """The product key in the registry's 32-bit view holds just |values|."""
    wine.reg(["delete", PRODUCT_KEY, "/f", "/reg:32"], output, check=False)
    for name, value in values.items():
        wine.reg(["add", PRODUCT_KEY, "/v", name, "/d", value, "/f", "/reg:32"], output)


def make_medium(name: str, installer_mib: Optional[int]) -> str:
    """C:\\bench\\<name> with the four setup files; the installer is the test
    installer, padded to |installer_mib| MiB when given. Returns its Unix path."""
    medium = os.path.join(BENCH_C, name)
    if os.path.isdir(medium):
        shutil.rmtree(medium)
    os.makedirs(os.path.join(medium, "data"))
    with open(os.path.join(medium, "autorun.inf"), "wb") as out:
        out.write(b"[autorun]\r\nopen=SetupZRT.exe\r\n")
    with open(os.path.join(medium, PRODUCT_INI), "wb") as out:
        out.write(b"[Setup]\r\nProduct=ZRT\r\n")
    shutil.copyfile(os.path.join(SNAPSHOT, "SetupZRT.exe"), os.path.join(medium, "SetupZRT.exe"))
    installer = os.path.join(medium, "data", "ZRTinstall.exe")
    shutil.copyfile(os.path.join(SNAPSHOT, "ZRTinstall.exe"), installer)
    if installer_mib is not None:
        # Appended data: the program still starts and exits at once.
        target = installer_mib * MIB
        block = random.Random(installer_mib).randbytes(MIB)
        with open(installer, "ab") as out:
            left = target - out.tell()
            if left < 0:
                raise SystemExit("bench: the test installer is larger than %d MiB" % installer_mib)
            while left > 0:
                out.write(block[:min(left, MIB)])
                left -= min(left, MIB)
    return medium


def medium_files(medium: str) -> Dict[str, int]:
    """Relative path (lower case, '/') -> size of every file under |medium|."""
    sizes = {}
    for folder, _, files in os.walk(medium):
        for name in files:
            path = os.path.join(folder, name)
            sizes[os.path.relpath(path, medium).lower()] = os.path.getsize(path)
    return sizes


def clear_temp(keep: Sequence[str] = ()):
    for name in os.listdir(TEMP_UNIX):
        if name in keep:
            continue
        path = os.path.join(TEMP_UNIX, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


# ---------------------------------------------------------------- 1. start-to-exit

STARTUP_PROGRAMS = [
    ("do-nothing floor", BIN_C + "\\floor_empty.exe"),
    ("hidden-window floor", BIN_C + "\\floor_window.exe"),
    ("SetupZRT.exe", "C:\\bench\\medium\\SetupZRT.exe"),
    # Standard output the NUL device, a character device as a console is.
    ("SetupZRT.exe with stdout NUL", "stdout-nul:C:\\bench\\medium\\SetupZRT.exe"),
    ("window floor + shell32/ole32 imports", BIN_C + "\\floor_window_imports.exe"),
    ("SetupZRT.exe without manifest", BIN_C + "\\SetupZRT_nomanifest.exe"),
]


def run_startup_batch(wine: BenchWine, rounds: int, batch: int, output: str) -> Dict[str, List[float]]:
    """One bench_run.exe session of |rounds| rounds: label -> times by round."""
    raw_windows = "C:\\bench\\startup-%d.csv" % batch
    arguments = ["wine", BIN_C + "\\bench_run.exe", raw_windows, str(rounds), "C:\\bench\\medium"]
    for label, path in STARTUP_PROGRAMS:
        arguments.append("%s=%s" % (label, path))
    clear_temp()
    ended = wine.timed(arguments, output, cwd=os.path.join(BENCH_C, "medium"), timeout=1200)
    if ended.rc != 0:
        raise SystemExit("bench: bench_run.exe failed (%d), see %s" % (ended.rc, output))
    messages = read_log_messages()
    if "InitInstance: installed version is equal, do nothing" not in messages or \
            "InitInstance: end" not in messages:
        raise SystemExit("bench: the launcher did not see a current product: %r" % messages)
    shutil.copyfile(wine.unix(raw_windows), os.path.join(RUNS, "startup-%d.csv" % batch))
    times: Dict[str, Dict[int, float]] = {label: {} for label, _ in STARTUP_PROGRAMS}
    with open(wine.unix(raw_windows), newline="") as source:
        for row in csv.DictReader(source):
            times[row["label"]][int(row["round"])] = float(row["ms"])
    return {label: [times[label][r] for r in sorted(times[label])] for label in times}


def bench_startup(wine: BenchWine, results: Results, plan: Rounds, output: str):
    section = "start-to-exit, nothing to do (ms, CreateProcessW to exit, QPC)"
    series: Dict[str, List[float]] = {label: [] for label, _ in STARTUP_PROGRAMS}
    for batch in range(plan.startup_batches):
        log("start-to-exit: batch %d, %d rounds of %d programs"
            % (batch + 1, plan.startup, len(STARTUP_PROGRAMS)))
        for label, values in run_startup_batch(wine, plan.startup, batch, output).items():
            series[label] += values
        low, high = ratio_interval(series["SetupZRT.exe"], series["hidden-window floor"])
        # Other load on the machine widens the interval: then more rounds.
        if (high - low) / 2 <= STARTUP_HALF_WIDTH or batch + 1 == plan.startup_batches:
            break
        log("start-to-exit: ratio interval %.3f-%.3f is wide, running more rounds" % (low, high))

    def compare(subject, floor, target=None, note=""):
        ratio = median(series[subject]) / median(series[floor])
        low, high = ratio_interval(series[subject], series[floor])
        extra = dict(compared_with=floor, ratio=ratio, ratio_low=low, ratio_high=high, note=note)
        if target is not None:
            extra.update(target="<=%.2f" % target, met=verdict(ratio, target))
        return extra

    results.add(section, "do-nothing floor", series["do-nothing floor"], "ms")
    results.add(section, "hidden-window floor", series["hidden-window floor"], "ms")
    results.add(section, "SetupZRT.exe", series["SetupZRT.exe"], "ms",
                **compare("SetupZRT.exe", "hidden-window floor", 1.05))
    results.add(section, "SetupZRT.exe", series["SetupZRT.exe"], "ms",
                **compare("SetupZRT.exe", "do-nothing floor"))
    # The log's echo on a character device costs no more than elsewhere.
    results.add(section, "SetupZRT.exe with stdout NUL", series["SetupZRT.exe with stdout NUL"],
                "ms", **compare("SetupZRT.exe with stdout NUL", "hidden-window floor", 1.05))
    results.add(section, "window floor + shell32/ole32 imports",
                series["window floor + shell32/ole32 imports"], "ms",
                **compare("window floor + shell32/ole32 imports", "hidden-window floor",
                          note="diagnostic: the window floor plus static shell32 and ole32 "
                               "imports"))
    results.add(section, "SetupZRT.exe", series["SetupZRT.exe"], "ms",
                **compare("SetupZRT.exe", "window floor + shell32/ole32 imports",
                          note="diagnostic: the launcher against that"))
    results.add(section, "SetupZRT.exe without manifest",
                series["SetupZRT.exe without manifest"], "ms",
                **compare("SetupZRT.exe without manifest", "SetupZRT.exe",
                          note="diagnostic: what the manifest costs"))


def bench_console_echo(wine: BenchWine, results: Results, plan: Rounds, output: str):
    """The launcher started from Linux with its standard output a file, and a
    character device (as a console is): msvcrt writes to a character device
    unbuffered."""
    section = "start-to-exit from Linux, nothing to do (ms, `wine SetupZRT.exe`)"
    medium = os.path.join(BENCH_C, "medium")
    labels = ["stdout a file", "stdout /dev/null (a character device)"]
    times: Dict[str, List[float]] = {label: [] for label in labels}
    log("console echo: %d rounds" % plan.echo)
    for round_number in range(plan.echo + 1):
        for k in range(2):
            label = labels[(k + round_number) % 2]
            target = output if label == labels[0] else "/dev/null"
            ended = wine.timed(["wine", "C:\\bench\\medium\\SetupZRT.exe"], target, cwd=medium)
            if ended.rc != 0:
                raise SystemExit("bench: SetupZRT.exe exited with %d" % ended.rc)
            if round_number > 0:  # the first round warms up
                times[label].append(ended.seconds * 1000)
    results.add(section, "SetupZRT.exe, " + labels[0], times[labels[0]], "ms")
    ratio = median(times[labels[1]]) / median(times[labels[0]])
    low, high = ratio_interval(times[labels[1]], times[labels[0]])
    results.add(section, "SetupZRT.exe, " + labels[1], times[labels[1]], "ms",
                compared_with="stdout a file", ratio=ratio, ratio_low=low, ratio_high=high,
                note="diagnostic: the log's echo on standard output to a character device, "
                     "buffered and written once per entry")


def read_log_messages() -> List[str]:
    path = os.path.join(TEMP_UNIX, LOG_NAME)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as source:
        text = source.read().decode("latin-1")
    return [match.group(5) for match in LOG_LINE.finditer(text)]


def read_log() -> List[Tuple[int, str]]:
    """(milliseconds since midnight, message) of each log line."""
    with open(os.path.join(TEMP_UNIX, LOG_NAME), "rb") as source:
        text = source.read().decode("latin-1")
    return [(((int(m.group(1)) * 60 + int(m.group(2))) * 60 + int(m.group(3))) * 1000 +
             int(m.group(4)), m.group(5)) for m in LOG_LINE.finditer(text)]


# ---------------------------------------------------------------- 2. staging

def staged_correctly(staging: str, expected: Dict[str, int]) -> bool:
    return os.path.isdir(staging) and medium_files(staging) == expected


def launcher_staging(wine: BenchWine, medium: str, expected: Dict[str, int], output: str):
    """One launcher run on |medium|: (staging ms from its log, peak KiB)."""
    clear_temp()
    ended = wine.timed(["wine", "C:\\bench\\%s\\SetupZRT.exe" % os.path.basename(medium)],
                     output, cwd=medium)
    lines = read_log()
    stamps = {}
    staging = None
    for stamp, message in lines:
        if message.startswith("InitInstance: create temp folder = "):
            stamps["start"] = stamp
            staging = message.split(" = ", 1)[1].strip('."')
        elif message == "InitInstance: Installing ZRTinstall.exe":
            stamps["end"] = stamp
    messages = [message for _, message in lines]
    if ended.rc != 0 or len(stamps) != 2 or staging is None or \
            "InitInstance: ZRTinstall.exe returned successfully" not in messages or \
            "InitInstance: application ZrtNotifier.exe has been launched" not in messages or \
            not staged_correctly(wine.unix(staging), expected):
        raise SystemExit("bench: the launcher's installation run went wrong (%d): %r"
                         % (ended.rc, messages))
    elapsed = stamps["end"] - stamps["start"]
    if elapsed < 0:
        elapsed += 24 * 3600 * 1000
    clear_temp()
    return float(elapsed), ended.max_rss_kib


def floor_staging(wine: BenchWine, medium: str, expected: Dict[str, int], output: str):
    """One floor_copy.exe run: (ms by local time, ms by QPC, peak KiB)."""
    clear_temp()
    ended = wine.timed(["wine", BIN_C + "\\floor_copy.exe"], output, cwd=medium)
    values = {}
    with open(os.path.join(TEMP_UNIX, "bench_floor_copy.txt"), encoding="latin-1") as source:
        for line in source:
            key, _, value = line.strip().partition("=")
            values[key] = value
    if ended.rc != 0 or values.get("copied") != "4" or \
            not staged_correctly(wine.unix(values["staging"]), expected):
        raise SystemExit("bench: floor_copy.exe went wrong (%d): %r" % (ended.rc, values))
    clear_temp()
    return float(values["local_ms"]), float(values["qpc_ms"]), ended.max_rss_kib


def cp_staging(medium: str, expected: Dict[str, int]) -> float:
    """`cp -r` of the medium into the temporary directory, in ms."""
    clear_temp()
    destination = os.path.join(TEMP_UNIX, "cp-copy")
    started = time.perf_counter()
    rc = subprocess.run(["cp", "-r", medium, destination], stdin=subprocess.DEVNULL).returncode
    elapsed = (time.perf_counter() - started) * 1000
    if rc != 0 or not staged_correctly(destination, expected):
        raise SystemExit("bench: cp -r failed")
    clear_temp()
    return elapsed


def bench_staging(wine: BenchWine, results: Results, plan: Rounds, sizes: List[int],
                  output: str, memory: Dict[str, List[int]]):
    section = "staging (ms from 'create temp folder' to 'Installing')"
    copied_mib: Dict[int, float] = {}
    times: Dict[int, Dict[str, List[float]]] = {}  # size -> program -> ms by round
    raw_path = os.path.join(RUNS, "staging.csv")
    with open(raw_path, "w", newline="") as raw_file:
        raw = csv.writer(raw_file)
        raw.writerow(["mib", "round", "launcher_ms", "floor_local_ms", "floor_qpc_ms", "cp_ms",
                      "launcher_max_rss_kib", "floor_max_rss_kib"])
        for mib in sizes:
            needed = 2 * mib + DISK_MARGIN_MIB
            stat = os.statvfs(WORK)
            free = stat.f_bavail * stat.f_frsize // MIB
            if free < needed:
                log("staging %d MiB: skipped, %d MiB free and %d MiB needed" % (mib, free, needed))
                results.add(section, "%d MiB payload" % mib,
                            note="skipped: %d MiB free on the disk, %d MiB needed"
                                 % (free, needed))
                continue
            rounds = plan.staging[mib]
            log("staging %d MiB: %d rounds (%d MiB free)" % (mib, rounds, free))
            medium = make_medium("medium-%d" % mib, mib)
            expected = medium_files(medium)
            total_mib = sum(expected.values()) / MIB
            launcher, floor_local, floor_qpc, copied = [], [], [], []
            # One run of each first, thrown away: the medium enters the page
            # cache and the programs' pages are loaded.
            launcher_staging(wine, medium, expected, output)
            floor_staging(wine, medium, expected, output)
            cp_staging(medium, expected)
            for round_number in range(rounds * plan.staging_batches):
                if round_number > 0 and round_number % rounds == 0:
                    low, high = ratio_interval(launcher, floor_local)
                    # Other load on the machine widens the interval: then
                    # more rounds.
                    if (high - low) / 2 <= STAGING_HALF_WIDTH:
                        break
                    log("staging %d MiB: ratio interval %.3f-%.3f is wide, %d more rounds"
                        % (mib, low, high, rounds))
                record = {}
                for k in range(3):
                    which = (k + round_number) % 3
                    if which == 0:
                        record["launcher"], record["launcher_kib"] = launcher_staging(
                            wine, medium, expected, output)
                    elif which == 1:
                        record["local"], record["qpc"], record["floor_kib"] = floor_staging(
                            wine, medium, expected, output)
                    else:
                        record["cp"] = cp_staging(medium, expected)
                    os.sync()  # no write-back of one run left to slow the next
                launcher.append(record["launcher"])
                floor_local.append(record["local"])
                floor_qpc.append(record["qpc"])
                copied.append(record["cp"])
                memory.setdefault("SetupZRT.exe, installation with %d MiB payload" % mib,
                                  []).append(record["launcher_kib"])
                memory.setdefault("CopyFileW floor, %d MiB payload" % mib,
                                  []).append(record["floor_kib"])
                raw.writerow([mib, round_number, record["launcher"], record["local"],
                              record["qpc"], "%.3f" % record["cp"], record["launcher_kib"],
                              record["floor_kib"]])
            name = "%d MiB payload (%.1f MiB copied)" % (mib, total_mib)
            if mib == 256:
                syscall_counts(wine, medium, expected, results, name, output)
            shutil.rmtree(medium)

            def speed(values):
                m = median(values)
                return dict(ms_per_mib=m / total_mib, mib_per_s=total_mib / (m / 1000) if m else 0)

            ratio = median(launcher) / median(floor_local)
            low, high = ratio_interval(launcher, floor_local)
            results.add(section, "SetupZRT.exe, " + name, launcher, "ms", **speed(launcher),
                        compared_with="CopyFileW floor (local time)", ratio=ratio,
                        ratio_low=low, ratio_high=high, target="<=1.05",
                        met=verdict(ratio, 1.05))
            ratio = median(launcher) / median(copied)
            low, high = ratio_interval(launcher, copied)
            results.add(section, "SetupZRT.exe, " + name, launcher, "ms", **speed(launcher),
                        compared_with="cp -r", ratio=ratio, ratio_low=low, ratio_high=high)
            results.add(section, "CopyFileW floor (local time), " + name, floor_local, "ms",
                        **speed(floor_local))
            results.add(section, "CopyFileW floor (QPC), " + name, floor_qpc, "ms",
                        **speed(floor_qpc))
            ratio = median(floor_local) / median(copied)
            low, high = ratio_interval(floor_local, copied)
            results.add(section, "cp -r, " + name, copied, "ms", **speed(copied),
                        note="timed from Python around the cp process (its start included)")
            results.add(section, "CopyFileW floor (local time), " + name, floor_local, "ms",
                        **speed(floor_local), compared_with="cp -r", ratio=ratio, ratio_low=low,
                        ratio_high=high, note="diagnostic: what Wine's CopyFileW costs over cp")
            copied_mib[mib] = total_mib
            times[mib] = {"launcher": launcher, "floor": floor_local, "cp": copied}
    if len(times) >= 2:
        report_growth(results, copied_mib, times)


def report_growth(results: Results, copied_mib: Dict[int, float],
                  times: Dict[int, Dict[str, List[float]]]):
    """Linear in the size: the time per MiB stays the same from size to size.
    Over a 64-fold range of sizes a term that grows faster than the size
    would show many times over. A fixed cost per run (opening the files, and
    more of it where the machine emulates 32-bit code) weighs most at the
    smallest size and widens every program's spread, so the launcher's
    spread is judged against the CopyFileW floor's in the same run. A change
    that moves the launcher's largest time per MiB to another size without
    widening its spread is not seen here; the ratio to the floor at each
    size is."""
    section = "staging: growth with the payload (max/min of ms/MiB over the sizes)"
    sizes = list(times)

    def per_mib(who: str, picks: Optional[List[List[int]]] = None) -> List[float]:
        return [median(times[m][who] if picks is None else [times[m][who][i] for i in picks[k]])
                / copied_mib[m] for k, m in enumerate(sizes)]

    def launcher_over_floor(picks: Optional[List[List[int]]] = None) -> float:
        return spread(per_mib("launcher", picks)) / spread(per_mib("floor", picks))

    for who, label in (("launcher", "SetupZRT.exe"), ("floor", "CopyFileW floor"),
                       ("cp", "cp -r")):
        values = per_mib(who)
        slope, intercept = least_squares([copied_mib[m] for m in sizes],
                                         [median(times[m][who]) for m in sizes])
        note = ("ms/MiB by size: %s; line through the medians: %.3f ms/MiB %+.1f ms"
                % (", ".join("%d MiB %.3f" % item for item in zip(sizes, values)), slope,
                   intercept))
        extra = {}
        if who == "launcher":
            ratio = launcher_over_floor()
            low, high = bootstrap_interval(launcher_over_floor,
                                           [len(times[m]["launcher"]) for m in sizes])
            extra = dict(compared_with="CopyFileW floor's max/min", ratio=ratio, ratio_low=low,
                         ratio_high=high, target="<=%.2f" % SPREAD_OVER_FLOOR,
                         met=verdict(ratio, SPREAD_OVER_FLOOR))
            note += ("; judged: this spread over the floor's, so that a fixed cost per run "
                     "that both pay cancels")
        results.add(section, label, value=spread(values), unit="max/min ms/MiB", note=note,
                    **extra)


def syscall_counts(wine: BenchWine, medium: str, expected: Dict[str, int], results: Results,
                   name: str, output: str):
    """How the CopyFileW floor and cp move the data: their read, write and
    copy_file_range calls under `strace -f -c` (not timed)."""
    section = "staging: system calls of one copy (strace -f -c)"
    if shutil.which("strace") is None:
        results.add(section, "skipped", note="strace is not installed")
        return
    counts = {}
    for who in ("CopyFileW floor", "cp -r"):
        clear_temp()
        summary = os.path.join(RUNS, "strace-%s.txt" % who.split()[0].lower())
        trace = ["strace", "-f", "-c", "-o", summary, "-e",
                 "trace=read,write,pread64,pwrite64,copy_file_range,sendfile"]
        if who == "cp -r":
            subprocess.run(trace + ["cp", "-r", medium, os.path.join(TEMP_UNIX, "cp-copy")],
                           stdin=subprocess.DEVNULL, check=True, timeout=300)
        else:
            wine.timed(trace + ["wine", BIN_C + "\\floor_copy.exe"], output, cwd=medium,
                     timeout=300)
        found: Dict[str, int] = {}
        with open(summary) as source:
            for line in source:
                fields = line.split()
                if len(fields) >= 5 and fields[-1] in ("read", "write", "pread64", "pwrite64",
                                                       "copy_file_range", "sendfile"):
                    found[fields[-1]] = found.get(fields[-1], 0) + int(fields[3])
        counts[who] = found
        clear_temp()
        results.add(section, "%s, %s" % (who, name),
                    note=", ".join("%s %d" % item for item in sorted(found.items())) +
                         " (the whole process, its start included)")


# ---------------------------------------------------------------- 3. footprint

ICON_TYPES = {3, 14}  # RT_ICON, RT_GROUP_ICON


def image_split(path: str) -> Dict[str, int]:
    """File bytes of the executable by kind."""
    import pefile  # python3-pefile, for Debian's python3
    image = pefile.PE(path, fast_load=False)
    split = {"file": os.path.getsize(path), "headers": image.OPTIONAL_HEADER.SizeOfHeaders}
    for section in image.sections:
        name = section.Name.rstrip(b"\0").decode("latin-1")
        split["section " + name] = section.SizeOfRawData
    icons = other = 0
    if hasattr(image, "DIRECTORY_ENTRY_RESOURCE"):
        for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:
            for entry in kind.directory.entries:
                for language in entry.directory.entries:
                    if kind.id in ICON_TYPES:
                        icons += language.data.struct.Size
                    else:
                        other += language.data.struct.Size
    split["resources: icons"] = icons
    split["resources: other"] = other
    imports = []
    for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", []):
        imports.append("%s (%d)" % (entry.dll.decode("latin-1").lower(), len(entry.imports)))
    split["imports"] = ", ".join(imports)  # type: ignore[assignment]
    return split


def bench_footprint(results: Results, bin_dir: str):
    section = "footprint: SetupZRT.exe image (bytes in the file)"
    split = image_split(os.path.join(SNAPSHOT, "SetupZRT.exe"))
    sections = {key[8:]: value for key, value in split.items() if key.startswith("section ")}
    code = sections.get(".text", 0)
    unwind = sections.get(".eh_fram", 0) + sections.get(".eh_frame", 0)
    resources = sections.get(".rsrc", 0)
    relocations = sections.get(".reloc", 0)
    data = sum(sections.values()) - code - unwind - resources - relocations
    kib = split["file"] / 1024
    results.add(section, "SetupZRT.exe file", value=kib, unit="KiB", target="<=224 KiB",
                met="yes" if kib <= 224 else "NO", note="imports: " + split["imports"])
    results.add(section, "code (.text)", value=code / 1024, unit="KiB")
    results.add(section, "unwind tables (.eh_frame)", value=unwind / 1024, unit="KiB")
    results.add(section, "data (%s)" % " ".join(
        name for name in sections
        if name not in (".text", ".eh_fram", ".eh_frame", ".rsrc", ".reloc")),
        value=data / 1024, unit="KiB")
    results.add(section, "resources (.rsrc)", value=resources / 1024, unit="KiB",
                note="icons %.1f KiB, other resources %.1f KiB, the rest directory and padding"
                     % (split["resources: icons"] / 1024, split["resources: other"] / 1024))
    results.add(section, "relocations (.reloc) and headers",
                value=(relocations + split["headers"]) / 1024, unit="KiB")
    for name in ("floor_empty.exe", "floor_window.exe"):
        results.add(section, name + " file (same flags)",
                    value=os.path.getsize(os.path.join(bin_dir, name)) / 1024, unit="KiB")


MEMORY_PROGRAMS = [
    ("do-nothing floor", BIN_C + "\\floor_empty.exe"),
    ("hidden-window floor", BIN_C + "\\floor_window.exe"),
    ("SetupZRT.exe, nothing to do", "C:\\bench\\medium\\SetupZRT.exe"),
    ("window floor + shell32/ole32 imports", BIN_C + "\\floor_window_imports.exe"),
]


def bench_memory_nothing_to_do(wine: BenchWine, plan: Rounds, output: str,
                               memory: Dict[str, List[int]]):
    log("peak memory: %d rounds of %d programs" % (plan.memory, len(MEMORY_PROGRAMS)))
    medium = os.path.join(BENCH_C, "medium")
    for round_number in range(plan.memory):
        for k in range(len(MEMORY_PROGRAMS)):
            label, path = MEMORY_PROGRAMS[(k + round_number) % len(MEMORY_PROGRAMS)]
            ended = wine.timed(["wine", path], output, cwd=medium)
            if ended.rc != 0:
                raise SystemExit("bench: %s exited with %d" % (path, ended.rc))
            memory.setdefault(label, []).append(ended.max_rss_kib)


def report_memory(results: Results, memory: Dict[str, List[int]]):
    section = "peak memory (MiB, the Wine process's ru_maxrss = VmHWM at exit)"
    floor = median(memory["hidden-window floor"])
    for label, values in memory.items():
        mib = [value / 1024 for value in values]
        extra = {}
        if label.startswith("SetupZRT.exe") or label.startswith("window floor +"):
            extra = dict(compared_with="hidden-window floor", ratio=median(values) / floor)
        results.add(section, label, mib, "MiB", **extra)


# ---------------------------------------------------------------- machine

def i386_mode() -> str:
    """How this machine runs 32-bit x86 code: a key of I386_MODES."""
    word = subprocess.run([os.path.join(ROOT, "scripts", "i386-mode")], capture_output=True,
                          text=True).stdout.strip()
    if word not in I386_MODES:
        print("bench: refused: this machine runs no 32-bit x86 code (scripts/i386-mode: %s)"
              % (word or "?"), file=sys.stderr, flush=True)
        raise SystemExit(REFUSED)
    return word


def machine(mode: str) -> str:
    model = "?"
    with open("/proc/cpuinfo") as source:
        for line in source:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as source:
        memory_kib = int(source.readline().split()[1])
    device = subprocess.run(["df", "--output=source,fstype", WORK], capture_output=True,
                            text=True).stdout.splitlines()[-1].split()
    version_path = os.path.join(RUNS, "wine-version.out")
    with open(version_path, "wb") as out:  # Wine's output never goes to a pipe
        subprocess.run(["wine", "--version"], stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=False)
    with open(version_path) as source:
        wine = source.read().strip()
    return ("Windows code (32-bit x86): %s; %s, %d cores, %.1f GiB memory, %s on %s (%s), %s"
            % (I386_MODES[mode][0], model, os.cpu_count() or 0, memory_kib / 1024 / 1024, WORK,
               device[0], device[1], wine))


def source_version() -> str:
    """The commit the tested build comes from, as far as git can tell."""
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    changed = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no",
                              "--", "app", "launch", "log", "platform", "version", "res",
                              "cmake", "CMakeLists.txt"],
                             capture_output=True, text=True).stdout.strip()
    return "SetupZRT.exe from commit %s%s" % (commit or "?",
                                             " with uncommitted changes" if changed else "")


# ---------------------------------------------------------------- main

def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="skip the 1 GiB payload")
    parser.add_argument("--no-build", action="store_true",
                        help="use build/windows as it is instead of building it")
    parser.add_argument("--smoke", action="store_true",
                        help="a few rounds only, to check the script itself")
    options = parser.parse_args(argv)
    plan = SMOKE if options.smoke else Rounds()
    started = time.monotonic()
    mode = i386_mode()
    log("Windows code (32-bit x86): %s, time limits x%d" % I386_MODES[mode])
    os.makedirs(RUNS, exist_ok=True)
    output = os.path.join(RUNS, "wine.out")
    build_output = os.path.join(RUNS, "build.out")
    for path in (output, build_output):
        if os.path.exists(path):
            os.remove(path)

    if not options.no_build:
        log("building build/windows")
        build_launcher(build_output)
    if os.path.isdir(SNAPSHOT):
        shutil.rmtree(SNAPSHOT)
    os.makedirs(SNAPSHOT)
    for name in SNAPSHOT_FILES:
        shutil.copyfile(os.path.join(WINDOWS, *name.split("/")),
                        os.path.join(SNAPSHOT, os.path.basename(name)))
    tested = source_version()
    bin_dir = os.path.join(WORK, "bin")
    log("building the floors and the runner in build/bench/bin")
    build_programs(bin_dir, build_output)

    wine = BenchWine(PREFIX, I386_MODES[mode][1])
    log("making a fresh prefix in build/bench/prefix")
    try:
        wine.create(output)
    except WineError as error:
        raise SystemExit("bench: %s" % error)
    # One server for the whole benchmark: no run pays for its start.
    wine.server("-p")
    holder = None
    try:
        os.makedirs(os.path.join(BENCH_C, "bin"))
        os.makedirs(TEMP_UNIX)
        for name in ("floor_empty.exe", "floor_window.exe", "floor_window_imports.exe",
                     "floor_copy.exe", "bench_run.exe"):
            shutil.copyfile(os.path.join(bin_dir, name), os.path.join(BENCH_C, "bin", name))
        shutil.copyfile(os.path.join(SNAPSHOT, "SetupZRT_nomanifest.exe"),
                        os.path.join(BENCH_C, "bin", "SetupZRT_nomanifest.exe"))
        os.makedirs(wine.unix(PRODUCT_C))
        shutil.copyfile(os.path.join(SNAPSHOT, "ZrtNotifier.exe"),
                        os.path.join(wine.unix(PRODUCT_C), "ZrtNotifier.exe"))
        make_medium("medium", None)
        # A window that lives as long as the benchmark keeps Wine's desktop
        # process running between runs started from Linux.
        holder = wine.start(["wine", BIN_C + "\\bench_run.exe", "--hold"],
                            os.path.join(RUNS, "hold.out"))
        # Windows processes take TEMP and TMP from here, not from Unix.
        for name in ("TEMP", "TMP"):
            wine.reg(["add", "HKCU\\Environment", "/v", name, "/d", TEMP_C, "/f"], output)

        results = Results(mode)
        memory: Dict[str, List[int]] = {}
        set_product_key(wine, {"BuildVersion": CURRENT_VERSION,
                               "KestraneProductCode": ON_DEVICE_CODE}, output)
        bench_startup(wine, results, plan, output)
        bench_memory_nothing_to_do(wine, plan, output, memory)
        bench_console_echo(wine, results, plan, output)

        # Installation: an older edition's key, so that every run stages and
        # runs the installer (which, without its test plan, exits at once and
        # writes nothing) and then starts the notifier from SetupDirectory.
        set_product_key(wine, {"SetupDirectory": PRODUCT_C}, output)
        sizes = [16, 256] if options.quick else [16, 256, 1024]
        bench_staging(wine, results, plan, sizes, output, memory)
        bench_footprint(results, bin_dir)
        report_memory(results, memory)
    except WineError as error:
        raise SystemExit("bench: %s" % error)
    finally:
        wine.server("-k")
        if holder is not None:
            holder.wait(timeout=60)

    description = machine(mode)
    when = "run at %s, %.0f s, %s" % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
                                      time.monotonic() - started,
                                      "--quick" if options.quick else "full")
    results.print_table()
    print("machine: " + description)
    print(when + "; " + tested)
    results.add("machine", description)
    results.add("machine", when + "; " + tested)
    csv_path = os.path.join(WORK, "results.csv")
    results.write_csv(csv_path)
    log("table written to %s; raw runs in %s" % (os.path.relpath(csv_path, ROOT),
                                                 os.path.relpath(RUNS, ROOT)))
    missed = ["%s %s, target %s" % (row["subject"], row["ratio"] or row["median"], row["target"])
              for row in results.rows if row["met"] == "NO"]
    if missed:
        log("missed %d target(s): %s" % (len(missed), "; ".join(missed)))
        return TARGET_MISSED
    return DONE


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        print("bench: interrupted", file=sys.stderr, flush=True)
        sys.exit(INTERRUPTED)
