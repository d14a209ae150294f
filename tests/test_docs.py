"""Checks that the documentation cannot drift from the tree it documents.

- An input shown under a marker <!-- file: PATH --> is the file PATH, line for
  line (<!-- file: PATH, first lines --> : its first lines, up to a "..."),
  and PATH is an example that a test runs.
- Every relative link of README.md and docs/ names a file that exists, and
  an anchor names a heading of that page.
- What the docs say a run gives is what the program gives: the grid the Weyl-node
  study would need (the run's own check of Nk), the adaptive integral's points
  and estimate on examples/weyl, the Drude peak's half-width.

The source tree is the parent of this file's directory, or OPTCOND_SOURCE_DIR;
the program is OPTCOND, or optcond of the build tree CTest runs this in.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import tempfile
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


SUPERSCRIPT = str.maketrans("⁰¹²³⁴⁵⁶⁷⁸⁹⁻", "0123456789-")
NUMBER = r"(?:\d+(?:\.\d+)?·)?10[⁻⁰¹²³⁴⁵⁶⁷⁸⁹]+|\d+(?:\.\d+)?"


def number(text):
    """A figure as the docs write it: 0.103, 3·10⁻⁷, 10⁵."""
    mantissa, _, power = text.rpartition("10")
    if not re.fullmatch(r"[⁻⁰¹²³⁴⁵⁶⁷⁸⁹]+", power):
        return float(text)
    return float(mantissa.rstrip("·") or 1) * 10 ** int(power.translate(SUPERSCRIPT))


def program():
    """optcond to run, or None."""
    for path in (os.environ.get("OPTCOND"), os.path.join(os.getcwd(), "..", "optcond"),
                 os.path.join(TOP, "build", "optcond")):
        if path and os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.abspath(path)
    return None


def run(example, **keys):
    """The record and standard error of one run of examples/EXAMPLE on one
    process, its param.dat with KEY set to VALUE."""
    binary = program()
    if binary is None:
        if os.environ.get("OPTCOND_SOURCE_DIR"):  # under CTest: the build tree must hold it
            raise AssertionError(f"no optcond in {os.getcwd()}/.. nor in {TOP}/build; set OPTCOND")
        raise unittest.SkipTest("no optcond built: set OPTCOND to run the checks against the program")
    work = tempfile.mkdtemp(prefix="optcond-docs-")
    try:
        lines = [l for l in read(os.path.join(TOP, "examples", example, "param.dat")).splitlines()
                 if l.split()[:1] and l.split()[0] not in keys]
        with open(os.path.join(work, "param.dat"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines + [f"{k} {v}" for k, v in keys.items()]) + "\n")
        env = dict(os.environ, OMP_NUM_THREADS="1", OMPI_ALLOW_RUN_AS_ROOT="1",
                   OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OMPI_MCA_hwloc_base_binding_policy="none")
        done = subprocess.run(["mpirun", "--oversubscribe", "--bind-to", "none", "-np", "1", binary],
                              cwd=work, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"examples/{example} with {keys}: status {done.returncode}: {done.stderr}")
        with open(os.path.join(work, "test.json"), encoding="utf-8") as f:
            return json.load(f), done.stderr
    finally:
        shutil.rmtree(work)


def conflict_lines(text):
    """The numbers of the lines that are a merge's conflict markers."""
    return [i + 1 for i, line in enumerate(text.splitlines())
            if re.match(r"(<{7}|>{7})( |$)|={7}$", line)]


def quotes(pattern):
    """(page, match) of a pattern over README.md and docs/."""
    found = []
    for page in pages():
        if os.path.exists(page):
            found += [(os.path.relpath(page, TOP), m) for m in re.finditer(pattern, read(page))]
    return found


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

    def test_no_page_holds_a_merge_conflict(self):
        # A merge left half-resolved shows both versions of a table to the reader.
        for page in pages():
            if os.path.exists(page):
                with self.subTest(page=os.path.relpath(page, TOP)):
                    self.assertEqual(conflict_lines(read(page)), [])

    def test_the_checks_catch_what_they_are_for(self):
        # A drifted input, a missing page and a missing heading are seen.
        text = "<!-- file: examples/free/param.dat -->\n```\nemin 0\n```\n"
        [(path, first, block)] = shown_files(text)
        self.assertEqual((path, first, block), ("examples/free/param.dat", False, "emin 0\n"))
        page = os.path.join(TOP, "docs", "input.md")
        self.assertEqual(broken_links(page, "[a](nope.md) [b](running.md#nope) [c](running.md)"),
                         ["nope.md", "running.md#nope"])
        self.assertEqual(conflict_lines("a\n<<<<<<< HEAD\nb\n=======\nc\n>>>>>>> x\n| a | b |\n"), [2, 4, 6])
        self.assertEqual(slug("The run record `test.json`"), "the-run-record-testjson")
        self.assertEqual(slug("The broadening η_tot"), "the-broadening-η_tot")
        self.assertEqual([number(t) for t in ("0.103", "3·10⁻⁷", "2.9·10⁻⁷", "10⁵", "480")],
                         [0.103, 3e-7, 2.9e-7, 1e5, 480])


class ProgramTest(unittest.TestCase):
    """The docs' statements of what a run gives, against a run."""

    def test_the_grid_quoted_for_eta_1e_4_is_the_one_the_run_asks_for(self):
        # A grid far too small, one frequency: the run's check names the Nk it needs.
        _, stderr = run("weyl", Method="direct", Nk=16, Ne=1, Quadrature="window", Nw=11)
        need = re.search(r"momentum grid Nk = 16 .*?; use Nk >= (\d+)", stderr)
        self.assertIsNotNone(need, stderr)
        found = quotes(r"η = 10⁻⁴[^.]*?Nk ≈ (" + NUMBER + ")")
        self.assertTrue(found, "no page quotes the Nk of eta = 1e-4")
        for page, m in found:
            with self.subTest(page=page, quote=m.group(0)):
                self.assertEqual(number(m.group(1)), int(need.group(1)))

    def test_the_weyl_tutorials_points_and_estimate_are_the_runs(self):
        record, _ = run("weyl")
        results = record["results"]
        text = read(os.path.join(TOP, "docs", "tutorials", "weyl.md"))
        m = re.search(r"(\d+) to\s+(\d+) per frequency here, each frequency to an estimated\s+(" +
                      NUMBER + r")(?: of its σ)? or better", text)
        self.assertIsNotNone(m, "weyl.md no longer quotes the points and the estimate")
        lo, hi, quoted = int(m.group(1)), int(m.group(2)), number(m.group(3))
        points = [r["energy_points"] for r in results]
        self.assertLessEqual(lo, min(points))
        self.assertGreaterEqual(hi, max(points))
        self.assertLess(hi - lo, 1.5 * (max(points) - min(points)), "the range is much wider than the run's")
        worst = max(r["error_estimate"] / r["sigma"] for r in results)
        self.assertLessEqual(worst, quoted)
        self.assertGreater(worst, quoted / 2, "the quoted estimate is far above the run's")

    def test_the_drude_peak_has_the_half_width_the_docs_give(self):
        # The free example's intraband part near w = 0, finely.
        record, _ = run("free", emax=0.3, Ne=61, Bands="T")
        eta = float(record["inputs"]["parameters"]["eta"])
        w = [r["w"] for r in record["results"]]
        intra = [r["sigma_intra"] for r in record["results"]]
        half = next(i for i, s in enumerate(intra) if s < intra[0] / 2)
        at = w[half - 1] + (intra[0] / 2 - intra[half - 1]) * (w[half] - w[half - 1]) / (intra[half] - intra[half - 1])
        stated = []
        for page, m in quotes(r"Drude\**\s+peak([^;]{0,220}?)(?:\.\s|;)"):
            if "width" not in m.group(1):
                continue
            with self.subTest(page=page, text=m.group(0)):
                factor = re.search(r"half-width (\d*)η", m.group(1))
                self.assertIsNotNone(factor, "a width of the Drude peak that is not its half-width")
                self.assertAlmostEqual(float(factor.group(1) or 1), at / eta, delta=0.1 * at / eta)
                stated.append(page)
                value = re.search(r"falls to half at ω = (" + NUMBER + ")", m.group(1))
                if value:
                    self.assertAlmostEqual(number(value.group(1)), at, delta=0.01 * at)
        self.assertTrue(stated, "no page gives the Drude peak's width")


if __name__ == "__main__":
    unittest.main()
