// Accuracy study behind the warnings: how the error of sigma(w) grows with
// the energy step over the broadening (Nw) and falls with Nk * q (Nk), free
// and interacting, at several beta (2 to 500), eta and w. Calls the library's own
// integrands, grid and rule, so the numbers are those of a run.
//
//   build/bench/accuracy_study [threads] > study.txt
//
// Nw study: the weighted integrand on a fine grid of Nw_ref points; every
// coarser grid Nw_ref/d is a subset of it, so one evaluation serves all. The
// reference is Simpson on the fine grid (step 0.04 q). Nk study: sigma at
// Nk against Nk_ref with Nk_ref * q >= 20, on a grid of step 0.2 q.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <omp.h>
#include <string>
#include <vector>

#include "Model.h"
#include "accuracy.h"
#include "constants.h"
#include "tools.h"
#include "window.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double cut = optcond::default_window_cut;
int n_threads = 6;

// The example's self-energy, in closed form: -i g0 + g^2 / (w + i Gamma).
cx_dl example_sigma(double w)
{
    return cx_dl(0, -0.02) + 0.09 / cx_dl(w, 0.5);
}

struct Case {
    const char* name;
    double beta, eta, mu;
    bool interacting;
    d_vector ws;
};

// f(i) for i = 0 .. n-1 on n_threads threads. The energies are the parallel
// work here: the library's own parallel regions inside f are nested, so they
// run on one thread each.
d_vector parallel_map(std::size_t n, const std::function<double(std::size_t)>& f)
{
    d_vector out(n);
    const long count = static_cast<long>(n);
#pragma omp parallel for schedule(dynamic, 1) num_threads(n_threads)
    for (long i = 0; i < count; ++i) out[i] = f(static_cast<std::size_t>(i));
    return out;
}

// g(e, w) T(e, w) at every energy, momentum grid Nk.
d_vector weighted(const Case& c, double w, const d_vector& energies, int Nk)
{
    const model m{c.beta, c.mu, c.eta, c.interacting};
    const d_vector K = linspace(0, optcond::two_pi, Nk, false);
    return parallel_map(energies.size(), [&](std::size_t i) {
        const double e = energies[i];
        const double T = c.interacting
                             ? Trace_integrandeInt(m, e, w, example_sigma(e), example_sigma(e + w), K, K)
                             : Trace_integrande(m, e, w, K, K);
        const double g = w == 0.0 ? dnFdw(c.beta, e) : diff_nF(c.beta, e, w);
        return g * T / Nk;
    });
}

// Smallest eta - Im Sigma over the energies e, e + w of the window.
double broadening(const Case& c, double w)
{
    if (!c.interacting) return c.eta;
    double Wmin, Wmax;
    get_boundary(c.beta, w, Wmin, Wmax, cut);
    double q = INFINITY;
    for (double e : linspace(std::min(Wmin, Wmin + w), std::max(Wmax, Wmax + w), 4001, true))
        q = std::min(q, c.eta - example_sigma(e).imag());
    return q;
}

void nw_study(const std::vector<Case>& cases, std::map<double, double>& worst,
              std::map<double, double>& worst_end)
{
    std::printf("# Nw study: columns case w Nk q width Nw step/width rel_error(window) rel_error(quadrature) rel_estimate\n");
    const int divisors[] = {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 20, 24, 30, 40, 48, 60, 80, 120, 240};
    for (const Case& c : cases)
        for (double w : c.ws)
            for (int Nk : {64, 128}) {
                const double q = broadening(c, w), width = std::min(q, pi / c.beta);
                double Wmin, Wmax;
                get_boundary(c.beta, w, Wmin, Wmax, cut);
                const double span = Wmax - Wmin;
                const int Nw_ref = 240 * int(std::ceil(span / (0.04 * width) / 240));
                const d_vector x = linspace(Wmin, Wmax, Nw_ref, false);
                d_vector xe = x;
                xe.push_back(Wmax);
                const d_vector y = weighted(c, w, xe, Nk);
                // The window integral itself: the fine grid closed at Wmax.
                const double ref = simps(y, xe);
                for (int d : divisors) {
                    const int Nw = Nw_ref / d;
                    if (Nw < 5 || d == 1) continue;
                    d_vector xs, ys;
                    for (int i = 0; i < Nw_ref; i += d) {
                        xs.push_back(x[i]);
                        ys.push_back(y[i]);
                    }
                    // Quadrature alone: the fine grid over the coarse grid's range.
                    const d_vector yf(y.begin(), y.begin() + (Nw_ref - d + 1));
                    const d_vector xf(x.begin(), x.begin() + (Nw_ref - d + 1));
                    const double quad = simps(yf, xf);
                    const double value = simps(ys, xs);
                    const double err = std::abs(value / ref - 1);
                    const double qerr = std::abs(value / quad - 1);
                    const double est = std::abs(quadrature_error_estimate(ys, xs) / ref);
                    const double ratio = span / Nw / width;
                    std::printf("%-10s %5g %4d %7.4f %7.4f %6d %7.3f %10.3e %10.3e %10.3e\n", c.name, w,
                                Nk, q, width, Nw, ratio, err, qerr, est);
                    // Worst quadrature error per bin of the ratio, bins of 0.05.
                    double& slot = worst[std::round(ratio * 20) / 20];
                    slot = std::max(slot, qerr);
                    double& end = worst_end[Nw * 0 + std::round(std::log2(Nw) * 2) / 2 * (w == 0 ? 1 : -1)];
                    end = std::max(end, std::abs(quad / ref - 1));
                }
                std::fflush(stdout);
            }
}

void nk_study(const std::vector<Case>& cases, std::map<double, double>& worst)
{
    std::printf("# Nk study: columns case w q Nk Nk*q rel_error (reference Nk_ref)\n");
    for (const Case& c : cases)
        for (double w : c.ws) {
            const double q = broadening(c, w), width = std::min(q, pi / c.beta);
            double Wmin, Wmax;
            get_boundary(c.beta, w, Wmin, Wmax, cut);
            const int Nw = int(std::ceil((Wmax - Wmin) / (0.2 * width))) | 1;
            const d_vector x = linspace(Wmin, Wmax, Nw, false);
            const int Nk_ref = std::min(1024, 16 * int(std::ceil(24 / q / 16)));
            const double ref = simps(weighted(c, w, x, Nk_ref), x);
            for (int Nk = 16; Nk * q <= 16 && Nk <= Nk_ref / 2; Nk += 8) {
                const double err = std::abs(simps(weighted(c, w, x, Nk), x) / ref - 1);
                std::printf("%-10s %5g %7.4f %4d %7.3f %10.3e  (Nk_ref %d, Nk_ref*q %.1f)\n", c.name,
                            w, q, Nk, Nk * q, err, Nk_ref, Nk_ref * q);
                double& slot = worst[std::floor(Nk * q)];
                slot = std::max(slot, err);
            }
            std::fflush(stdout);
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) n_threads = std::max(1, std::atoi(argv[1]));
    omp_set_max_active_levels(1);  // the library's regions nested in parallel_map: one thread
    const std::vector<Case> nw_cases = {
        {"free-b5", 5, 0.05, 0.3, false, {0, 1, 4, 7}},
        {"free-b20", 20, 0.05, 0.3, false, {0, 0.6, 2, 4, 7}},
        {"free-e02", 20, 0.02, 0.3, false, {0, 0.6, 2, 4}},
        {"free-e2", 20, 0.2, 0.0, false, {0, 1, 4}},
        {"free-b50", 50, 0.1, 0.3, false, {0, 0.6, 3}},
        {"int-b20", 20, 0.01, 0.3, true, {0, 2, 5.5, 7.5}},
        {"int-b5", 5, 0.05, 0.0, true, {0, 1, 4}},
    };
    const std::vector<Case> nk_cases = {
        {"free-b20", 20, 0.05, 0.3, false, {0, 0.6, 2, 4, 7}},
        {"free-b5", 5, 0.1, 0.0, false, {0, 1, 4}},
        {"free-e03", 20, 0.03, 0.3, false, {0, 0.6, 3}},
        {"free-e1", 10, 0.1, 0.5, false, {0, 1, 2, 5}},
        {"int-b20", 20, 0.01, 0.3, true, {0, 2, 5.5, 7.5}},
        // Low temperature: 1/beta below q, nothing averages the grid's
        // levels over energy.
        {"free-b217", 217, 0.236, -0.181, false, {0, 0.5, 2}},
        {"free-b500", 500, 0.2, 0.0, false, {0, 1}},
        {"free-b500e", 500, 0.05, 0.3, false, {0, 1}},
        {"free-b100", 100, 0.1, 0.5, false, {0, 2}},
        {"free-b2", 2, 0.1, 0.0, false, {0, 2}},
        {"int-b300", 300, 0.02, -0.2, true, {0, 1}},
    };
    std::map<double, double> nw_worst, nk_worst, end_worst;
    const bool only_nk = argc > 2 && std::string(argv[2]) == "nk";
    const bool only_nw = argc > 2 && std::string(argv[2]) == "nw";
    if (!only_nk) nw_study(nw_cases, nw_worst, end_worst);
    if (!only_nw) nk_study(nk_cases, nk_worst);
    std::printf("# worst quadrature error by step/width (bins of 0.05)\n");
    for (auto [r, e] : nw_worst) std::printf("step/width %5.2f  %10.3e\n", r, e);
    std::printf("# worst loss of the open end [Wmax - h, Wmax) by log2(Nw), at w = 0 (+) and w > 0 (-)\n");
    for (auto [r, e] : end_worst) std::printf("log2 Nw %5.1f  %10.3e\n", r, e);
    std::printf("# worst relative error by Nk*q (bins [n, n+1))\n");
    for (auto [r, e] : nk_worst) std::printf("Nk*q %5.0f  %10.3e\n", r, e);
}
