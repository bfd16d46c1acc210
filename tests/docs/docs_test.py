"""The entry page and the manuals under docs/ hold together.

Every relative link in README.md and docs/*.md reaches a file of the tree
(and, with a #fragment, a heading of that file), and the entry page's set-up
section still gives a new machine its two commands.

  docs_test.py SOURCE_ROOT
"""

import glob
import os
import re
import sys
import unittest

import skips

# [text](target) and ![alt](target), outside code spans and indented code.
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
SETUP_HEADING = "## Set-up commands"


def prose(markdown: str) -> str:
    """The text without indented code blocks, fenced blocks and code spans,
    where brackets are code, not links."""
    kept, fenced = [], False
    for line in markdown.splitlines():
        if line.startswith("```"):
            fenced = not fenced
            continue
        if fenced or line.startswith("    "):
            continue
        kept.append(re.sub(r"`[^`]*`", "", line))
    return "\n".join(kept)


def anchors(markdown: str) -> set:
    """The fragments that the headings of |markdown| answer to, as GitHub
    makes them: lower case, punctuation dropped, blanks as hyphens."""
    found = set()
    for line in prose(markdown).splitlines():
        match = re.match(r"#+ (.*)", line)
        if match:
            slug = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower()).replace(" ", "-")
            found.add(slug)
    return found


def pages(root: str) -> list:
    return [os.path.join(root, "README.md")] + sorted(
        glob.glob(os.path.join(root, "docs", "*.md")))


def section(markdown: str, heading: str) -> str:
    start = markdown.index(heading + "\n")
    end = markdown.find("\n## ", start + len(heading))
    return markdown[start:end if end >= 0 else len(markdown)]


class Links(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        checked = 0
        for page in pages(ROOT):
            with open(page, encoding="utf-8") as source:
                text = source.read()
            for target in LINK.findall(prose(text)):
                if re.match(r"[a-z][a-z0-9+.-]*:", target):
                    continue  # an absolute URL: not this tree's to check
                path, _, fragment = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) \
                    if path else page
                name = "%s: %s" % (os.path.relpath(page, ROOT), target)
                with self.subTest(link=name):
                    self.assertTrue(os.path.isfile(where), "%s leads to no file" % name)
                    if fragment and where.endswith(".md"):
                        with open(where, encoding="utf-8") as linked:
                            self.assertIn(fragment, anchors(linked.read()),
                                          "%s names no heading of its page" % name)
                checked += 1
        self.assertTrue(checked, "no relative links found: is the link pattern still right?")

    def test_every_manual_is_on_the_entry_page(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as source:
            linked = set(LINK.findall(source.read()))
        for page in pages(ROOT)[1:]:
            target = "docs/" + os.path.basename(page)
            with self.subTest(page=target):
                self.assertIn(target, linked, "%s is not in the README's map" % target)


class SetUp(unittest.TestCase):
    def test_the_set_up_section_gives_the_two_commands(self):
        with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as source:
            text = section(source.read(), SETUP_HEADING)
        commands = [line.split("#")[0].strip() for line in text.splitlines()
                    if line.startswith("    ") and line.strip()]
        self.assertEqual(commands, ["scripts/demo", "scripts/test"])
        for command in commands:
            self.assertTrue(os.access(os.path.join(ROOT, command), os.X_OK),
                            "%s is not an executable script" % command)
        # What a fresh machine needs: root, and the scripts' own apt-get.
        self.assertIn("as root", text)
        self.assertIn("apt-get", text)
        with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as ci:
            self.assertIn("scripts/test", ci.read(), ".ci/run no longer calls scripts/test")


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    skips.main()
