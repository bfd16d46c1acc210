"""Builds SetupZRT-log.html: the page's template with the log reference inside.

The three tables of docs/log.md (every log line, the error codes, the
installer's exit codes) are the one source of what the page explains, and of
which lines end a run, so the page and the manual cannot say different things.
Their Markdown becomes pieces of text, code and bold here; a cell with any
other Markdown stops the build rather than reach the page as it is written.

  make_log_page.py LOG_MANUAL TEMPLATE OUTPUT
"""

import json
import re
import sys

LINES_HEADING = "## Every line, in the order the lines can appear"
ERRORS_HEADING = "## Error codes in the log"
EXITS_HEADING = "## Installer exit codes"
PLACEHOLDER = "/*@REFERENCE@*/"
# The mark of a line that ends the run, in the table of lines.
ENDS_THE_RUN = re.compile(r"\*\*ends the run\.?\*\*", re.IGNORECASE)


def table(readme: str, heading: str) -> list:
    """The body rows of the first table after |heading|, each a list of its
    cells (Markdown as written)."""
    start = readme.index(heading + "\n")
    end = readme.find("\n#", start + len(heading))
    rows = [line for line in readme[start:end if end >= 0 else len(readme)].splitlines()
            if line.startswith("|")]
    # The header and its rule are not rows.
    return [[cell.strip() for cell in row.strip()[1:-1].split("|")] for row in rows[2:]]


def untick(cell: str) -> str:
    """A cell that is one piece of code, without its backticks."""
    match = re.fullmatch(r"`([^`]+)`", cell)
    if not match:
        raise ValueError("not a code cell: %r" % cell)
    return match.group(1)


def pieces(cell: str) -> list:
    """A cell's short Markdown as a list of pieces: a string is text,
    {"code": ...} and {"strong": ...} are code and bold."""
    out = []
    for piece in re.split(r"(`[^`]+`|\*\*[^*`]+\*\*)", cell):
        if piece.startswith("`"):
            out.append({"code": piece[1:-1]})
        elif piece.startswith("**"):
            out.append({"strong": piece[2:-2]})
        elif re.search(r"[`*_\\<\[]", piece):
            raise ValueError("Markdown the log page cannot show: %r" % cell)
        elif piece:
            out.append(piece)
    return out


def reference(readme: str) -> dict:
    lines = [{"line": untick(line), "meaning": pieces(meaning), "check": pieces(check),
              "ends": ENDS_THE_RUN.search(meaning) is not None}
             for line, meaning, check in table(readme, LINES_HEADING)]
    errors = [{"code": code, "name": untick(name), "text": pieces(text)}
              for code, name, text in table(readme, ERRORS_HEADING)]
    exits = [{"code": code, "meaning": pieces(meaning), "outcome": outcome}
             for code, meaning, outcome in table(readme, EXITS_HEADING)]
    return {"lines": lines, "errors": errors, "exits": exits}


def page(readme: str, template: str) -> str:
    if template.count(PLACEHOLDER) != 1:
        raise ValueError("the template must hold %s once" % PLACEHOLDER)
    # Inside a script element "</" would end it early.
    data = json.dumps(reference(readme), ensure_ascii=True, indent=1).replace("</", "<\\/")
    return template.replace(PLACEHOLDER, data)


def main(argv: list) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    readme_path, template_path, output_path = argv
    with open(readme_path, encoding="utf-8") as source:
        readme = source.read()
    with open(template_path, encoding="utf-8") as source:
        template = source.read()
    try:
        text = page(readme, template)
    except ValueError as error:
        print("make_log_page: %s" % error, file=sys.stderr)
        return 1
    with open(output_path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
