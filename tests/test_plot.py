"""Tests of scripts/plot_spectrum.py and scripts/plot_bands.py; run with an
interpreter that has matplotlib.

The script's path comes from OPTCOND_PLOT_SCRIPT (set by CTest), else from
the location of this file in the source tree; plot_bands.py is beside it.
"""
import contextlib
import io
import json
import os
import runpy
import subprocess
import sys
import tempfile
import types
import unittest
from unittest import mock

SCRIPT = os.environ.get("OPTCOND_PLOT_SCRIPT") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "plot_spectrum.py")

BANDS_SCRIPT = os.path.join(os.path.dirname(SCRIPT), "plot_bands.py")

# The script is not a package module: load its functions from its path.
plot_spectrum = types.SimpleNamespace(**runpy.run_path(SCRIPT))

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SPECTRUM = "0    1.5e-05\n\n0.5    0.25\n1    -3\n"
PARAMS = ("emin 0\nemax 1\nNe 3\nNw 64\nNk {Nk}\nbeta 10\neta 0.05\n"
          "mu 0\nq 0\nInteraction F\n")


class PlotTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def write(self, relpath, text):
        path = os.path.join(self.dir, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(text, bytes) else "w") as f:
            f.write(text)

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], cwd=self.dir,
                              capture_output=True, text=True, timeout=60)

    def assert_png(self, relpath):
        with open(os.path.join(self.dir, relpath), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE, relpath)

    def test_one_file_is_plotted_beside_it_whatever_its_param_dat(self):
        # A missing or unreadable param.dat costs the title, never the plot.
        for name, params in [("valid", PARAMS.format(Nk=16)),
                             ("missing", None),
                             ("garbled", "Nk sixteen beta\n"),
                             ("binary", b"\xff\xfe\x00Nk")]:
            with self.subTest(param_dat=name):
                if params is not None:
                    self.write(f"{name}/param.dat", params)
                self.write(f"{name}/test.dat", SPECTRUM)
                result = self.run_script(f"{name}/test.dat")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(result.stdout.strip(),
                                 f"wrote {os.path.join(name, 'test.png')}")
                self.assert_png(f"{name}/test.png")

    def test_three_files_are_overlaid_into_spectrum_png(self):
        files = []
        for nk in (16, 32, 64):
            self.write(f"nk{nk}/param.dat", PARAMS.format(Nk=nk))
            self.write(f"nk{nk}/test.dat", SPECTRUM)
            files.append(f"nk{nk}/test.dat")
        result = self.run_script(*files)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "wrote spectrum.png")
        self.assert_png("spectrum.png")

        args = ["-o", "out/cmp.png", "--label", "a", "--label", "b",
                "--label", "c", *files]
        result = self.run_script(*args)
        self.assertEqual(result.returncode, 1)  # out/ does not exist yet
        self.assertIn("out/cmp.png: cannot write", result.stderr)
        os.mkdir(os.path.join(self.dir, "out"))
        result = self.run_script(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_png("out/cmp.png")

    def test_every_line_is_read_and_blank_lines_skipped(self):
        self.write("test.dat", SPECTRUM)
        omega, sigma = plot_spectrum.read_spectrum(os.path.join(self.dir, "test.dat"))
        self.assertEqual(omega, [0.0, 0.5, 1.0])
        self.assertEqual(sigma, [1.5e-05, 0.25, -3.0])

    def test_title_shows_common_parameters_and_labels_the_differing_ones(self):
        run = {"beta": "10", "mu": "0", "eta": "0.05", "Nk": "16", "Nw": "64",
               "Interaction": "F"}
        cases = [
            ("one run", [run],
             ["β=10", "μ=0", "η=0.05", "Nk=16", "Nw=64", "non-interacting"], [], [None]),
            ("Nk differs", [run, dict(run, Nk="32"), dict(run, Nk="64")],
             ["β=10", "η=0.05", "Nw=64"], ["Nk="], ["Nk=16", "Nk=32", "Nk=64"]),
            ("eta and interaction differ", [run, dict(run, eta="0.1", Interaction="T")],
             ["β=10", "Nk=16"], ["η=", "interacting"],
             ["η=0.05, non-interacting", "η=0.1, interacting"]),
            ("labels that do not tell runs apart",
             [run, dict(run, eta="0.1"), dict(run, eta="0.1")], ["β=10"], ["η="],
             [None, None, None]),
            ("one without param.dat", [run, {}], [], ["β="], ["β=10, μ=0, η=0.05, "
             "Nk=16, Nw=64, non-interacting", None]),
            ("none has param.dat", [{}, {}], [], ["="], [None, None]),
        ]
        for name, params, in_title, not_in_title, labels in cases:
            with self.subTest(name):
                title, got = plot_spectrum.title_and_labels(params)
                for text in in_title:
                    self.assertIn(text, title)
                for text in not_in_title:
                    self.assertNotIn(text, title)
                self.assertEqual(got, labels)

    def test_axes_carry_the_units(self):
        curves = [([0, 1, 2], [1, 2, 3]), ([0, 1, 2], [1, 2, 3.3])]
        for diff in (False, True):
            with self.subTest(diff=diff):
                fig = plot_spectrum.figure(curves, ["a", "b"], "t", diff=diff)
                self.assertEqual(len(fig.axes), 2 if diff else 1)
                self.assertIn(r"e^2/\hbar a", fig.axes[0].get_ylabel())
                self.assertIn("sigma_{zz}", fig.axes[0].get_ylabel())
                self.assertIn("energy unit", fig.axes[-1].get_xlabel())
                pyplot = plot_spectrum.pyplot()
                pyplot.close(fig)

    def test_a_long_title_stays_inside_the_figure(self):
        title = r"$\sigma_{zz}(\omega)$: " + ", ".join(
            ["β=20", "μ=0.3", "η=0.05", "Nk=240", "Nw=501", "non-interacting",
             "method=density", "interacting (Σ from /a/long/path/Region1_SelfEnRA.dat)"])
        fig = plot_spectrum.figure([([0, 1], [1, 2])], [None], title)
        fig.canvas.draw()
        box = fig.axes[0].title.get_window_extent()
        width = fig.get_size_inches()[0] * fig.dpi
        self.assertGreaterEqual(box.x0, 0)
        self.assertLessEqual(box.x1, width)
        plot_spectrum.pyplot().close(fig)

    def test_interacting_title_names_the_self_energy_table(self):
        self.write("int/param.dat", PARAMS.format(Nk=16).replace("Interaction F", "Interaction T"))
        self.write("free/param.dat", PARAMS.format(Nk=16))
        table = os.path.join(self.dir, "int", "Region1_SelfEnRA.dat")
        interacting = plot_spectrum.read_params(os.path.join(self.dir, "int", "test.dat"))
        free = plot_spectrum.read_params(os.path.join(self.dir, "free", "test.dat"))
        title, _ = plot_spectrum.title_and_labels([interacting])
        self.assertIn(f"interacting (Σ from {table})", title)
        self.assertNotIn("Σ", plot_spectrum.title_and_labels([free])[0])
        # Overlaid with a free run, the table goes into the label.
        _, labels = plot_spectrum.title_and_labels([free, interacting])
        self.assertEqual(labels, ["non-interacting", f"interacting (Σ from {table})"])

    def test_relative_differences_from_the_first_spectrum(self):
        first = ([0, 1, 2, 3], [2.0, 4.0, 0.0, -8.0])
        cases = [
            ("same grid", ([0, 1, 2, 3], [2.2, 4.0, 0.004, -8.8]),
             [0, 1, 2, 3], [0.1, 0.0, 0.5, -0.1]),
            # Interpolated onto the first grid where they overlap; at sigma_1 = 0
            # the scale is 1e-3 of the largest |sigma_1| (8e-3).
            ("other grid, shorter", ([3, 0.5, 2], [-8.0, 3.0, 0.008]),
             [1, 2, 3], [(3 + (0.008 - 3) / 3 - 4) / 4, 1.0, 0.0]),
        ]
        for name, other, want_w, want in cases:
            with self.subTest(name):
                [(w, rel)] = plot_spectrum.relative_differences([first, other])
                self.assertEqual(list(w), want_w)
                for got, expected in zip(rel, want):
                    self.assertAlmostEqual(got, expected, places=12)

    def test_diff_draws_a_second_panel_and_needs_two_files(self):
        for d, s in (("a", SPECTRUM), ("b", "0    1.6e-05\n0.5    0.26\n1    -3.1\n")):
            self.write(f"{d}/test.dat", s)
        result = self.run_script("--diff", "-o", "d.png", "a/test.dat", "b/test.dat")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_png("d.png")
        result = self.run_script("--diff", "a/test.dat")
        self.assertEqual(result.returncode, 2)
        self.assertIn("--diff needs at least two files", result.stderr)

    def test_param_dat_values_are_compared_as_numbers(self):
        self.write("a/param.dat", "eta 0.05 Nk 16 Interaction T")
        self.write("b/param.dat", "Interaction T\nNk 16.0\neta 5e-2\nq 3\n")
        params = [plot_spectrum.read_params(os.path.join(self.dir, d, "test.dat"))
                  for d in ("a", "b")]
        for d, p in zip(("a", "b"), params):  # interacting: the table beside it
            self.assertEqual(p.pop("table"), os.path.join(self.dir, d, "Region1_SelfEnRA.dat"))
        self.assertEqual(params[0], {"eta": "0.05", "Nk": "16", "Interaction": "T"})
        self.assertEqual(params[1], params[0])

    def test_the_run_record_wins_over_param_dat(self):
        record = {"inputs": {"parameters": {"Nk": "32", "eta": "5e-2", "Restart": "T",
                                            "Interaction": "F"},
                             "method": "density"}}
        cases = [
            ("record", json.dumps(record),
             {"Nk": "32", "eta": "0.05", "Interaction": "F", "method": "density"}, ""),
            ("direct method", json.dumps({"inputs": dict(record["inputs"], method="direct")}),
             {"Nk": "32", "eta": "0.05", "Interaction": "F"}, ""),
            ("no record", None, {"Nk": "16", "eta": "0.1"}, ""),
            ("cut record", json.dumps(record)[:30], {"Nk": "16", "eta": "0.1"}, "ignoring"),
            ("other json", "[1, 2]", {"Nk": "16", "eta": "0.1"}, "not a run record"),
        ]
        for name, text, expected, warning in cases:
            with self.subTest(name):
                self.write(f"{name}/param.dat", "Nk 16 eta 0.1")  # edited since the run
                if text is not None:
                    self.write(f"{name}/test.json", text)
                self.write(f"{name}/test.dat", SPECTRUM)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    got = plot_spectrum.read_params(os.path.join(self.dir, name, "test.dat"))
                self.assertEqual(got, expected)
                if warning:
                    self.assertIn(warning, err.getvalue())
                else:
                    self.assertEqual(err.getvalue(), "")
        title, labels = plot_spectrum.title_and_labels(
            [plot_spectrum.read_params(os.path.join(self.dir, d, "test.dat"))
             for d in ("record", "direct method")])
        self.assertIn("Nk=32", title)
        self.assertEqual(labels, ["method=density", None])

    def test_sigma_comes_unrounded_from_the_record_where_it_belongs_to_the_lines(self):
        # test.dat prints 6 digits; the record holds the doubles.
        printed = "0    0.0350098\n0.1    0.0191105\n0.2    0.00964437\n"
        exact = [(0.0, 0.035009812345678), (0.1, 0.019110498765432),
                 (0.2, 0.0096443712345678)]
        rounded = [0.0350098, 0.0191105, 0.00964437]

        def record(results):
            return json.dumps({"inputs": {"parameters": {"Nk": "8"}},
                               "results": [{"w": w, "sigma": s} for w, s in results]})
        cases = [
            ("every line", record(exact), [s for _, s in exact], ""),
            # Written before the last line was done: that line stays printed.
            ("record behind", record(exact[:2]), [exact[0][1], exact[1][1], rounded[2]], ""),
            ("no results yet", record([]), rounded, ""),
            ("other frequencies", record([(w + 0.05, s) for w, s in exact]), rounded,
             "does not hold the results"),
            ("other values", record([(w, 1.01 * s) for w, s in exact]), rounded,
             "does not hold the results"),
            ("no record", None, rounded, ""),
            ("cut record", record(exact)[:40], rounded, ""),
        ]
        for name, text, want, warning in cases:
            with self.subTest(name):
                self.write(f"{name}/test.dat", printed)
                if text is not None:
                    self.write(f"{name}/test.json", text)
                err = io.StringIO()
                with contextlib.redirect_stderr(err):
                    omega, sigma = plot_spectrum.read_spectrum(
                        os.path.join(self.dir, name, "test.dat"))
                self.assertEqual(omega, [0.0, 0.1, 0.2])
                self.assertEqual(sigma, want)
                if warning:
                    self.assertIn(warning, err.getvalue())
                else:
                    self.assertEqual(err.getvalue(), "")

    def test_log_draws_the_sigma_axis_logarithmic_and_notes_what_it_leaves_out(self):
        curves = [([0, 1, 2], [1e-6, 1e-3, 1.0]), ([0, 1, 2], [1e-6, 1e-3, 1.1])]
        for diff in (False, True):
            with self.subTest(diff=diff):
                fig = plot_spectrum.figure(curves, ["a", "b"], "t", diff=diff, log=True)
                self.assertEqual(fig.axes[0].get_yscale(), "log")
                if diff:  # the differences stay on a linear axis around 0
                    self.assertEqual(fig.axes[1].get_yscale(), "linear")
                plot_spectrum.pyplot().close(fig)
        fig = plot_spectrum.figure(curves[:1], [None], "t")
        self.assertEqual(fig.axes[0].get_yscale(), "linear")
        plot_spectrum.pyplot().close(fig)

        self.write("test.dat", SPECTRUM)  # holds -3 at w = 1
        result = self.run_script("--log", "test.dat")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("1 value(s) <= 0 not drawn", result.stderr)
        self.assert_png("test.png")

    def test_bad_input_is_reported_with_status_1(self):
        self.write("good.dat", SPECTRUM)
        self.write("empty.dat", "")
        self.write("blank.dat", "\n  \n")
        self.write("one.dat", "0 1\n0.5\n")
        self.write("three.dat", "0 1\n0.5 2 3\n")
        self.write("word.dat", "0 1\n\n0.5 abc\n")
        cases = [
            (["nope.dat"], "nope.dat: no such file"),
            (["empty.dat"], "empty.dat: empty"),
            (["blank.dat"], "blank.dat: empty"),
            (["one.dat"], "one.dat:2: expected two numeric columns, found 1"),
            (["three.dat"], "three.dat:2: expected two numeric columns, found 3"),
            (["word.dat"], "word.dat:3: not a number"),
            (["good.dat", "word.dat"], "word.dat:3: not a number"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_script("-o", "x.png", *args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "x.png")))


class BandsPlotTest(unittest.TestCase):
    """plot_bands.py, run as the command line runs it, its figure caught at savefig."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def run_dir(self, name, omegas, record):
        """A run directory with a bands.dat on omegas and the record beside it."""
        d = os.path.join(self.dir, name)
        os.makedirs(d)
        with open(os.path.join(d, "bands.dat"), "w") as f:
            f.write("# w    sigma    sigma_intra    sigma_inter\n")
            for w in omegas:  # a Drude peak and a linear interband rise
                intra, inter = 0.05 / (1 + 400 * w * w), 0.03 * w
                f.write(f"{w:g}    {intra + inter:g}    {intra:g}    {inter:g}\n")
        if record is not None:
            with open(os.path.join(d, "test.json"), "w") as f:
                json.dump(record, f)
        return os.path.join(d, "bands.dat")

    def draw(self, *args):
        """The figure the script would save for args, and its standard error."""
        import matplotlib.figure

        saved = []
        err = io.StringIO()
        with mock.patch.object(matplotlib.figure.Figure, "savefig", autospec=True,
                               side_effect=lambda fig, *a, **k: saved.append(fig)), \
                mock.patch.object(sys, "argv", [BANDS_SCRIPT, "-o", "x.png", *args]), \
                contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
            runpy.run_path(BANDS_SCRIPT, run_name="__main__")
        self.assertEqual(len(saved), 1)
        self.addCleanup(plot_spectrum.pyplot().close, saved[0])
        return saved[0], err.getvalue()

    def test_the_title_names_the_grid_the_run_used(self):
        physics = {"beta": "2000", "mu": "0", "eta": "1e-4"}
        cases = [
            ("density road", {"inputs": {"parameters": dict(physics, Nk="240", Component="xx"),
                                         "method": "density"}},
             [r"\sigma_{xx}", "Nk = 240"], ["Nt", "continuum"]),
            # No Nt in param.dat: the mesh the road chose, from the record.
            ("continuum road", {"inputs": {"parameters": physics, "method": "continuum"},
                                "continuum": {"densities": {"mesh": 128}}},
             [r"\sigma_{zz}", "continuum road, Nt = 128", "$\\eta$ = 1e-4"], ["Nk", "?"]),
            ("continuum, Nt given", {"inputs": {"parameters": dict(physics, Nt="64"),
                                                "method": "continuum"},
                                     "continuum": {"densities": {"mesh": 64}}},
             ["continuum road, Nt = 64"], ["Nk"]),
            ("no record", None, [r"\sigma_{zz}", "Nk = ?"], ["continuum"]),
        ]
        for name, record, wanted, unwanted in cases:
            with self.subTest(name):
                fig, _ = self.draw(self.run_dir(name, [0.02, 0.16, 0.3], record))
                got = fig.axes[0].get_title()
                for text in wanted:
                    self.assertIn(text, got)
                for text in unwanted:
                    self.assertNotIn(text, got)

    def test_the_lower_panels_stay_within_the_data(self):
        # The axes: [0] the top panel, [1] the lower one of one column.
        example = [0.025 * i for i in range(321)]  # the free example's 0 to 8
        weyl = [0.02 * (i + 1) for i in range(15)]  # the Weyl example's 0.02 to 0.3
        cases = [
            ("the example's zoom", example, [], 1.2, ""),
            ("a run ending below it", weyl, [], 0.02 + 0.15 * 0.28, ""),
            ("a zoom asked for", weyl, ["--zoom", "0.1"], 0.1, ""),
            ("a zoom past the end", weyl, ["--zoom", "1.2"], 0.3,
             "--zoom 1.2 lies past the last frequency 0.3"),
        ]
        for name, omegas, args, end, note in cases:
            with self.subTest(name):
                path = self.run_dir(name, omegas, None)
                fig, err = self.draw(*args, path)
                lo, hi = fig.axes[1].get_xlim()
                self.assertAlmostEqual(lo, omegas[0], places=12)
                self.assertAlmostEqual(hi, end, places=12)
                self.assertEqual(fig.axes[0].get_xlim()[1], omegas[-1])
                if note:
                    self.assertIn(note, err)
                else:
                    self.assertEqual(err, "")
        # Below the first frequency there is nothing to zoom on.
        path = self.run_dir("below", weyl, None)
        with self.assertRaises(SystemExit) as stop:
            self.draw("--zoom", "0.01", path)
        self.assertIn("--zoom 0.01 is not above the first frequency 0.02", str(stop.exception.code))


if __name__ == "__main__":
    unittest.main()
