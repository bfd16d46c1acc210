"""The product's names and current version for the project's Python tools and
scripts, read from the sources the build takes them from: the version from
CMakeLists.txt (project(... VERSION)), the names from the launcher's
constants (launch/constants.h, log/log.h). Nothing here spells one out.

As a command, prints the values named, one a line, for shell scripts:
  product_names.py CURRENT_VERSION PRODUCT_KEY ...
"""

import os
import re
import sys
from typing import Dict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A wide string constant of a header: inline constexpr wchar_t kName[] = L"...";
# (the literal may start on the next line).
WIDE_CONSTANT = re.compile(r'inline constexpr wchar_t (k\w+)\[\] =\s*L"((?:[^"\\]|\\.)*)";')
# The release number: four numbers, as the version resource holds them.
PROJECT_VERSION = re.compile(r"^project\(\s*SetupZRT\s+VERSION\s+(\d+\.\d+\.\d+\.\d+)\b",
                             re.MULTILINE)


def _read(relative: str) -> str:
    with open(os.path.join(ROOT, *relative.split("/")), encoding="utf-8") as source:
        return source.read()


def _wide_constants(relative: str) -> Dict[str, str]:
    """The wide string constants of a header, by name, escapes resolved."""
    return {name: re.sub(r"\\(.)", r"\1", text)
            for name, text in WIDE_CONSTANT.findall(_read(relative))}


def _project_version() -> str:
    match = PROJECT_VERSION.search(_read("CMakeLists.txt"))
    if match is None:
        raise RuntimeError("CMakeLists.txt has no four-part project(SetupZRT VERSION ...)")
    return match.group(1)


_CONSTANTS = _wide_constants("launch/constants.h")
_CONSTANTS.update(_wide_constants("log/log.h"))


def _constant(name: str) -> str:
    if name not in _CONSTANTS:
        raise RuntimeError("%s is not in launch/constants.h or log/log.h" % name)
    return _CONSTANTS[name]


# The release number, as the launcher's CurrentProductVersion and version
# resource carry it.
CURRENT_VERSION = _project_version()
# The product key under HKEY_LOCAL_MACHINE, and as reg.exe names it.
PRODUCT_SUBKEY = _constant("kProductRegistryKey")
PRODUCT_KEY = "HKLM\\" + PRODUCT_SUBKEY
# Product code of the on-device edition.
ON_DEVICE_CODE = _constant("kOnDeviceProductCode")
# The product .ini on the medium.
PRODUCT_INI = _constant("kProductIniName")
# The launcher's log, in the temporary directory.
LOG_NAME = _constant("kLogFileName")


NAMES = {"CURRENT_VERSION": CURRENT_VERSION, "PRODUCT_SUBKEY": PRODUCT_SUBKEY,
         "PRODUCT_KEY": PRODUCT_KEY, "ON_DEVICE_CODE": ON_DEVICE_CODE,
         "PRODUCT_INI": PRODUCT_INI, "LOG_NAME": LOG_NAME}


def main(names) -> int:
    if not names or any(name not in NAMES for name in names):
        print("usage: product_names.py NAME...; names: %s" % " ".join(sorted(NAMES)),
              file=sys.stderr)
        return 2
    for name in names:
        print(NAMES[name])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
