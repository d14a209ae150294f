"""Checks that the documentation cannot drift from the tree it documents.

- An input shown under a marker <!-- file: PATH --> is the file PATH, line for
  line (<!-- file: PATH, first lines --> : its first lines, up to a "..."),
  and PATH is an example that a test runs.
- Every relative link of README.md and docs/ names a file that exists, and
  an anchor names a heading of that page.

The source tree is the parent of this file's directory, or OPTCOND_SOURCE_DIR.
"""
import glob
import os
import re
import unittest

TOP = os.environ.get("OPTCOND_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..")

MARKER = re.compile(r"<!-- file: (\S+?)(, first lines)? -->\n```[^\n]*\n(.*?)```", re.S)
LINK = re.compile(r"\]\(([^)\s]+)\)")


def pages():
    return [os.path.join(TOP, "README.md"), os.path.join(TOP, "CONTRIBUTING.md")] + sorted(
        glob.glob(os.path.join(TOP, "docs", "**", "*.md"), recursive=True))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    return {slug(m) for m in re.findall(r"^#+ (.*)$", text, flags=re.M)}


def examples_run_by_tests():
    """The examples/ directories that CTest runs."""
    names = set(re.findall(r'^\s*"([\w-]+) \d', read(os.path.join(TOP, "tests", "examples_tests.cmake")),
                           flags=re.M))
    for source in glob.glob(os.path.join(TOP, "tests", "*.cpp")):
        names |= set(re.findall(r'example\("([\w-]+)"\)', read(source)))
    return names


def shown_files(text):
    """(path, first-lines only, block) of every marked input of a page."""
    return [(m.group(1), bool(m.group(2)), m.group(3)) for m in MARKER.finditer(text)]


def broken_links(page, text):
    """The relative links of a page whose file or anchor does not exist."""
    broken = []
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(full):
            broken.append(target)
        elif anchor and full.endswith(".md") and anchor not in anchors(read(full)):
            broken.append(target)
    return broken


class DocsTest(unittest.TestCase):
    def test_every_shown_input_is_a_file_a_test_runs(self):
        run = examples_run_by_tests()
        shown = 0
        for page in pages():
            if not os.path.exists(page):
                continue
            for path, first_lines, block in shown_files(read(page)):
                shown += 1
                with self.subTest(page=os.path.relpath(page, TOP), file=path):
                    lines = read(os.path.join(TOP, path)).splitlines()
                    want = block.splitlines()
                    if first_lines:
                        self.assertEqual(want[-1], "...")
                        want = want[:-1]
                        lines = lines[:len(want)]
                    self.assertEqual(want, lines)
                    parts = path.split("/")
                    self.assertEqual(parts[0], "examples")
                    self.assertIn(parts[1], run, "no test runs this example")
        self.assertGreaterEqual(shown, 5)

    def test_links_name_files_and_headings_that_exist(self):
        for page in pages():
            if os.path.exists(page):
                with self.subTest(page=os.path.relpath(page, TOP)):
                    self.assertEqual(broken_links(page, read(page)), [])

    def test_the_checks_catch_what_they_are_for(self):
        # A drifted input, a missing page and a missing heading are seen.
        text = "<!-- file: examples/free/param.dat -->\n```\nemin 0\n```\n"
        [(path, first, block)] = shown_files(text)
        self.assertEqual((path, first, block), ("examples/free/param.dat", False, "emin 0\n"))
        page = os.path.join(TOP, "docs", "input.md")
        self.assertEqual(broken_links(page, "[a](nope.md) [b](running.md#nope) [c](running.md)"),
                         ["nope.md", "running.md#nope"])
        self.assertEqual(slug("The run record `test.json`"), "the-run-record-testjson")
        self.assertEqual(slug("The broadening η_tot"), "the-broadening-η_tot")


if __name__ == "__main__":
    unittest.main()
