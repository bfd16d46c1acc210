"""Builds what the benchmark runs: the launcher and its fixtures
(build/windows, as scripts/build makes them), and the floors, the runner and
peak_rss with the launcher's compiler and flags."""

import os
import subprocess
import sys
from typing import List, Optional

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINDOWS = os.path.join(ROOT, "build", "windows")
PEAK_RSS = os.path.join(ROOT, "build", "bench", "bin", "peak_rss")

# The launcher's own flags (cmake/windows.cmake).
CXX = "i686-w64-mingw32-g++-win32"
WINDRES = "i686-w64-mingw32-windres"
COMPILE_FLAGS = ["-Os", "-DNDEBUG", "-ffunction-sections", "-fdata-sections", "-std=c++17",
                 "-Wall", "-Wextra", "-DUNICODE", "-D_UNICODE", "-D_WIN32_WINNT=0x0501",
                 "-DWINVER=0x0501", "-I" + ROOT]
LINK_FLAGS = ["-static", "-municode", "-mwindows", "-Wl,--gc-sections", "-s",
              "-Wl,--major-os-version=5,--minor-os-version=1",
              "-Wl,--major-subsystem-version=5,--minor-subsystem-version=1"]


def run_checked(arguments: List[str], output: str, cwd: Optional[str] = None):
    with open(output, "ab") as out:
        rc = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT, cwd=cwd).returncode
    if rc != 0:
        with open(output, "rb") as source:
            sys.stderr.write(source.read()[-4000:].decode("utf-8", "replace"))
        raise SystemExit("bench: %s failed with %d (see %s)" % (arguments[0], rc, output))


def build_launcher(output: str):
    """The launcher and the fixtures, as scripts/build makes them."""
    run_checked(["cmake", "-S", ROOT, "-B", WINDOWS, "-DPython3_EXECUTABLE=/usr/bin/python3",
                 "-DCMAKE_BUILD_TYPE=Release",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(ROOT, "cmake", "mingw-i686.cmake")],
                output)
    run_checked(["cmake", "--build", WINDOWS, "-j", str(os.cpu_count() or 2)], output)


def build_programs(bin_dir: str, output: str):
    """The floors and the runner, with the launcher's compiler and flags."""
    os.makedirs(bin_dir, exist_ok=True)
    bench = os.path.join(ROOT, "bench")
    resources = os.path.join(bin_dir, "launcher.res")
    run_checked([WINDRES, "-O", "coff", "-DUNICODE", "-D_UNICODE",
                 "-I" + os.path.join(WINDOWS, "res"), "-I" + ROOT,
                 "-I" + os.path.join(WINDOWS, "generated"),
                 os.path.join(ROOT, "res", "launcher.rc"), resources], output)
    programs = [
        ("floor_empty.exe", [os.path.join(bench, "floor_empty.cpp")], []),
        ("floor_window.exe", [os.path.join(bench, "floor_window.cpp"), resources], []),
        ("floor_window_imports.exe",
         ["-DBENCH_LAUNCHER_IMPORTS", os.path.join(bench, "floor_window.cpp"), resources],
         ["-lole32", "-lshell32"]),
        ("floor_copy.exe", [os.path.join(bench, "floor_copy.cpp")], []),
    ]
    for name, sources, libraries in programs:
        run_checked([CXX] + COMPILE_FLAGS + sources + LINK_FLAGS + libraries +
                    ["-o", os.path.join(bin_dir, name)], output)
    # Runs each program from Linux and takes its peak memory (host build).
    run_checked(["g++", "-O2", "-Wall", "-Wextra", os.path.join(bench, "peak_rss.cpp"),
                 "-o", PEAK_RSS], output)
    # The runner is a console program and needs nothing of XP.
    run_checked([CXX, "-Os", "-std=c++17", "-Wall", "-Wextra", "-DUNICODE", "-D_UNICODE",
                 os.path.join(bench, "bench_run.cpp"), "-static", "-municode", "-mconsole",
                 "-s", "-o", os.path.join(bin_dir, "bench_run.exe")], output)
