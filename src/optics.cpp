#include "optics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>
#include <streambuf>

#include "Sigma_check.h"
#include "channels.h"
#include "density_plan.h"
#include "gauss_legendre.h"
#include "quote.h"
#include "transport.h"

namespace optics {

namespace {

// (2 w / pi) P int_X^inf (C / x^3) / (w^2 - x^2) dx, in closed form:
// with r = w^2/X^2 the integral is (r + ln|1 - r|) / (2 w^4), summed as a
// series below r = 0.1 (where the two terms cancel).
double tail_im(double C, double X, double w)
{
    if (C == 0) return 0;
    const double r = (w / X) * (w / X);
    double J;
    if (r < 0.1) {
        double sum = 0, power = 1;
        for (int k = 0; k < 24; ++k) {
            sum += power / (k + 2);
            power *= r;
        }
        J = -sum / (2 * X * X * X * X);
    } else {
        J = (r + std::log(std::abs(1 - r))) / (2 * w * w * w * w);
    }
    return 2 * w / M_PI * C * J;
}

// The console lines of the internal grid's frequencies are left out: the
// run's own are what a user reads.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

class QuietConsole {
public:
    QuietConsole() : saved_(std::cout.rdbuf(&null_)) {}
    ~QuietConsole() { std::cout.rdbuf(saved_); }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    NullBuffer null_;
    std::streambuf* saved_;
};

nlohmann::ordered_json number(double x)
{
    return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr);
}

// The narrowest scale of the spectrum: the smallest total broadening, or in
// the clean limit the thermal width; at most 0.1.
double finest_scale(const Parameters& p, const Sigma& self_energy)
{
    const double q = p.clean_limit() ? 0.0 : smallest_broadening(p, self_energy);
    return std::min(q > 0 ? q : 1 / p.beta, 0.1);
}

// The step through the band: the finest scale, within [0.02, 0.1] (120 to
// 600 nodes over the Weyl lattice's 12): below 0.02 the cost would grow as
// 1/eta while the interband spectrum of the infinite lattice is smooth on
// that scale but at its van Hove lines.
double band_step(double s) { return std::clamp(s, 0.02, 0.1); }

}  // namespace

d_vector internal_grid(double s, double step, double band_top, double reach)
{
    d_vector x = {0};
    double h = s / 8;
    while (x.back() < reach) {
        const double at = x.back();
        h = at < band_top ? std::min(s / 8 + at / 8, step) : h * 1.1;
        x.push_back(at + h);
    }
    return x;
}

namespace {

// The curvature term c of each segment (Segment below): the mean of the
// two nodes' second divided differences, -f''/2.
d_vector curvatures(const Spectrum& s)
{
    const d_vector& x = s.x;
    const d_vector& y = s.re;
    const std::size_t N = x.size();
    if (N < 3) return d_vector(N > 0 ? N - 1 : 0, 0.0);
    // f'' at the nodes by divided differences; at 0 through the mirror node
    // (-x_1, y_1) of the even sigma_1; at the last node its neighbour's.
    d_vector f2(N);
    for (std::size_t j = 1; j + 1 < N; ++j) {
        const double hl = x[j] - x[j - 1], hr = x[j + 1] - x[j];
        f2[j] = 2 * ((y[j + 1] - y[j]) / hr - (y[j] - y[j - 1]) / hl) / (hl + hr);
    }
    f2[0] = 2 * (y[1] - y[0]) / ((x[1] - x[0]) * (x[1] - x[0]));
    f2[N - 1] = f2[N - 2];
    d_vector c(N - 1);
    for (std::size_t i = 0; i + 1 < N; ++i) c[i] = -0.25 * (f2[i] + f2[i + 1]);
    return c;
}

}  // namespace

double grid_weight(const Spectrum& s)
{
    const d_vector c = curvatures(s);
    double sum = 0;
    for (std::size_t i = 0; i + 1 < s.x.size(); ++i) {
        const double h = s.x[i + 1] - s.x[i];
        sum += 0.5 * h * (s.re[i] + s.re[i + 1]) + c[i] * h * h * h / 6;
    }
    return sum;
}

namespace {

// One segment [a, b] of sigma_1: p(x) = ya + m (x - a) + c (x - a)(b - x).
struct Segment {
    double a, b, ya, m, c;
    double p(double x) const { return ya + m * (x - a) + c * (x - a) * (b - x); }
    double dp(double x) const { return m + c * (a + b - 2 * x); }
    // int_a^b p(x) / (x - t) dx beside the pole t, the log's part apart:
    // p(x) = p(t) + p'(t)(x - t) - c (x - t)^2 gives
    // p(t) ln|(b - t)/(a - t)| + p'(t) h - c ((b - t)^2 - (a - t)^2)/2.
    double regular(double t) const
    {
        return dp(t) * (b - a) - c * 0.5 * ((b - t) * (b - t) - (a - t) * (a - t));
    }
    // int_a^b p(x) / (x - t) dx by Gauss-Legendre, far from the pole.
    double far(double t) const
    {
        const auto& g = gauss_legendre::rule<8>();
        const double mid = 0.5 * (a + b), half = 0.5 * (b - a);
        double sum = 0;
        for (int k = 0; k < 8; ++k) {
            const double x = mid + half * g.x[k];
            sum += g.w[k] * p(x) / (x - t);
        }
        return sum * half;
    }
};

}  // namespace

// With 2 w / (w^2 - x^2) = 1/(w - x) + 1/(w + x), sigma_2 = (1/pi) sum over
// the segments of int p/(x + w) - P int p/(x - w): each by 8-point
// Gauss-Legendre where the pole is more than two segment widths away (the
// rule's error there ~ 1e-14), else in closed form (Segment::regular); the
// logarithms of the segments that hold w (two when w is a node) are summed
// as one, sigma_1(w) ln((hi - w)/(w - lo)), whose infinities cancel.
double im_sigma(const Spectrum& s, double w)
{
    if (w < 0) return -im_sigma(s, -w);
    if (w == 0) return s.delta_half > 0 ? std::nan("") : 0.0;
    const d_vector& x = s.x;
    const d_vector& y = s.re;
    const d_vector c = curvatures(s);
    const std::size_t N = x.size();
    double sum = 0;  // sum of int p/(x + w) - P int p/(x - w)
    double lo = HUGE_VAL, hi = -HUGE_VAL, at_w = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const Segment g{x[i], x[i + 1], y[i], (y[i + 1] - y[i]) / (x[i + 1] - x[i]), c[i]};
        const double h = g.b - g.a;
        // The pole -w of the first kernel lies below 0 <= a.
        if (g.a + w > 2 * h) sum += g.far(-w);
        else sum += g.p(-w) * std::log((g.b + w) / (g.a + w)) + g.regular(-w);
        const double away = std::max(g.a - w, w - g.b);
        if (away > 2 * h) {
            sum -= g.far(w);
        } else if (away > 0) {
            sum -= g.p(w) * std::log(std::abs((g.b - w) / (g.a - w))) + g.regular(w);
        } else {
            sum -= g.regular(w);
            lo = std::min(lo, g.a);
            hi = std::max(hi, g.b);
            at_w = g.p(w);
        }
    }
    if (hi > lo) sum -= at_w * std::log((hi - w) / (w - lo));
    const double X = x.back();
    const double C = 2 * X * X * s.tail;
    return sum / M_PI + tail_im(C, X, w) + 2 * s.delta_half / (M_PI * w);
}

Constants constants(std::complex<double> sigma, double w, double eps_inf, double scale)
{
    const std::complex<double> i(0, 1);
    Constants c;
    c.eps = eps_inf + i * scale * sigma / w;
    // The principal root: kappa >= 0 where Im eps >= 0 (w > 0, sigma_1 >= 0).
    c.N = std::sqrt(c.eps);
    c.reflectivity = std::norm((c.N - 1.0) / (c.N + 1.0));
    c.loss = c.eps.imag() / std::norm(c.eps);
    return c;
}

d_vector run_internal_grid(const Parameters& p, const Sigma& self_energy, const d_vector& freqs)
{
    const double s = finest_scale(p, self_energy), step = band_step(s);
    const double band_top = 2 * p.lattice().d_max() + 10 * step;
    double widest = 0;
    for (const double w : freqs) widest = std::max(widest, std::abs(w));
    return internal_grid(s, step, band_top, std::max(2 * band_top, 1.5 * widest));
}

std::string check(const Parameters& p, const Sigma& self_energy, const d_vector& freqs)
{
    if (!p.Optics) return "";
    if (p.Scan)
        return "param.dat: Optics T with Scan T: the optical constants are computed for a single run "
               "only; run the point of interest alone with Optics T";
    if (!p.Interaction) return "";
    const d_vector x = run_internal_grid(p, self_energy, freqs);
    const std::string problem = check_self_energy_table(self_energy, needed_energy_range(p, x));
    return problem.empty() ? ""
                           : "Optics T: " + problem + " (the Kramers-Kronig transform needs Re sigma on " +
                                 "its internal grid up to w = " + optcond::shown(x.back(), 4) + ")";
}

Result compute(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
               const Sigma& self_energy, const d_vector& freqs, const d_vector& w,
               const d_vector& sigma1, const nlohmann::ordered_json& f_sum, Progress& progress)
{
    const auto start = std::chrono::steady_clock::now();
    Result r;
    r.spectrum.x = run_internal_grid(p, self_energy, freqs);
    const d_vector& x = r.spectrum.x;
    const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
    const WindowSums sums = road.window_sums(world, m, self_energy, Channels());
    {
        const QuietConsole quiet;
        const quadrature::Report none = [](double) {};
        for (std::size_t j = 0; j < x.size(); ++j) {
            progress.prepare("the optics' internal grid", static_cast<double>(j) / x.size());
            const quadrature::Integral v =
                frequency_integral(world, road, sums, p, self_energy, m, x[j], Channels(), none);
            r.spectrum.re.push_back(v.sigma);
        }
    }
    progress.clear();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (world.rank() != 0) return r;

    Spectrum& s = r.spectrum;
    if (f_sum.contains("drude_half") && f_sum["drude_half"].is_number())
        s.delta_half = f_sum["drude_half"].get<double>();
    const double inside = grid_weight(s) + s.delta_half;
    r.right_side = f_sum.contains("right_side") && f_sum["right_side"].is_number()
                       ? f_sum["right_side"].get<double>()
                       : std::nan("");
    if (std::isfinite(r.right_side) && r.right_side > 0) {
        r.coverage = inside / r.right_side;
        s.tail = std::max(r.right_side - inside, 0.0);
        r.tail_by_sum_rule = true;
    } else {
        // No right side: the tail continues the last node's sigma_1 as C/x^3.
        r.coverage = std::nan("");
        s.tail = std::max(s.re.back(), 0.0) * x.back() / 2;
    }
    r.w = w;
    r.sigma1 = sigma1;
    for (const double v : w) r.sigma2.push_back(im_sigma(s, v));
    return r;
}

std::string coverage_warning(const Result& r)
{
    if (!std::isfinite(r.coverage) || std::abs(r.coverage - 1) <= 0.01) return "";
    const std::string share = optcond::shown(100 * r.coverage, 4) + " %";
    const std::string grid = "[0, " + optcond::shown(r.spectrum.x.back(), 4) + "]";
    if (r.coverage < 1)
        return "Optics T: Re sigma on the internal grid " + grid + " holds only " + share +
               " of the f-sum rule's weight: the rest is taken as a 1/w^3 tail beyond it, and Im "
               "sigma is as good as that guess (a broadening this wide reaches far past the band)";
    return "Optics T: Re sigma on the internal grid " + grid + " holds " + share +
           " of the f-sum rule's weight, more than the whole: Re sigma or the right side is off "
           "(see f_sum_rule and the road's error estimates); Im sigma takes no tail";
}

nlohmann::ordered_json section(const Parameters& p, const Result& r)
{
    const Spectrum& s = r.spectrum;
    const double scale = transport::dielectric_scale(p);
    nlohmann::ordered_json o;
    o["convention"] =
        "time dependence e^{-i w t}: sigma = sigma_1 + i sigma_2, sigma_2(w) = (2 w/pi) P int_0^inf "
        "sigma_1(x)/(w^2 - x^2) dx (> 0 for a Drude metal); eps = eps_inf + 4 pi i sigma/w "
        "(Gaussian; SI: eps_inf + i sigma/(eps0 w)), n + i kappa = sqrt(eps), R = |(N - 1)/(N + 1)|^2, "
        "loss = -Im 1/eps";
    nlohmann::ordered_json g;
    g["from"] = s.x.front();
    g["to"] = s.x.back();
    g["points"] = s.x.size();
    g["finest_step"] = s.x.size() > 1 ? s.x[1] - s.x[0] : 0.0;
    double widest = 0;
    for (std::size_t i = 0; i + 1 < s.x.size(); ++i) widest = std::max(widest, s.x[i + 1] - s.x[i]);
    g["widest_step"] = widest;
    g["seconds"] = r.seconds;
    g["meaning"] = "Re sigma by the run's road and quadrature at these nodes; between them the chord "
                   "and the nodes' curvature in the transform";
    o["internal_grid"] = g;
    o["grid_weight"] = grid_weight(s);
    o["drude_half"] = s.delta_half;
    o["f_sum_right_side"] = number(r.right_side);
    o["f_sum_coverage"] = number(r.coverage);
    o["tail_weight"] = s.tail;
    o["tail_from"] = r.tail_by_sum_rule
                         ? "the f-sum rule: its right side less the grid's weight (and D/2), as C/w^3 "
                           "beyond the grid"
                         : "the last node's Re sigma continued as C/w^3 (the record has no f-sum right "
                           "side)";
    o["eps_inf"] = p.eps_inf;
    o["dielectric_scale"] = number(scale);
    o["dielectric_scale_meaning"] = "4 pi e^2/(a E) times spin_factor: 4 pi sigma/w of the model's "
                                    "sigma and w";
    o["lattice_constant_A"] = p.lattice_constant;
    o["energy_unit_eV"] = p.energy_unit;
    o["spin_factor"] = p.spin_factor;
    return o;
}

nlohmann::ordered_json result_fields(const Parameters& p, const Result& r, std::size_t i)
{
    const double w = r.w.at(i), s1 = r.sigma1.at(i), s2 = r.sigma2.at(i);
    nlohmann::ordered_json f;
    f["sigma_im"] = number(s2);
    f["sigma_re_S_per_cm"] = number(transport::siemens_per_cm(p, s1));
    f["sigma_im_S_per_cm"] = number(transport::siemens_per_cm(p, s2));
    const Constants c = w != 0 ? constants({s1, s2}, w, p.eps_inf, transport::dielectric_scale(p))
                               : Constants{{NAN, NAN}, {NAN, NAN}, NAN, NAN};
    f["eps_re"] = number(c.eps.real());
    f["eps_im"] = number(c.eps.imag());
    f["n"] = number(c.N.real());
    f["kappa"] = number(c.N.imag());
    f["reflectivity"] = number(c.reflectivity);
    f["loss"] = number(c.loss);
    return f;
}

std::string table_header()
{
    return "# w[E]  w[eV]  sigma1[e^2/(hbar a)]  sigma2[e^2/(hbar a)]  sigma1[S/cm]  sigma2[S/cm]"
           "  eps1  eps2  n  kappa  R  loss";
}

std::vector<std::string> table_lines(const Parameters& p, const Result& r)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < r.w.size(); ++i) {
        const nlohmann::ordered_json f = result_fields(p, r, i);
        const auto value = [&](const char* key) {
            return f[key].is_number() ? f[key].get<double>() : std::nan("");
        };
        std::ostringstream s;
        s << std::setprecision(12) << r.w[i] << "  " << r.w[i] * p.energy_unit << "  " << r.sigma1[i]
          << "  " << r.sigma2[i];
        for (const char* key : {"sigma_re_S_per_cm", "sigma_im_S_per_cm", "eps_re", "eps_im", "n", "kappa",
                                "reflectivity", "loss"})
            s << "  " << value(key);
        lines.push_back(s.str());
    }
    return lines;
}

}  // namespace optics
