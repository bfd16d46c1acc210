"""A repository in which scripts/release runs without building: its commit
holds stubs for scripts/test and scripts/build that record their run and
give the release's checkout the Windows build under test as its
build/windows. Helpers for the release tests."""
import hashlib
import os
import secrets
import shutil
import subprocess
import tempfile

import pefile
from signing_identity import Identity

# Stands in for scripts/test and scripts/build in the release's checkout:
# records its name and the names (never the values) of the signing variables
# it was given in the test's root (RELEASE_TEST_ROOT), and the commit and
# folder of the checkout it runs in; waits while a file "stub-waits" lies in
# the root, then commits there when "stub-commits" does; links the build
# under test (RELEASE_TEST_WINDOWS_BUILD) as the checkout's build/windows; and
# fails while a file "stub-fails" lies in the root.
STUB = """#!/bin/sh
checkout=$(cd "$(dirname "$0")/.." && pwd)
test_root=$RELEASE_TEST_ROOT
{ echo "ran $(basename "$0")"
  env | sed -n 's/^\\(LAUNCHER_SIGN_[A-Z_]*\\)=.*/saw \\1/p'
} >> "$test_root/stub-record"
{ git -C "$checkout" rev-parse HEAD 2>/dev/null || echo "no commit"
  echo "$checkout"
} > "$test_root/stub-checkout"
while [ -e "$test_root/stub-waits" ]; do sleep 0.1; done
if [ -e "$test_root/stub-commits" ]; then
  git -C "$test_root" -c user.name=Release -c user.email=release@invalid \\
    commit -q --allow-empty -m "Made while a release runs"
fi
mkdir -p "$checkout/build"
[ -e "$checkout/build/windows" ] || ln -s "$RELEASE_TEST_WINDOWS_BUILD" "$checkout/build/windows"
[ ! -e "$test_root/stub-fails" ]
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
    tested as they are, committed or not); either way its last commit holds
    the stubs. The work tree's own build/windows is |developer_build|, which
    a release must not use (the build under test by default)."""

    def __init__(self, path, source, windows_build, clone=False, developer_build=None):
        self.path = path
        self.windows_build = os.path.abspath(windows_build)
        shutil.rmtree(path, ignore_errors=True)
        if clone:
            subprocess.run(["git", "clone", "-q", source, path], check=True,
                           stdin=subprocess.DEVNULL)
        else:
            for name in ("scripts/release", "scripts/sign", "cmake/release_toolchain.py"):
                os.makedirs(os.path.join(path, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), os.path.join(path, name))
            with open(os.path.join(path, ".gitignore"), "w") as f:
                f.write("/build/\n/stub-*\n")
            git(path, "init", "-q")
        for name in ("test", "build"):
            stub = os.path.join(path, "scripts", name)
            with open(stub, "w") as f:
                f.write(STUB)
            os.chmod(stub, 0o755)
        # The stubs replace what the release runs, not what it ships.
        git(path, "add", "-A")
        git(path, "commit", "-qm", "Release scripts, scripts/test and scripts/build stubbed")
        os.makedirs(os.path.join(path, "build"), exist_ok=True)
        os.symlink(os.path.abspath(developer_build or windows_build),
                   os.path.join(path, "build", "windows"))
        self.release = os.path.join(path, "build", "release")
        self.record = os.path.join(path, "stub-record")

    def environment(self, env):
        """|env| plus what the stubs read."""
        return dict(env, RELEASE_TEST_ROOT=self.path,
                    RELEASE_TEST_WINDOWS_BUILD=self.windows_build)

    def start(self, command, env):
        """Starts scripts/|command[0]| of the root with the rest as
        arguments, its output in pipes."""
        return subprocess.Popen([os.path.join(self.path, "scripts", command[0])] + command[1:],
                                env=self.environment(env), cwd=self.path,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def run(self, command, env):
        """Runs scripts/|command[0]| of the root with the rest as arguments:
        (exit code, standard output, standard error)."""
        started = self.start(command, env)
        out, err = started.communicate(timeout=RELEASE_LIMIT)
        return started.returncode, out, err

    def checkout(self):
        """The commit and the folder of the checkout the stubs last ran in."""
        with open(os.path.join(self.path, "stub-checkout")) as f:
            return f.read().splitlines()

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
