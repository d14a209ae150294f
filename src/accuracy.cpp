#include "accuracy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "fermi.h"
#include "quadrature.h"
#include "quote.h"
#include "tools.h"
#include "window.h"

namespace {

constexpr double pi = 3.141592653589793;

// Richardson estimate on a block of a multiple of four intervals.
double richardson(const d_vector& y, std::size_t first, std::size_t intervals, double h)
{
    return (simpson(y, first, intervals, 1, h, SimpsonOrder::estimate) -
            simpson(y, first, intervals, 2, h, SimpsonOrder::estimate)) /
           15;
}

// A grid size the remedies ask for; written as a number where it has no
// integer type (a broadening of 1e-300 asks for more points than exist).
std::string count(double n)
{
    return n < 1e15 ? std::to_string(static_cast<long long>(n)) : optcond::shown(n, 3);
}

// A relative error as the warnings show it: "22 %", "0.83 %".
std::string percent(double relative)
{
    const double p = 100 * relative;
    return (p >= 10 ? std::to_string(std::lround(p)) : optcond::shown(p, 2)) + " %";
}

}  // namespace

double quadrature_error_estimate(const d_vector& integrand, const d_vector& energies)
{
    const std::size_t n = integrand.size();
    if (n < 5 || energies.empty()) return std::numeric_limits<double>::quiet_NaN();
    const double h = (energies.back() - energies.front()) / double(n - 1);
    const std::size_t intervals = n - 1, whole = intervals - intervals % 4;
    double estimate = richardson(integrand, 0, whole, h);
    // The one to three intervals left at the end: the error density of the
    // last block of four, which ends on the grid's last point.
    if (const std::size_t rest = intervals % 4)
        estimate += richardson(integrand, intervals - 4, 4, h) * double(rest) / 4;
    return estimate;
}

namespace accuracy {

// Both from the study in bench/accuracy_study.cpp (the README's table): no
// measured case up to a step of 0.4 widths reaches 1e-3, some above it do.
const double max_step_ratio = 0.4;

const int min_Nk = 5;

double min_Nk_broadening(double beta, double q)
{
    // Measured worst cases at w = 0 (bench/accuracy_study): Nk q = 10 at
    // beta q up to 3; 12.5 at beta q = 10; 14 at 25-50 (beta 217, q 0.236:
    // 1.6 % at 10.4); 17 at beta q = 100.
    const double bq = beta * q;
    return bq > 3 ? 10 + 2.3 * std::log(bq / 3) : 10.0;
}

double step_error(double ratio)
{
    // Simpson = (4 T_h - T_2h) / 3 on a peak of half-width q misses about
    // (2/3) exp(-pi q / h) of it, but the thermal-limited cases run up to ten
    // times higher near the threshold: quote the worst measured case of the
    // ratio's range (broadening- or thermal-limited, never decreasing), so
    // that every warned step names a risk above 1e-3.
    static const struct { double upto, worst; } measured[] = {
        {0.2, 2.9e-6}, {0.25, 2.6e-5}, {0.3, 4.6e-4}, {0.35, 7.7e-4}, {0.4, 8.5e-4},
        {0.5, 1.5e-2}, {0.75, 3.2e-2}, {1, 3.2e-2},   {1.5, 6.7e-2},  {2, 1.8e-1},
        {3, 4.1e-1},   {5, 9.3e-1},
    };
    for (const auto& m : measured)
        if (ratio <= m.upto) return m.worst;
    return 1.0;
}

double momentum_error(double Nk_q, double beta_q)
{
    // The periodic grid sums an analytic function whose nearest singularity
    // lies ~q/v off the real k axis: the error falls exponentially in Nk q.
    // Upper envelope of the measured worst cases, shifted with the threshold
    // at low temperature.
    const double shift = min_Nk_broadening(beta_q, 1.0) - min_Nk_broadening(0, 1.0);
    return std::min(1.0, 2.5 * std::exp(-0.75 * (Nk_q - shift)));
}

double smallest_broadening(const RunGrids& run, double w, const Sigma* self_energy)
{
    if (!self_energy || self_energy->points() < 2) return run.eta;
    // The whole range, also between the window grid's energies: a peak
    // narrower than the step may sit there.
    const quadrature::Interval range =
        quadrature::looked_up_range(run.beta, w, run.adaptive, run.tol, run.Nw, run.cut);
    return quadrature::range_broadening(run.eta, *self_energy, range).q;
}

std::vector<std::string> grid_warnings(const RunGrids& run, const Sigma* self_energy)
{
    std::vector<std::string> warnings;
    const bool interacting = self_energy != nullptr;
    const double thermal = pi / run.beta;  // distance of the Fermi function's poles

    // The energy step against the narrowest width of the integrand, at the
    // frequency where it is worst; the remedy covers every frequency.
    double worst = 0, worst_w = 0, worst_step = 0, worst_width = 0, need_Nw = 0;
    double q_run = std::numeric_limits<double>::infinity();
    for (double w : run.frequencies) {
        const double q = smallest_broadening(run, w, self_energy);
        if (!(q > 0) || !std::isfinite(q)) continue;  // reported as an input error
        q_run = std::min(q_run, q);
        if (run.adaptive) continue;
        const FrequencyWindow win = frequency_window(run.beta, w, run.Nw, run.cut);
        const double span = win.Wmax - win.Wmin, step = span / run.Nw;
        const double width = std::min(q, thermal);
        need_Nw = std::max(need_Nw, std::ceil(span / (max_step_ratio * width)));
        if (step / width > worst) {
            worst = step / width;
            worst_w = w;
            worst_step = step;
            worst_width = width;
        }
    }
    // A grid built from the remedy must pass, whatever the rounding.
    constexpr double slack = 1e-9;
    if (worst > max_step_ratio * (1 + slack)) {
        std::ostringstream s;
        s << "energy step " << optcond::shown(worst_step, 3) << " is " << optcond::shown(worst, 2) << " x the ";
        if (worst_width < thermal)
            s << (interacting ? "broadening eta - Im Sigma " : "broadening eta ") << optcond::shown(worst_width, 3);
        else
            s << "thermal width pi/beta " << optcond::shown(worst_width, 3);
        s << " at w = " << worst_w << "; the window integral can be off by ~"
          << percent(step_error(worst)) << "; use Nw >= " << count(need_Nw);
        warnings.push_back(s.str());
    }

    if (run.Nk) {
        const int Nk = *run.Nk;
        // Measured on bands of speed 2 along every axis; faster bands put the
        // integrand's singularities nearer the real axis, at q / v.
        const double need = min_Nk_broadening(run.beta, q_run) * run.speed;
        if (Nk > 0 && std::isfinite(q_run) && Nk * q_run < need * (1 - slack)) {
            std::ostringstream s;
            // Named by the keys the user sets: eta, and the table's Im Sigma.
            s << "momentum grid Nk = " << Nk << " gives Nk * "
              << (interacting ? "(eta - Im Sigma) = " : "eta = ") << optcond::shown(Nk * q_run, 3)
              << " for the " << (interacting ? "smallest broadening eta - Im Sigma " : "broadening eta ")
              << optcond::shown(q_run, 3);
            if (run.speed != 1)
                s << " (the bands move at up to 2 |tz| = " << optcond::shown(2 * run.speed, 3)
                  << " along kz)";
            s << "; the momentum sum can be off by ~"
              << percent(momentum_error(Nk * q_run / run.speed, run.beta * q_run))
              << (run.beta * q_run > 3 ? " at this temperature" : "") << "; use Nk >= "
              << count(std::max<double>(min_Nk, std::ceil(need / q_run)));
            warnings.push_back(s.str());
        } else if (Nk > 0 && std::isfinite(q_run) && Nk < min_Nk) {
            // However broad the peaks, a grid this coarse misses harmonics of
            // the bands (Nk = 2 samples only sin kz = 0, where v_z vanishes).
            std::ostringstream s;
            s << "momentum grid Nk = " << Nk << " is below " << min_Nk
              << ", the fewest points that sample the bands' harmonics (at eta 5, Nk = 4 is 3 % off, "
                 "Nk = 2 gives 0); use Nk >= "
              << min_Nk;
            warnings.push_back(s.str());
        }
    }
    return warnings;
}

WindowLoss window_loss(double beta, double w, double cut, const d_vector& energies,
                       const d_vector& T, const d_vector& integrand, double q)
{
    WindowLoss loss;
    loss.grid = quadrature_error_estimate(integrand, energies);
    const std::size_t n = energies.size();
    if (n < 2 || T.size() != n || integrand.size() != n) return loss;
    double Wmin, Wmax;
    get_boundary(beta, w, Wmin, Wmax, cut);
    const double h = (Wmax - Wmin) / double(n);
    // The clamp sets g to 0 beyond 10/beta from the steps 0 and -w.
    const double clamp = 10 / beta;
    const double lo = std::max(Wmin, std::min(0.0, -w) - clamp);
    const double hi = std::min(Wmax, std::max(0.0, -w) + clamp);
    const auto T_near = [&](double x) {
        const double i = std::round((x - Wmin) / h);
        return std::abs(T[static_cast<std::size_t>(std::clamp(i, 0.0, double(n - 1)))]);
    };
    // T goes on changing beyond the edge, over the 1/beta the tail weight
    // spreads over: twice the edge value bounds what the audit cases dropped
    // (at beta 2.42 the true loss was 1.13 times the edge value's).
    loss.dropped = 2 * (thermal::weight_below(beta, lo, w) * T_near(lo) +
                        thermal::weight_above(beta, hi, w) * T_near(hi));
    const double g_end = w == 0.0 ? dnFdw(beta, Wmax) : diff_nF(beta, Wmax, w);
    loss.end = 0.5 * h * (integrand[n - 1] + g_end * T[n - 1]);
    if (n >= 3) {
        d_vector change(n);
        for (std::size_t i = 0; i < n; ++i)
            change[i] = thermal::weight(beta, energies[i], w) * T[i] - integrand[i];
        loss.clamp = simps(change, energies);
    }
    // Beyond max_step_ratio the measured worst case of the step, not
    // Richardson, says how far off the grid can be.
    const double width = std::min(q, pi / beta);
    if (width > 0 && h / width > max_step_ratio) {
        // Beyond 5 widths a step the grid falls between the peaks and sigma
        // itself comes out too low: 3.5 times at 15 (beta 2.42, eta 0.065,
        // Nw 12). Doubled: runs 1.5 times beyond the study's worst case of
        // their range were seen (a comb of Nk 24 at 1.5 widths a step).
        const double r = h / width, beyond = std::max(1.0, (r / 5) * (r / 5));
        loss.step = 2 * step_error(r) * beyond * std::abs(simps(integrand, energies));
    }
    return loss;
}

namespace {

// The clamp of the Fermi function at |beta e| = 10 bounds what a cut does.
constexpr double widest_cut = 10;

// The frequencies whose |loss| exceeds 1e-3 of max(|sigma|, 1e-3 of the
// largest |sigma|), with the worst of them and what removes every one.
struct Excess {
    std::size_t count = 0, n = 0, worst = 0;
    double worst_relative = 0, first_w = 0, last_w = 0;
    double need_cut = 0, need_Nw = 0;
};

Excess excess(const d_vector& frequencies, const d_vector& sigma,
              const std::vector<WindowLoss>& losses, double cut, int Nw)
{
    Excess x;
    x.n = std::min({frequencies.size(), sigma.size(), losses.size()});
    x.need_cut = cut;
    x.need_Nw = Nw;
    double largest = 0;
    for (std::size_t i = 0; i < x.n; ++i) largest = std::max(largest, std::abs(sigma[i]));
    d_vector relatives(x.n, 0.0);
    for (std::size_t i = 0; i < x.n; ++i) {
        const double scale = std::max(std::abs(sigma[i]), 1e-3 * largest);
        const WindowLoss& l = losses[i];
        const double relative = std::abs(l.total()) / scale;
        if (!(relative > 1e-3)) continue;  // NaN: no estimate
        relatives[i] = relative;
        if (x.count++ == 0) x.first_w = frequencies[i];
        x.last_w = frequencies[i];
        x.worst_relative = std::max(x.worst_relative, relative);
        // Half of the 1e-3 for either part: the loss outside the grid falls
        // as exp(-cut); the grid keeps its step when the window widens and
        // its own error falls as Nw^-4.
        const double target = 0.5e-3 * scale;
        double c = cut;
        const double outside = std::abs(l.dropped) + std::abs(l.end);
        if (outside > target) c = std::ceil(2 * (cut + std::log(outside / target))) / 2;
        // The clamp's change inside the window is not a matter of cut: only
        // the unclamped weight removes it.
        if (std::abs(l.clamp) > target) c = std::max(c, 2 * widest_cut);
        double n = Nw * (std::abs(frequencies[i]) + 2 * c) / (std::abs(frequencies[i]) + 2 * cut);
        const double grid = l.grid_part();
        if (grid > target) n *= std::pow(grid / target, 0.25);
        x.need_cut = std::max(x.need_cut, c);
        x.need_Nw = std::max(x.need_Nw, std::ceil(n));
    }
    // The worst is the last frequency within rounding of the largest loss:
    // w and -w of a symmetric spectrum tie, and which of them rounds higher
    // depends on the road's summation order.
    for (std::size_t i = 0; i < x.n; ++i)
        if (relatives[i] > 0 && relatives[i] >= x.worst_relative * (1 - 1e-9)) x.worst = i;
    return x;
}

std::string where(const Excess& x)
{
    std::ostringstream s;
    s << "at " << x.count << " of " << x.n << " frequencies (w = " << x.first_w;
    if (x.count > 1) s << " to " << x.last_w;
    s << ")";
    return s.str();
}

}  // namespace

std::string quadrature_warning(const d_vector& frequencies, const d_vector& sigma,
                               const std::vector<WindowLoss>& losses, double cut, int Nw)
{
    const Excess x = excess(frequencies, sigma, losses, cut, Nw);
    if (x.count == 0) return "";
    const WindowLoss& l = losses[x.worst];
    const double scale = std::abs(l.total()) / x.worst_relative;
    std::ostringstream s;
    s << "the window integral " << where(x) << " is off by an estimated " << percent(x.worst_relative)
      << " or more at w = " << frequencies[x.worst] << " (thermal weight outside the window "
      << percent(std::abs(l.dropped) / scale) << ", its missing last step " << percent(std::abs(l.end) / scale)
      << ", the grid " << percent(l.grid_part() / scale);
    // Named where it counts: it is of order exp(-10) of sigma.
    if (std::abs(l.clamp) >= 0.1 * std::abs(l.total()))
        s << ", the Fermi function's clamp inside the window " << percent(std::abs(l.clamp) / scale);
    s << "); use ";
    if (x.need_cut > widest_cut)
        s << "Quadrature adaptive (no cut reaches it: the Fermi function is clamped beyond 10/beta)";
    else if (x.need_cut > cut)
        s << "cut >= " << x.need_cut << ", Nw >= " << count(x.need_Nw) << ", or Quadrature adaptive";
    else
        s << "Nw >= " << count(x.need_Nw) << ", or Quadrature adaptive";
    return s.str();
}

std::string tolerance_warning(const d_vector& frequencies, const d_vector& sigma,
                              const d_vector& estimates, double tol, bool interacting,
                              double eps_error)
{
    const std::size_t n = std::min({frequencies.size(), sigma.size(), estimates.size()});
    std::size_t count = 0, worst = 0;
    double worst_ratio = 0;
    // Whether some frequency is above tol with the eps-integral's share taken
    // out: then the refinement itself stopped short, else it met tol and only
    // the share added after it (which no energy panel lowers) tips it over.
    bool refinement_short = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double allowed = tol * std::max(std::abs(sigma[i]), quadrature::sigma_floor);
        const double ratio = std::abs(estimates[i]) / allowed;
        if (!(ratio > 1)) continue;
        ++count;
        if (!(eps_error > 0 &&
              std::abs(estimates[i]) - eps_error * std::abs(sigma[i]) <= allowed * (1 + 1e-12)))
            refinement_short = true;
        if (ratio > worst_ratio) {
            worst_ratio = ratio;
            worst = i;
        }
    }
    if (count == 0) return "";
    std::ostringstream where;
    where << " at " << count << " of " << n << " frequencies, up to " << optcond::shown(worst_ratio, 3)
          << " x tol at w = " << frequencies[worst] << " (estimated error "
          << optcond::shown(estimates[worst], 3) << ")";
    std::ostringstream s;
    s << "the adaptive energy integral ";
    if (!refinement_short) {
        s << "met its tolerance tol = " << optcond::shown(tol, 3)
          << ", but with the continuum road's eps-integral error (" << optcond::shown(eps_error, 2)
          << " relative) added its estimate is above tol" << where.str()
          << "; that part is the road's own and no finer energy integral lowers it: sigma there "
             "is within tol plus it, and a larger tol removes the warning";
        if (interacting) s << " (the self-energy table's step is not the cause)";
        return s.str();
    }
    // The estimate is twice the panels' |K15 - G7|, a margin for a panel only
    // just resolved: up to twice tol, K15 is most likely within tol still.
    if (worst_ratio <= 2) {
        s << "stopped just above its tolerance tol = " << optcond::shown(tol, 3) << where.str()
          << ", within the estimate's factor 2 of reserve: sigma there is most likely within tol "
             "still; ";
        if (interacting)
            s << "the self-energy table's step can be the cause (its linear interpolation bends at "
                 "every table point, and the refinement bisects down to each bend): a larger tol "
                 "removes it";
        else
            s << "the refinement stopped at its limit of rounds and points on the peaks of width "
                 "eta: a larger tol removes it";
        return s.str();
    }
    s << "stopped above its tolerance tol = " << optcond::shown(tol, 3) << where.str()
      << "; the integrand is not resolved there: check the broadening";
    if (interacting)
        s << " and the self-energy table, whose step can be the cause (its linear interpolation "
             "bends at every table point)";
    return s.str();
}

}  // namespace accuracy
