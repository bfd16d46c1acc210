"""How the machine runs 32-bit x86 code, and what install-deps does about it.

scripts/i386-mode is checked with stand-in probes and binfmt_misc folders
(LAUNCHER_I386_PROBE, LAUNCHER_BINFMT_DIR), then on this machine itself.
install-deps must leave a machine that runs the probe alone, and must turn
to qemu-user emulation where the probe cannot run (shown without root, so
that it stops at its first step that needs root instead of changing this
machine).

  i386_mode_test.py SOURCE_ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import skips

# binfmt_misc entries as the kernel shows them.
QEMU_I386 = """enabled
interpreter /usr/bin/qemu-i386-static
flags: F
offset 0
magic 7f454c4601010100000000000000000002000300
mask fffffffffffefe00fffffffffffffffffeffffff
"""
QEMU_ARM = """enabled
interpreter /usr/bin/qemu-arm-static
flags: F
offset 0
magic 7f454c4601010100000000000000000002002800
mask ffffffffffffff00fffffffffffffffffeffffff
"""


def script(name: str) -> str:
    return os.path.join(ROOT, "scripts", name)


def run(arguments, probe=None, binfmt=None, user=None):
    env = dict(os.environ)
    for name, value in (("LAUNCHER_I386_PROBE", probe), ("LAUNCHER_BINFMT_DIR", binfmt)):
        if value is not None:
            env[name] = value
    if user is not None:
        env["HOME"] = "/"
        # --reset-env would drop the stand-ins: keep the environment as it is.
        arguments = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                     "--"] + arguments
    return subprocess.run(arguments, env=env, capture_output=True, text=True, timeout=120)


class ModeDecision(unittest.TestCase):
    def test_stand_in_probes_and_registrations(self):
        rows = [
            # (what, probe, binfmt entries, expected mode)
            ("probe cannot execute", "false", {}, "none"),
            ("probe cannot execute, qemu registered", "false", {"qemu-i386": QEMU_I386}, "none"),
            ("probe runs, nothing registered", "true", {}, "native"),
            ("probe runs through qemu", "true", {"qemu-i386": QEMU_I386}, "qemu-user"),
            ("qemu for i386 under another name", "true", {"i386": QEMU_I386}, "qemu-user"),
            ("qemu entry disabled", "true",
             {"qemu-i386": QEMU_I386.replace("enabled", "disabled")}, "native"),
            ("qemu only for another machine", "true", {"qemu-arm": QEMU_ARM}, "native"),
        ]
        for what, probe, entries, expected in rows:
            with self.subTest(what), tempfile.TemporaryDirectory() as binfmt:
                for name, text in dict(entries, register="", status="enabled\n").items():
                    with open(os.path.join(binfmt, name), "w") as out:
                        out.write(text)
                result = run([script("i386-mode")], probe=probe, binfmt=binfmt)
                self.assertEqual((result.returncode, result.stdout), (0, expected + "\n"))

    def test_install_deps_leaves_a_native_machine_alone(self):
        with tempfile.TemporaryDirectory() as binfmt:
            result = run([script("install-deps")], probe="true", binfmt=binfmt)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
            self.assertEqual(os.listdir(binfmt), [], "binfmt_misc was touched")

    def test_install_deps_turns_to_emulation_where_the_probe_fails(self):
        # Without root it stops at its first step that needs root, with one
        # line. The scripts are copied where that user can run them (the
        # checkout may be in root's home).
        with tempfile.TemporaryDirectory() as copy:
            os.chmod(copy, 0o755)
            os.mkdir(os.path.join(copy, "scripts"))
            for name in ("install-deps", "i386-mode"):
                shutil.copy(script(name), os.path.join(copy, "scripts", name))
            result = run([os.path.join(copy, "scripts", "install-deps")], probe="false",
                         user=65534)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("qemu-user emulation", lines[0])
        self.assertIn("run scripts/install-deps as root", lines[0])


class ThisMachine(unittest.TestCase):
    def test_runs_32bit_programs_as_its_mode_says(self):
        mode = run([script("i386-mode")]).stdout.strip()
        print("this machine: %s" % mode, file=sys.stderr)
        self.assertIn(mode, ("native", "qemu-user"),
                      "32-bit programs do not run here; scripts/install-deps sets that up")
        probe = subprocess.run(["/lib/ld-linux.so.2", "--version"], capture_output=True)
        self.assertEqual(probe.returncode, 0)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    skips.main()
