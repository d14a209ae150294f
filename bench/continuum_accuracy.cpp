// The infinite-lattice densities against a converged grid sum: sigma(w) of
// the free lattice from the continuum densities of each mesh Nt, with the
// run's own window and Simpson rule over Nw energies, beside the test.dat of
// a density-road run of the same param.dat at large Nk. The energy point is
//
//   T(e, w) = 1/(4 pi) int_0^6 d eps [rho_a F_a + rho_b F_b],
//   F_a = 32 q_e q_w (|zeta_e|^2 + r)(|zeta_w|^2 + r) / (|D_e|^2 |D_w|^2),
//   F_b = 128 q_e q_w p_e p_w / (|D_e|^2 |D_w|^2),  r = eps^2,
//   |D|^2 = ((p - eps)^2 + q^2)((p + eps)^2 + q^2),
//
// by 8-point Gauss-Legendre panels cut at |p| +- q 2^j around both peaks,
// every 0.25 and at the densities' breakpoints (error far below the
// densities'). Prints the relative error per frequency and its largest value
// at w >= wmin:
//   bench/continuum_accuracy DIR wmin Nt...   (DIR holds param.dat, test.dat)
#include <boost/math/special_functions/legendre.hpp>
#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "config.h"
#include "constants.h"
#include "continuum_density.h"
#include "tools.h"
#include "window.h"

namespace {

struct Gauss8 {
    double x[8], w[8];
    Gauss8()
    {
        const std::vector<double> z = boost::math::legendre_p_zeros<double>(8);
        for (int i = 0; i < 4; ++i) {
            x[i] = -z[3 - i];
            x[7 - i] = z[3 - i];
        }
        for (int i = 0; i < 8; ++i) {
            const double d = boost::math::legendre_p_prime(8, x[i]);
            w[i] = 2 / ((1 - x[i] * x[i]) * d * d);
        }
    }
};

double energy_point(const ContinuumDensities& rho, const Gauss8& g, const Resolvents& z)
{
    const double top = ContinuumDensities::eps_top;
    std::vector<double> b(rho.breakpoints());
    for (double x = 0; x < top; x += 0.25) b.push_back(x);
    const double q = std::min(z.qe, z.qw);
    for (double c : {std::abs(z.pe), std::abs(z.pw)}) {
        b.push_back(c);
        for (double s = q; s < 2 * top; s *= 2) {
            b.push_back(c + s);
            b.push_back(c - s);
        }
    }
    for (double& x : b) x = std::min(std::max(x, 0.0), top);
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    const double Re2 = z.pe * z.pe + z.qe * z.qe, Rw2 = z.pw * z.pw + z.qw * z.qw;
    double sum = 0;
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
        const double mid = 0.5 * (b[k] + b[k + 1]), half = 0.5 * (b[k + 1] - b[k]);
        double panel = 0;
        for (int i = 0; i < 8; ++i) {
            const double eps = mid + half * g.x[i], r = eps * eps;
            double ra, rb;
            rho.at(eps, ra, rb);
            auto D = [&](double p, double qq) {
                return ((p - eps) * (p - eps) + qq * qq) * ((p + eps) * (p + eps) + qq * qq);
            };
            const double c = 1 / (D(z.pe, z.qe) * D(z.pw, z.qw));
            panel += g.w[i] * c * (ra * (Re2 + r) * (Rw2 + r) + 4 * z.pe * z.pw * rb);
        }
        sum += half * panel;
    }
    return 32 * z.qe * z.qw * sum / optcond::four_pi;
}

}  // namespace

int main(int argc, char** argv)
{
    boost::mpi::environment env;
    boost::mpi::communicator world;
    if (argc < 4) {
        std::cerr << "usage: continuum_accuracy DIR wmin Nt...\n";
        return 2;
    }
    const std::string dir = argv[1];
    const double wmin = std::stod(argv[2]);
    Parameters p;
    std::ifstream pf(dir + "/param.dat");
    const std::string err = parse_params(pf, p);
    if (!err.empty()) {
        std::cerr << err << "\n";
        return 1;
    }
    std::ifstream df(dir + "/" + optcond::output_file);
    d_vector ref;
    for (double w, s; df >> w >> s;) ref.push_back(s);
    const d_vector freqs = linspace(p.emin, p.emax, p.Ne, true);
    if (ref.size() != freqs.size()) {
        std::cerr << "test.dat has " << ref.size() << " lines, param.dat " << freqs.size() << "\n";
        return 1;
    }
    const model m{p.beta, p.mu, p.eta, false};
    const Gauss8 g;
    for (int i = 3; i < argc; ++i) {
        const int Nt = std::stoi(argv[i]);
        const ContinuumDensities rho = build_continuum_densities(world, Nt);
        const auto t0 = std::chrono::steady_clock::now();
        double worst = 0;
        long points = 0;
        for (std::size_t f = 0; f < freqs.size(); ++f) {
            const double w = freqs[f];
            const FrequencyWindow win = frequency_window(p.beta, w, p.Nw, p.cut);
            d_vector y(win.energies.size(), 0.0);
            for (std::size_t k = 0; k < y.size(); ++k) {
                const double e = win.energies[k];
                const double gw = w == 0 ? dnFdw(p.beta, e) : diff_nF(p.beta, e, w);
                if (gw == 0) continue;
                y[k] = gw * energy_point(rho, g, resolvents(m, e, w));
                ++points;
            }
            const double sigma = simps(y, win.energies);
            const double rel = sigma / ref[f] - 1;
            std::printf("Nt %4d  w %8.4f  sigma %.10e  grid %.10e  rel %+.2e\n", Nt, w, sigma,
                        ref[f], rel);
            if (w >= wmin) worst = std::max(worst, std::abs(rel));
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("Nt %4d  max |rel| at w >= %g: %.2e   predicted density error %.2e   "
                    "%.1f us per energy point\n",
                    Nt, wmin, worst, rho.predicted_error(), 1e6 * s / std::max(1L, points));
    }
    return 0;
}
