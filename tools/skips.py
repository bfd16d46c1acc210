"""Skipped cases, which CTest would otherwise count as passed rows.

CTest gives every row the file LAUNCHER_SKIP_RECORD (build/host/skipped/
<row>.txt); each case that skips inside the row appends a line
"<case><TAB><reason>" there. The Python tests run through main() or
`python3 -m skips` in place of `python3 -m unittest`; the GoogleTest rows
record theirs through a listener (tests/host/skip_record.cpp).

  python3 -m skips [unittest's arguments]   runs cases as unittest does
  python3 skips.py --summary FOLDER         one line: the skips recorded there
"""

import os
import sys
import unittest


def record(case: str, reason: str):
    """Notes that |case| skipped, for |reason|, in the row's file, if any."""
    path = os.environ.get("LAUNCHER_SKIP_RECORD")
    if not path:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a", encoding="utf-8") as out:
        out.write("%s\t%s\n" % (case, " ".join(str(reason).split()) or "no reason given"))


class RecordingResult(unittest.TextTestResult):
    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        record(test.id(), reason)


class RecordingRunner(unittest.TextTestRunner):
    resultclass = RecordingResult


def main(**arguments):
    """unittest.main(**arguments), recording each skip."""
    unittest.main(testRunner=RecordingRunner, **arguments)


def summary(folder: str) -> str:
    """One line: how many cases the rows' files in |folder| list, and each
    with its row and reason."""
    entries = []
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for name in names:
        if name.endswith(".txt"):
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                for line in source:
                    case, _, reason = line.rstrip("\n").partition("\t")
                    case = case.removeprefix("__main__.")  # a test module run as a script
                    row = name[:-4]
                    # A row of one case is named after it: "wine.A.b" for "test_x.A.test_b".
                    short = ".".join(case.split(".")[-2:]).replace(".test_", ".")
                    label = row if row.endswith(short) else "%s %s" % (row, case)
                    entries.append("%s (%s)" % (label, reason))
    if not entries:
        return "Skipped sub-cases: none."
    return "Skipped sub-cases: %d: %s." % (len(entries), "; ".join(entries))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--summary"] and len(sys.argv) == 3:
        print(summary(sys.argv[2]))
    else:
        main(module=None)
