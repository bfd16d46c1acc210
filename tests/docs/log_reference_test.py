"""The log reference (docs/log.md) lists exactly the lines the launcher can write.

Every message text in the launcher's source (a wide string literal that starts
with "InitInstance: " or "ConvertStringToVersion: ") must appear, as its
format, in the first column of the log manual's table of log lines, and the table
must list nothing else. So a new or reworded line cannot go undocumented.

Every such text that the self-test, the benchmark, the manuals and the tests
expect of this launcher must be a line of that table, whole or the beginning
of one, so that a line the launcher no longer writes cannot linger in what
judges it. Logs of older launchers, kept on purpose as fixtures, are named
below and stay as they are.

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


# What judges the launcher, and what its expected texts look like there: a
# literal (in either quotes) that begins with the message's operation, or
# the tests' and the self-test's P ("InitInstance: ") and a literal after it.
EXPECTING_FOLDERS = ("selftest", "bench", "docs", "tests")
OPERATION = re.compile(r"(?:InitInstance|ConvertStringToVersion): ")
LITERAL = r"""(?<!\\)(["'])((?:(?!\{0})[^\\\n]|\\.)*)\{0}"""
EXPECTED = re.compile(r"\bP \+ L?" + LITERAL.format(1) + "|" +
                      LITERAL.format(3).replace("((?:", "((?:InitInstance|ConvertStringToVersion): (?:", 1))
# In the manuals: a log line as the log shows it, or a quoted or ticked text.
MANUAL_LINE = re.compile(r"^\s*\d\d:\d\d:\d\d\.\d\d\d   (.+)$", re.MULTILINE)
MANUAL_TEXT = re.compile(r'"([^"]*)"|`([^`]*)`')
# Where a text stands for several, in the self-test (<...>) and in formats.
PLACEHOLDER = re.compile(r"<[^<>]*>|%[0-9]*[sdu]")
# Lines of older launchers, kept on purpose: the file and the line.
OLDER_LAUNCHERS = {
    ("tests/logpage/log_page_test.py", "InitInstance: ShellExecuteEx() = 42"),
    ("tests/logpage/log_page_test.py", "InitInstance: CreateFile() has failed, error=2."),
}


def expected_texts(root: str) -> dict:
    """Each text that what judges the launcher expects of its log -> the
    files that expect it."""
    found = {}
    for folder in EXPECTING_FOLDERS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, root)
                if not name.endswith((".cpp", ".h", ".py", ".md")) or \
                        relative == os.path.join("tests", "docs", "log_reference_test.py"):
                    continue
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                if name.endswith(".md"):
                    texts = MANUAL_LINE.findall(text) + [
                        quoted or ticked for quoted, ticked in
                        MANUAL_TEXT.findall(re.sub(r"\s*\n\s*", " ", text))]
                else:
                    texts = []
                    for match in EXPECTED.finditer(text):
                        literal = re.sub(r"\\(.)", lambda escape: {"n": "\n", "r": "\r"}.get(
                            escape.group(1), escape.group(1)), match.group(2) or match.group(4))
                        if match.group(2) is not None:
                            literal = "InitInstance: " + literal
                        texts.append(literal.rstrip("\r\n"))
                for message in texts:
                    if OPERATION.match(message) and (relative, message) not in OLDER_LAUNCHERS:
                        found.setdefault(message, set()).add(relative)
    return found


def format_parts(line: str) -> list:
    """A line of the table split at its conversions."""
    return re.split(r"%[sdu]", line)


def is_written(expected: str, documented: list) -> bool:
    """Whether |expected|, without the places that stand for several, is
    one of the |documented| formats, or the beginning of one: a part of its
    text before the first conversion, or all of that text and some of the
    conversion (unless the text is the operation alone, which begins every
    line)."""
    text = PLACEHOLDER.sub("", expected)
    for line in documented:
        parts = format_parts(line)
        if re.fullmatch(".*".join(re.escape(part) for part in parts), text, re.DOTALL) or \
                parts[0].startswith(text) or \
                (len(parts) > 1 and text.startswith(parts[0]) and
                 not OPERATION.fullmatch(parts[0])):
            return True
    return False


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

    def test_what_judges_the_launcher_expects_only_documented_lines(self):
        documented = reference_lines(ROOT)
        expected = expected_texts(ROOT)
        self.assertGreater(len(expected), 0, "no expected lines found")
        for message, files in sorted(expected.items()):
            self.assertTrue(is_written(message, documented),
                            "%r is expected by %s but is no line of the log manual's table"
                            % (message, ", ".join(sorted(files))))


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    skips.main()
