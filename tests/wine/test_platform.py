"""Win32Platform against the table of answers that the host tests hold the
fake to (tests/platform/platform_answers.cpp), under Wine.

platform_answers.exe runs each row in a folder of its own in the suite's
prefix and judges it as the table says: the code Windows documents, any
failure where Microsoft names none, and not at all where Wine is known to
answer otherwise than the documentation (its answers.txt in the case folder
gives each such row's reason). By hand, from the project root:
  PYTHONPATH=tools:tests/wine WINETEST_WINDOWS_DIR=$PWD/build/windows \\
      WINETEST_WORK_DIR=$PWD/build/host/wine /usr/bin/python3 -m unittest test_platform
"""

import os
import shutil
import unittest

from winetest import TIME_SCALE, Case, case_name, suite_wine, test_main, windows_dir


class PlatformAnswers(unittest.TestCase):
    """The fake's answers are Windows' own."""

    def test_win32_platform_answers_as_the_table_says(self):
        case = Case(suite_wine(), case_name(self))
        program = case.tools_dir + "\\platform_answers.exe"
        shutil.copyfile(os.path.join(windows_dir(), "fixtures", "platform_answers.exe"),
                        case.wine.unix(program))
        result = case.dir + "\\answers.txt"
        output = case.wine.unix(case.dir + "\\answers.out")
        rc = case.wine.run(["wine", program, case.dir + "\\rows", result], output,
                           timeout=120 * TIME_SCALE)
        self.assertIn(rc, (0, 1), "platform_answers.exe failed; output in " + output)
        with open(case.wine.unix(result), encoding="utf-8") as source:
            lines = source.read().splitlines()
        self.assertEqual(lines[-1:], ["done"], "the table was not run to its end")
        failed = [line for line in lines if line.startswith("FAIL ")]
        self.assertEqual(failed, [])
        self.assertEqual(rc, 0)


if __name__ == "__main__":
    test_main(__name__)
