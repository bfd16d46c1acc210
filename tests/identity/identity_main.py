"""The identity tests' command line: paths from CTest, the rest for unittest."""

import argparse
import sys

import skips


def main(module_globals, *options):
    """Parses the required --options into the module's ARGS, then runs its tests."""
    parser = argparse.ArgumentParser(
        description=module_globals["__doc__"].splitlines()[0])
    for option in options:
        parser.add_argument("--" + option, required=True)
    module_globals["ARGS"], rest = parser.parse_known_args()
    skips.main(argv=[sys.argv[0]] + rest, verbosity=2)
