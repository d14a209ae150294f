"""scripts/make_scan.py and scripts/plot_scan.py: the points a generator
writes, the plots of a spectra.dat as curves and as a colour map, and their
refusals."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.environ.get("OPTCOND_SCRIPTS") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "scripts")


def run(script, *args, cwd=None):
    return subprocess.run([sys.executable, os.path.join(SCRIPTS, script), *args],
                          capture_output=True, text=True, cwd=cwd)


def spectra(points, tables=False):
    """A spectra.dat of `points` (mu, beta) pairs, three frequencies each."""
    lines = ["# optcond scan: one line per point and frequency",
             "# units: ...",
             "# point    mu    beta    eta" + ("    table" if tables else "") + "    w    sigma"]
    for i, (mu, beta) in enumerate(points, 1):
        for w in (0.0, 0.5, 1.0):
            cols = [str(i), repr(mu), repr(beta), "0.01"] + ([f"t{i}.dat"] if tables else [])
            lines.append("    ".join(cols + [repr(w), repr(0.01 * w + mu + 1 / beta)]))
    return "\n".join(lines) + "\n"


class MakeScan(unittest.TestCase):
    def test_grids_lists_and_zips(self):
        cases = [
            (["mu=0:0.2:3", "beta=10,100"], ["mu beta", "0.0 10.0", "0.0 100.0", "0.1 10.0",
                                            "0.1 100.0", "0.2 10.0", "0.2 100.0"]),
            (["beta=10:1000:3:log"], ["beta", "10.0", "100.0", "1000.0"]),
            (["--zip", "table=a.dat,b.dat", "beta=10,20"], ["table beta", "a.dat 10.0", "b.dat 20.0"]),
            (["eta=0.01:0.02:1"], ["eta", "0.01"]),
        ]
        for args, want in cases:
            r = run("make_scan.py", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines(), want, args)

    def test_refusals(self):
        cases = [
            (["T=1:2:3"], "COLUMN one of mu, beta, eta, filling, table"),
            (["beta=1:2"], "give a:b:n, a:b:n:log"),
            (["beta=0:2:3:log"], "a logarithmic range needs a, b > 0"),
            (["beta=1,2", "beta=3"], "column beta is given twice"),
            (["--zip", "mu=0,1", "beta=1,2,3"], "--zip needs as many values"),
        ]
        for args, needle in cases:
            r = run("make_scan.py", *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(needle, r.stderr, args)


@unittest.skipIf(subprocess.run([sys.executable, "-c", "import matplotlib"]).returncode != 0,
                 "no matplotlib")
class PlotScan(unittest.TestCase):
    def test_curves_and_map(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [
                ([(0.0, 10.0), (0.1, 20.0)], False, []),
                ([(0.0, 10.0 * 2 ** k) for k in range(20)], False, []),  # many: the map
                ([(0.0, 10.0), (0.0, 20.0)], True, ["--map"]),
            ]
            for i, (points, tables, extra) in enumerate(cases):
                path = os.path.join(d, f"spectra{i}.dat")
                with open(path, "w") as f:
                    f.write(spectra(points, tables))
                r = run("plot_scan.py", path, *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                png = os.path.join(d, f"spectra{i}.png")
                self.assertTrue(os.path.getsize(png) > 1000, png)

    def test_fixed_filling_scans_beta_not_mu(self):
        """At a fixed filling mu is solved for: the scan is over beta alone."""
        import importlib.util
        found = importlib.util.spec_from_file_location("plot_scan", os.path.join(SCRIPTS, "plot_scan.py"))
        plot_scan = importlib.util.module_from_spec(found)
        found.loader.exec_module(plot_scan)
        text = spectra([(0.9, 10.0), (0.95, 100.0)]).replace("eta    w", "eta    filling    w")
        text = "\n".join(l if l.startswith("#") else l.replace("    0.01    ", "    0.01    0.01    ", 1)
                         for l in text.splitlines()) + "\n"
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "spectra.dat")
            with open(path, "w") as f:
                f.write(text)
            _, points = plot_scan.read_scan(path)
            self.assertEqual(plot_scan.scanned(points), ["beta"])
            r = run("plot_scan.py", path, "--map")
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d, "bad.dat")
            cases = [
                ("0.1    0.2\n", "not a spectra.dat of optcond's Scan T"),
                (spectra([(0.0, 10.0)]) + "1    0    10\n", "has 3 columns, the header 6"),
                (spectra([(0.0, 10.0)]).replace("    0.11\n", "    x\n"), "not a number"),
            ]
            for text, needle in cases:
                with open(bad, "w") as f:
                    f.write(text)
                r = run("plot_scan.py", bad)
                self.assertEqual(r.returncode, 1, text)
                self.assertIn(needle, r.stderr, text)
            with open(bad, "w") as f:
                f.write(spectra([(0.0, 10.0)]))
            r = run("plot_scan.py", bad, "--channel", "sigma_inter")
            self.assertIn("no channel 'sigma_inter'", r.stderr)


if __name__ == "__main__":
    unittest.main()
