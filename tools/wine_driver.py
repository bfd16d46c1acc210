"""Runs Windows programs under Wine for the project's Python tools: the Wine
tests (tests/wine), the identity tests (tests/identity) and the benchmark
(bench). One Wine prefix per Wine object, made afresh by create(); every
program of the tools starts through it, with one environment:

- WINEPREFIX, and no WINEARCH: the prefix is Wine's default, 64-bit with a
  32-bit half, whatever the caller had;
- no DISPLAY or WAYLAND_DISPLAY unless a display is given: the prefix uses
  the null display driver, which needs none, and a stale one must not be
  tried;
- WINEDEBUG "-all" unless the caller asks for channels;
- no Mono or Gecko download (mscoree, mshtml off), and winedbg.exe off, so
  that a crash ends the process instead of waiting in the debugger;
- Unix file names and command lines in UTF-8 (LC_ALL, LANG C.UTF-8).

Wine's output always goes to files, never to a pipe: Wine's background
services inherit the output handles of the command that started them, so a
pipe would never see its end.

Time limits are in seconds on a machine that runs 32-bit code natively,
multiplied by the Wine object's time scale: LAUNCHER_TIME_SCALE, which the
build sets (1 natively, more where qemu-user emulates Wine's 32-bit half),
unless the caller gives its own.
"""

import contextlib
import ntpath
import os
import shutil
import subprocess
from typing import IO, Dict, List, Optional

# Factor on every time limit, set by the build for the kind of machine: 1
# where the kernel runs 32-bit code, more where qemu-user emulates Wine's
# 32-bit half (several times slower). Native limits stay as they are.
TIME_SCALE = float(os.environ.get("LAUNCHER_TIME_SCALE", "1"))

# No Mono or Gecko download; a crash ends the process instead of waiting in
# the debugger.
DLL_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"


class WineError(RuntimeError):
    pass


def windows_path(path: str) -> str:
    """The Windows name of a host path, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    """A Wine prefix at |prefix| and the commands run in it."""

    def __init__(self, prefix: str, time_scale: Optional[float] = None):
        self.prefix = prefix
        self.time_scale = TIME_SCALE if time_scale is None else time_scale

    def environment(self, debug: str = "-all", display: Optional[str] = None) -> Dict[str, str]:
        """The environment of every command run in the prefix; |display| is
        the X display to draw on (None: none, for the null driver)."""
        env = dict(os.environ)
        for name in ("WINEARCH", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        if display is not None:
            env["DISPLAY"] = display
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": debug,
            "WINEDLLOVERRIDES": DLL_OVERRIDES,
            "LC_ALL": "C.UTF-8",
            "LANG": "C.UTF-8",
        })
        return env

    def unix(self, path: str) -> str:
        """The Unix path of a path on drive C: of the prefix."""
        drive, rest = ntpath.splitdrive(path)
        if drive.upper() != "C:":
            raise ValueError("not on drive C: " + path)
        parts = [part for part in rest.split("\\") if part]
        return os.path.join(self.prefix, "drive_c", *parts)

    def run(self, arguments: List[str], output: str, timeout: float,
            cwd: Optional[str] = None, errors: Optional[str] = None, debug: str = "-all",
            display: Optional[str] = None) -> int:
        """Runs a command with the prefix's environment, its standard output
        to the file |output| and its standard error there too, or to the file
        |errors|; its exit code. |timeout| is in seconds as they are (the
        caller scales it). On time-out every process of the prefix is ended
        and subprocess.TimeoutExpired raised."""
        with open(output, "wb") as out, _error_file(errors, out) as err:
            try:
                return subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=err, cwd=cwd,
                                      env=self.environment(debug, display),
                                      timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                self.stop()
                raise

    def start(self, arguments: List[str], output: str, cwd: Optional[str] = None,
              errors: Optional[str] = None, display: Optional[str] = None) -> subprocess.Popen:
        """Starts a command in the background, as run() runs it; the caller
        waits for it."""
        with open(output, "wb") as out, _error_file(errors, out) as err:
            return subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    cwd=cwd, env=self.environment(display=display))

    def server(self, option: str, limit: float = 120):
        """Runs `wineserver |option|` for this prefix, |limit| native seconds
        at most: -k ends its processes, -w waits for them and the server to
        end, -p keeps the server running until -k."""
        subprocess.run(["wineserver", option], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=self.environment(), timeout=limit * self.time_scale, check=False)

    def stop(self):
        """Ends every process of this prefix (only this prefix's wineserver)."""
        self.server("-k", limit=60)

    def wait(self, limit: float = 120):
        """Waits until the prefix's wineserver and its processes have ended
        (never returns early while the server is kept with -p)."""
        self.server("-w", limit)

    def reg(self, arguments: List[str], output: str, check: bool = True,
            display: Optional[str] = None) -> int:
        """reg.exe with |arguments| ("add", key, ...); its exit code. With
        |check| a failure raises WineError."""
        rc = self.run(["wine", "reg"] + arguments, output, timeout=120 * self.time_scale,
                      display=display)
        if check and rc != 0:
            raise WineError("reg %s failed with %d, see %s" % (" ".join(arguments), rc, output))
        return rc

    def temp_dir(self, output: str) -> str:
        """The Windows path of the temporary directory that the prefix gives
        its programs (TEMP), Wine's output to |output|. Wine versions put it
        in different places (C:\\users\\<user>\\Temp, or AppData\\Local\\Temp
        as Windows Vista and later do), so the prefix is asked."""
        rc = self.run(["wine", "cmd", "/c", "echo", "%TEMP%"], output, errors=output + ".err",
                      timeout=120 * self.time_scale)
        with open(output, "rb") as source:
            lines = [line.strip() for line in source.read().decode("latin-1").splitlines()
                     if line.strip()]
        if rc != 0 or len(lines) != 1 or "%" in lines[0]:
            raise WineError("cmd /c echo %%TEMP%% failed with %d, see %s" % (rc, output))
        return lines[0]

    def create(self, output: str, graphics: str = "null", display: Optional[str] = None):
        """A fresh prefix in place of whatever was at its path, Wine's output
        to |output|. |graphics| "null" is the null display driver: windows
        exist without an X server, and boxes can still be found and closed.
        "x11" draws on |display| with Wine's own window frames, since no
        window manager runs there."""
        if os.path.isdir(self.prefix):
            self.stop()
            shutil.rmtree(self.prefix)
        os.makedirs(self.prefix)
        rc = self.run(["wineboot", "-i"], output, timeout=300 * self.time_scale,
                      display=display)
        if rc != 0:
            raise WineError("wineboot -i failed with %d, see %s" % (rc, output))
        if graphics == "null":
            self.reg(["add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null",
                      "/f"], output + ".reg")
        else:
            self.reg(["add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated", "/d", "N",
                      "/f"], output + ".reg", display=display)
        self.wait()


def _error_file(errors: Optional[str], out: IO[bytes]):
    """The file for a command's standard error: |errors|, or |out| itself."""
    return open(errors, "wb") if errors is not None else contextlib.nullcontext(out)
