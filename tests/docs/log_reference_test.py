"""The log reference (docs/log.md) lists exactly the lines the launcher can write.

Every message text in the launcher's source (a wide string literal that starts
with "InitInstance: " or "ConvertStringToVersion: ") must appear, as its
format, in the first column of the log manual's table of log lines, and the table
must list nothing else. So a new or reworded line cannot go undocumented.

  log_reference_test.py SOURCE_ROOT
"""

import os
import re
import sys
import unittest

import skips

# The manual's tables are read as the log page's build reads them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "logpage"))
from make_log_page import LINES_HEADING, table, untick  # noqa: E402

SOURCE_FOLDERS = ("launch", "log", "version", "app")
# A wide literal holding one message; \" and \\ inside it are escapes.
MESSAGE = re.compile(r'L"((?:InitInstance|ConvertStringToVersion): (?:[^"\\]|\\.)*)"')


def unescape(literal: str) -> str:
    """The message as the log shows it, without its line feed."""
    text = re.sub(r"\\(.)", lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), literal)
    if not text.endswith("\n"):
        raise ValueError("a message without line feed: %r" % literal)
    return text[:-1]


def source_messages(root: str) -> dict:
    """Message format -> the files that write it."""
    found = {}
    for folder in SOURCE_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as source:
                    for literal in MESSAGE.findall(source.read()):
                        found.setdefault(unescape(literal), []).append(
                            os.path.relpath(path, root))
    return found


def reference_lines(root: str) -> list:
    """The first column of the log manual's table of log lines, in order."""
    with open(os.path.join(root, "docs", "log.md"), encoding="utf-8") as manual:
        return [untick(row[0]) for row in table(manual.read(), LINES_HEADING)]


class LogReference(unittest.TestCase):
    def test_every_message_is_documented_once_and_nothing_else(self):
        messages = source_messages(ROOT)
        documented = reference_lines(ROOT)
        self.assertGreater(len(messages), 0, "no messages found in the source")
        for line in documented:
            self.assertEqual(documented.count(line), 1, "listed twice: %s" % line)
        for message, files in sorted(messages.items()):
            self.assertTrue(message in documented, "%r is written by %s but not in the "
                            "log manual's table" % (message, ", ".join(files)))
        for line in documented:
            self.assertTrue(line in messages, "%r is in the log manual's table but written "
                            "nowhere" % line)


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    skips.main()
