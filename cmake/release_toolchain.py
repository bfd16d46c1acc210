#!/usr/bin/python3
"""Names the tools that decide the bytes of a Windows build: the compiler,
binutils, the C runtime (headers and libraries) and the interpreter that
draws the icon (its PNG is zlib-compressed, so zlib's version counts too).
Each with the Debian package it came from, where dpkg knows it.

Usage: release_toolchain.py BUILD_DIR   (a configured build/windows tree)

Prints one "name: versions" line per tool. scripts/release records them with
a release; scripts/verify-release prints its own beside them.
"""
import glob
import os
import re
import shutil
import subprocess
import sys


def run(command, given=""):
    """|command|'s standard output with |given| as its input, or "" when it
    cannot run (no program named) or fails."""
    if not command[0]:
        return ""
    try:
        result = subprocess.run(command, input=given, capture_output=True, text=True,
                                env=dict(os.environ, LC_ALL="C"))
    except OSError:
        return ""
    return result.stdout if result.returncode == 0 else ""


def first_line(text):
    return text.strip().splitlines()[0] if text.strip() else "unknown"


def package(path):
    """'package version' of the Debian package that holds |path|, or None."""
    if not path or not os.path.isabs(path):
        return None
    path = os.path.realpath(path)
    found = run(["dpkg-query", "-S", path])
    if not found and path.startswith("/usr/"):
        # With /usr merged, dpkg knows /lib/... where the file is /usr/lib/...
        found = run(["dpkg-query", "-S", path[len("/usr"):]])
    if not found:
        return None
    # "name[:arch][, other]: path"; the architecture picks one of the
    # versions of a library installed for two.
    qualified = found.split(": ")[0].split(",")[0].strip()
    name = qualified.split(":")[0]
    version = run(["dpkg-query", "-W", "-f=${Version}", qualified]).strip()
    return "%s %s" % (name, version) if version else name


def with_packages(text, paths):
    names = [p for p in dict.fromkeys(package(path) for path in paths) if p]
    return "%s (%s)" % (text, ", ".join(names)) if names else text


def cached(build_dir, pattern, variable):
    """The value that CMake recorded for |variable| in the files |pattern|
    under |build_dir|, or ""."""
    for path in sorted(glob.glob(os.path.join(build_dir, pattern))):
        with open(path) as f:
            match = re.search(r'^(?:set\(%s "([^"]*)"\)|%s:\w+=(.*))$'
                              % (variable, variable), f.read(), re.MULTILINE)
        if match:
            return match.group(1) or match.group(2)
    return ""


def versions(build_dir):
    """The tools of the configured tree |build_dir|, as "name: versions"
    lines."""
    cxx = cached(build_dir, "CMakeFiles/*/CMakeCXXCompiler.cmake", "CMAKE_CXX_COMPILER")
    python = cached(build_dir, "CMakeCache.txt", "Python3_EXECUTABLE")
    ld = shutil.which(run([cxx, "-print-prog-name=ld"]).strip()) or ""
    # The preprocessor's line markers name the header it read.
    preprocessed = run([cxx, "-E", "-x", "c++", "-"],
                       "#include <_mingw.h>\nruntime_version_is __MINGW64_VERSION_MAJOR "
                       "__MINGW64_VERSION_MINOR __MINGW64_VERSION_BUGFIX\n")
    header = re.search(r'^# \d+ "([^"]*_mingw\.h)"', preprocessed, re.MULTILINE)
    runtime = re.search(r"runtime_version_is\s+(\d+)\s+(\d+)\s+(\d+)",
                        re.sub(r"^#.*$", "", preprocessed, flags=re.MULTILINE))
    # The interpreter names its version and the zlib library it loaded
    # (the last line: the library's path from its memory map, if any).
    interpreter = run([python, "-c", "import sys, zlib; print('Python %s, zlib %s' % "
                       "(sys.version.split()[0], zlib.ZLIB_RUNTIME_VERSION)); "
                       "print(max([l.split()[-1] for l in open('/proc/self/maps') "
                       "if '/libz.so' in l] or ['']))"]).splitlines() or [""]
    return [
        "compiler: " + with_packages(first_line(run([cxx, "--version"])), [cxx]),
        "binutils: " + with_packages(first_line(run([ld, "--version"])), [ld]),
        "C runtime: " + with_packages(
            "mingw-w64 " + ".".join(runtime.groups()) if runtime else "unknown",
            [header and header.group(1), run([cxx, "-print-file-name=libmsvcrt.a"]).strip()]),
        "icon generator: " + with_packages(first_line(interpreter[0]),
                                           [python, interpreter[-1]]),
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: release_toolchain.py BUILD_DIR")
    print("\n".join(versions(sys.argv[1])))


if __name__ == "__main__":
    main()
