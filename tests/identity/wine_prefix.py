"""A private Wine prefix for the identity tests, and a setup medium to start
the launcher from.

Every Wine command writes to files, never to a pipe: Wine's background
services inherit the standard handles and would keep a pipe open. After each
command the prefix's wineserver is waited for, so the next step sees a quiet
prefix.
"""
import os
import shutil
import subprocess

from product_names import LOG_NAME, PRODUCT_INI
from wine_driver import Wine, WineError

# Where the stand-in installer records its run, inside drive_c.
INSTALLER_RECORD = "identity_installer.txt"
# Seconds a single Wine command may take before the prefix is killed, on a
# machine that runs 32-bit code natively (the prefix scales it).
COMMAND_LIMIT = 180


class WinePrefix(Wine):
    """A Wine prefix at |path|, made afresh by create(), whose commands each
    write to numbered files in <path>.logs."""

    def __init__(self, path):
        super().__init__(os.path.abspath(path))
        self.logs = self.prefix + ".logs"
        self._count = 0
        self._temp_dir = None

    def _files(self, name):
        self._count += 1
        stem = os.path.join(self.logs, "%02d-%s" % (self._count, name))
        return stem + ".out", stem + ".err"

    def run_logged(self, args, name, cwd=None, debug="-all", display=None):
        """Runs |args| (a wine command line) and waits for the prefix to be
        idle. Returns (exit code, stdout file, stderr file)."""
        out_path, err_path = self._files(name)
        limit = COMMAND_LIMIT * self.time_scale
        try:
            code = self.run(args, out_path, limit, cwd=cwd or self.logs, errors=err_path,
                            debug=debug, display=display)
        except subprocess.TimeoutExpired:
            raise WineError("%s took longer than %d s; see %s" % (name, limit, err_path))
        self.wait(COMMAND_LIMIT)
        return code, out_path, err_path

    def create(self, graphics="null", display=None):
        """Makes a new prefix, replacing whatever was at the path. |graphics|
        "null" needs no display; "x11" draws on |display| with Wine's own
        window frames, since no window manager runs there."""
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs)
        self._temp_dir = None
        super().create(self._files("create")[0], graphics, display)

    def set_windows_version(self, version):
        code, _, err = self.run_logged(["wine", "winecfg", "-v", version],
                                       "winecfg-" + version)
        if code != 0:
            raise WineError("winecfg -v %s failed with %d; see %s"
                            % (version, code, err))

    def reg_add(self, key, name, data, view32=False):
        args = ["add", key, "/v", name, "/d", data, "/f"]
        if view32:
            args.append("/reg:32")
        self.reg(args, self._files("reg-add")[0])
        self.wait(COMMAND_LIMIT)

    def reg_delete_key(self, key, view32=False):
        args = ["delete", key, "/f"]
        if view32:
            args.append("/reg:32")
        self.reg(args, self._files("reg-delete")[0], check=False)  # a missing key is fine
        self.wait(COMMAND_LIMIT)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def unix_temp_dir(self):
        """The Unix path of the temporary directory that the prefix's
        programs get, asked of the prefix once."""
        if self._temp_dir is None:
            self._temp_dir = self.unix(self.temp_dir(self._files("temp")[0]))
            self.wait(COMMAND_LIMIT)
        return self._temp_dir

    def launcher_log_path(self):
        return os.path.join(self.unix_temp_dir(), LOG_NAME)

    def read_launcher_log(self):
        """The launcher's log as a list of messages, timestamps removed, or
        None when there is no log."""
        path = self.launcher_log_path()
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            text = f.read().decode("cp1252", errors="replace")
        return [line[15:] if line[2:3] == ":" else line
                for line in text.replace("\r\n", "\n").split("\n") if line]

    def clear_run_traces(self):
        """Removes the launcher's log and the installer's record."""
        for path in (self.launcher_log_path(), self.drive_c(INSTALLER_RECORD)):
            if os.path.exists(path):
                os.remove(path)

    def installer_record(self):
        """The stand-in installer's record as a dict, or None if it did not
        run."""
        path = self.drive_c(INSTALLER_RECORD)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return dict(line.split("=", 1) for line in f.read().splitlines()
                        if "=" in line)


def make_medium(path, launcher, installer):
    """Lays out a setup medium at |path|: the launcher under its fixed name,
    the installer in data\\, and the two text files the launcher copies."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(os.path.join(path, "data"))
    shutil.copyfile(launcher, os.path.join(path, "SetupZRT.exe"))
    shutil.copyfile(installer, os.path.join(path, "data", "ZRTinstall.exe"))
    with open(os.path.join(path, "autorun.inf"), "w") as f:
        f.write("[autorun]\r\nopen=SetupZRT.exe\r\n")
    with open(os.path.join(path, PRODUCT_INI), "w") as f:
        f.write("[Product]\r\nName=ZRT\r\n")
    return path


def staging_folder(log):
    """The staging folder named in the launcher's log, or None."""
    prefix = 'InitInstance: create temp folder = "'
    for line in log or []:
        if line.startswith(prefix) and line.endswith('".'):
            return line[len(prefix):-2]
    return None
