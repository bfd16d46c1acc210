"""A repository in which scripts/release runs without building: scripts/test
and scripts/build are stubs that record their run, and build/windows is the
Windows build under test. Helpers for the release tests."""
import hashlib
import os
import secrets
import shutil
import subprocess
import tempfile

import pefile
from signing_identity import Identity

# Stands in for scripts/test and scripts/build: records its name and the
# names (never the values) of the signing variables it was given, and fails
# while a file "stub-fails" lies in the root.
STUB = """#!/bin/sh
{ echo "ran $(basename "$0")"
  env | sed -n 's/^\\(LAUNCHER_SIGN_[A-Z_]*\\)=.*/saw \\1/p'
} >> "$(dirname "$0")/../stub-record"
[ ! -e "$(dirname "$0")/../stub-fails" ]
"""
# Seconds scripts/release may take when it builds nothing.
RELEASE_LIMIT = 120


def fresh_folder(path):
    """|path| as an empty folder, whatever an earlier run left there."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def throwaway_identity(work, prefix):
    """A signing identity with a random password, in a private temporary
    directory (mode 700) that the caller removes; openssl's output goes to
    |work|. Returns the directory, the password and the identity."""
    folder = tempfile.mkdtemp(prefix=prefix)
    password = secrets.token_urlsafe(18)
    return folder, password, Identity(folder, password, os.path.join(work, "openssl.log"))


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder, "-c", "user.name=Release Test",
                           "-c", "user.email=release-test@invalid", "-c", "commit.gpgsign=false"]
                          + list(arguments), check=True, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True).stdout.strip()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def checksum_is_right(path):
    pe = pefile.PE(path, fast_load=True)
    return pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum()


def folder_bytes(path):
    """Every file below |path| by its relative path, with its bytes."""
    found = {}
    for parent, _, names in os.walk(path):
        for name in names:
            with open(os.path.join(parent, name), "rb") as f:
                found[os.path.relpath(os.path.join(parent, name), path)] = f.read()
    return found


def read_buildinfo(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split(": ", 1) for line in f)


class ReleaseRoot:
    """A repository at |path|: a clone of |source| when |clone|, else a new
    one holding the work tree's release scripts of |source| (so that they are
    tested as they are, committed or not)."""

    def __init__(self, path, source, windows_build, clone=False):
        self.path = path
        shutil.rmtree(path, ignore_errors=True)
        if clone:
            subprocess.run(["git", "clone", "-q", source, path], check=True,
                           stdin=subprocess.DEVNULL)
        else:
            for name in ("scripts/release", "scripts/sign", "cmake/release_toolchain.py"):
                os.makedirs(os.path.join(path, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), os.path.join(path, name))
            with open(os.path.join(path, ".gitignore"), "w") as f:
                f.write("/build/\n/stub-record\n/stub-fails\n")
            git(path, "init", "-q")
            git(path, "add", "-A")
            git(path, "commit", "-qm", "Release scripts")
        for name in ("test", "build"):
            stub = os.path.join(path, "scripts", name)
            with open(stub, "w") as f:
                f.write(STUB)
            os.chmod(stub, 0o755)
        if clone:
            # The stubs replace what the release runs, not what it ships: the
            # clone still counts as a clean checkout of its commit.
            git(path, "update-index", "--assume-unchanged", "scripts/test", "scripts/build")
        os.makedirs(os.path.join(path, "build"), exist_ok=True)
        os.symlink(os.path.abspath(windows_build), os.path.join(path, "build", "windows"))
        self.release = os.path.join(path, "build", "release")
        self.record = os.path.join(path, "stub-record")

    def run(self, command, env):
        """Runs scripts/|command[0]| of the root with the rest as arguments:
        (exit code, standard output, standard error)."""
        result = subprocess.run([os.path.join(self.path, "scripts", command[0])] + command[1:],
                                env=env, cwd=self.path, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=RELEASE_LIMIT)
        return result.returncode, result.stdout, result.stderr

    def head(self):
        return git(self.path, "rev-parse", "HEAD")

    def stub_record(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return f.read().splitlines()

    def sums_check(self):
        """sha256sum -c of the release's SHA256SUMS: (exit code, output)."""
        result = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=self.release,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr
