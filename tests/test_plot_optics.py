"""Tests of scripts/plot_optics.py; run with an interpreter that has
matplotlib. The script's path comes from OPTCOND_PLOT_OPTICS (set by CTest),
else from the location of this file in the source tree."""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.environ.get("OPTCOND_PLOT_OPTICS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "plot_optics.py")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HEADER = ("# w[E]  w[eV]  sigma1[e^2/(hbar a)]  sigma2[e^2/(hbar a)]  sigma1[S/cm]  sigma2[S/cm]"
          "  eps1  eps2  n  kappa  R  loss\n")


def drude_table(points=40):
    """optics.dat of a Drude metal, sigma = 1/(0.1 - i w), with w = 0's row
    of NaN as a run writes it."""
    lines = [HEADER]
    for i in range(points):
        w = 0.05 * i
        s = 1 / complex(0.1, -w)
        if w == 0:
            lines.append("0  0  10  0  1e3  0  nan  nan  nan  nan  nan  nan\n")
            continue
        eps = 1 + 4j * math.pi * s / w
        N = eps ** 0.5
        R = abs((N - 1) / (N + 1)) ** 2
        lines.append("%g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g  %g\n" % (
            w, 2 * w, s.real, s.imag, 100 * s.real, 100 * s.imag, eps.real, eps.imag,
            N.real, N.imag, R, eps.imag / abs(eps) ** 2))
    return "".join(lines)


class PlotOpticsTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def run_script(self, *args):
        return subprocess.run([sys.executable, SCRIPT, *args], cwd=self.dir,
                              capture_output=True, text=True, timeout=60)

    def assert_png(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE, name)

    def test_table_plotted_with_a_measurement_linear_and_log(self):
        self.write("optics.dat", drude_table())
        self.write("test.json", json.dumps({"optics": {"lattice_constant_A": 3, "energy_unit_eV": 2,
                                                       "eps_inf": 1}}))
        self.write("measured.txt", "# eV R\n0.2 0.9\n0.5 0.6\n1.0 0.3\n")
        for args, out in [((), "optics.png"),
                          (("--measured", "measured.txt", "--log", "-o", "log.png"), "log.png")]:
            with self.subTest(args=args):
                r = self.run_script("optics.dat", *args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_png(out)

    def test_bad_inputs_are_said_in_one_line(self):
        cases = [
            ("no header", drude_table().split("\n", 1)[1], (), "no header line"),
            ("a column missing", drude_table().replace("  R  loss", "  Rs  loss"), (), "no column R"),
            ("a short line", drude_table() + "1  2  3\n", (), "3 fields, the header names 12"),
            ("text", drude_table() + " ".join(["x"] * 12) + "\n", (), "not a number"),
            ("no data", HEADER, (), "no data lines"),
            ("bad measurement", drude_table(), ("--measured", "nothing.txt"), "nothing.txt: cannot read"),
        ]
        for name, text, args, said in cases:
            with self.subTest(case=name):
                self.write("optics.dat", text)
                r = self.run_script("optics.dat", *args)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(said, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "optics.png")))


if __name__ == "__main__":
    unittest.main()
