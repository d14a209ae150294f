/*
 * Makes the run's frequencies, evenly or geometrically spaced as Grid asks, and integrates samples
 * over points whose spacing may vary.
 */
#include "frequency_grid.h"

#include <algorithm>
#include <cmath>

#include "tools.h"

d_vector log_spaced(double emin, double emax, int Ne)
{
    // With one point the step i / (Ne - 1) would be 0/0.
    if (Ne == 1) return {emin};
    d_vector w(static_cast<std::size_t>(std::max(Ne, 0)));
    const double span = std::log(emax / emin);
    for (int i = 0; i < Ne; ++i) w[i] = emin * std::exp(span * i / (Ne - 1));
    // exp and log round, so the ends are set again to the exact inputs.
    if (Ne > 1) {
        w.front() = emin;
        w.back() = emax;
    }
    return w;
}

d_vector run_frequencies(const Parameters& p)
{
    if (p.Grid == "log") return log_spaced(p.emin, p.emax, p.Ne);
    return linspace(p.emin, p.emax, p.Ne, true);
}

double unequal_simpson(const d_vector& w, const d_vector& y)
{
    const std::size_t N = w.size();
    if (N < 2) return 0;
    if (N == 2) return 0.5 * (w[1] - w[0]) * (y[0] + y[1]);
    double s = 0;
    std::size_t i = 0;
    for (; i + 2 < N; i += 2) {
        const double h1 = w[i + 1] - w[i], h2 = w[i + 2] - w[i + 1], H = h1 + h2;
        // Equal steps h give h/3 (1, 4, 1). Neighbouring points must differ, since h1 and h2 are
        // divisors.
        s += H / 6 * ((2 - h2 / h1) * y[i] + H * H / (h1 * h2) * y[i + 1] + (2 - h1 / h2) * y[i + 2]);
    }
    // For N = 4 the loop stops at i = 2, leaving the interval from 2 to 3.
    if (i + 1 < N) {
        // The last interval alone, of the parabola through the last three points.
        const double h1 = w[N - 2] - w[N - 3], h2 = w[N - 1] - w[N - 2], H = h1 + h2;
        s += h2 * (y[N - 1] * (2 * h2 + 3 * h1) / (6 * H) + y[N - 2] * (h2 + 3 * h1) / (6 * h1) -
                   y[N - 3] * h2 * h2 / (6 * h1 * H));
    }
    return s;
}
