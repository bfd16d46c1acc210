"""The benchmark's results: one row per measure, printed as a table and
written as CSV (build/bench/results.csv), with numbers formatted alike and
the verdict on a target."""

import csv
from typing import Dict, List, Optional, Sequence

from stats import median, quartiles


# i386_mode, on every row: how the machine ran the Windows code (a word of
# scripts/i386-mode); emulated timings are not comparable with native ones.
FIELDS = ["section", "subject", "runs", "median", "q1", "q3", "unit", "ms_per_mib", "mib_per_s",
          "compared_with", "ratio", "ratio_low", "ratio_high", "target", "met", "note",
          "i386_mode"]


class Results:
    def __init__(self, i386_mode: str):
        self.rows: List[Dict[str, str]] = []
        self.i386_mode = i386_mode

    def add(self, section: str, subject: str, values: Optional[Sequence[float]] = None,
            unit: str = "", value: Optional[float] = None, **extra):
        row = {field: "" for field in FIELDS}
        row.update(section=section, subject=subject, unit=unit, i386_mode=self.i386_mode)
        if values:
            q1, q3 = quartiles(values)
            row.update(runs=str(len(values)), median=fmt(median(values)), q1=fmt(q1), q3=fmt(q3))
        elif value is not None:
            row.update(median=fmt(value))
        for key, item in extra.items():
            row[key] = fmt(item) if isinstance(item, float) else str(item)
        self.rows.append(row)

    def write_csv(self, path: str):
        with open(path, "w", newline="") as out:
            writer = csv.DictWriter(out, fieldnames=FIELDS)
            writer.writeheader()
            writer.writerows(self.rows)

    def print_table(self):
        columns = [("subject", "subject", "<"), ("runs", "runs", ">"), ("median", "median", ">"),
                   ("unit", "unit", "<"), ("q1-q3", None, ">"), ("ms/MiB", "ms_per_mib", ">"),
                   ("MiB/s", "mib_per_s", ">"), ("vs", "compared_with", "<"),
                   ("ratio [95%]", None, ">"), ("target", "target", ">"), ("met", "met", "<")]

        def cell(row, title, key):
            if key is not None:
                return row[key]
            if title == "q1-q3":
                return "%s-%s" % (row["q1"], row["q3"]) if row["q1"] else ""
            if row["ratio"]:
                interval = (" [%s-%s]" % (row["ratio_low"], row["ratio_high"])
                            if row["ratio_low"] else "")
                return row["ratio"] + interval
            return ""

        sections: List[str] = []
        for row in self.rows:
            if row["section"] not in sections:
                sections.append(row["section"])
        widths = {title: len(title) for title, _, _ in columns}
        for row in self.rows:
            for title, key, _ in columns:
                widths[title] = max(widths[title], len(cell(row, title, key)))
        line = "  ".join(("%-*s" if align == "<" else "%*s") % (widths[title], title)
                         for title, _, align in columns)
        print()
        print(line)
        print("-" * len(line))
        for section in sections:
            print("[%s]" % section)
            for row in self.rows:
                if row["section"] != section:
                    continue
                print("  ".join(("%-*s" if align == "<" else "%*s") %
                                (widths[title], cell(row, title, key))
                                for title, key, align in columns).rstrip())
                if row["note"]:
                    print("    " + row["note"])
        print()


def fmt(value: float) -> str:
    if abs(value) >= 100:
        return "%.0f" % value
    if abs(value) >= 10:
        return "%.1f" % value
    if abs(value) >= 1:
        return "%.2f" % value
    return "%.3f" % value


def verdict(ratio: float, target: float) -> str:
    return "yes" if ratio <= target else "NO"
