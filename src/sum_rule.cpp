#include "sum_rule.h"

#include <omp.h>

#include <armadillo>
#include <functional>
#include <memory>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "constants.h"
#include "continuum.h"
#include "continuum_density.h"
#include "density.h"
#include "frequency_grid.h"
#include "gauss_legendre.h"
#include "half_axis.h"
#include "lagrange.h"
#include "lorentzian_sum.h"
#include "quote.h"
#include "simd.h"
#include "tools.h"

namespace sum_rule {

namespace {

using optcond::two_pi;
constexpr double pi = two_pi / 2;
// The finest node spacing of N over [0, |d|max], 2 10^6 nodes (an
// interacting run's, each an energy integral, at most 2 10^4).
double most_nodes_spacing(const Lattice& lattice) { return lattice.d_max() / 2e6; }

// The 8-point Gauss-Legendre rule on [-1, 1] of the occupations' cells and
// of the continuum density's average.
const std::array<double, 8>& gl_x = gauss_legendre::rule<8>().x;
const std::array<double, 8>& gl_w = gauss_legendre::rule<8>().w;

// N(eps) from the band occupations n(x), x = s eps - mu, evaluated where
// the difference does not cancel away: N is even and smooth, so at the
// smallest eps its value at 1e-6 stands in.
double difference(const std::function<double(double)>& n, double mu, double eps)
{
    const double e = std::max(std::abs(eps), 1e-6);
    return (n(e - mu) - n(-e - mu)) / e;
}

}  // namespace

std::complex<double> digamma(std::complex<double> z)
{
    // Up by the recurrence psi(z) = psi(z + 1) - 1/z, then the asymptotic series.
    std::complex<double> shift = 0;
    // The series is only good for large |z|. At |z| = 16 its first dropped term, about 0.44 /
    // 16^16, is below double precision.
    while (std::abs(z) < 16) {
        shift -= 1.0 / z;
        z += 1.0;
    }
    const std::complex<double> i2 = 1.0 / (z * z);
    // Bernoulli terms B_2k / (2k z^2k), k = 1 .. 7.
    const double c[] = {1.0 / 12, -1.0 / 120, 1.0 / 252, -1.0 / 240, 1.0 / 132, -691.0 / 32760, 1.0 / 12};
    std::complex<double> series = 0;
    // Horner's scheme from the highest term down: each pass multiplies by 1/z^2 after adding, so
    // c[0] ends with z^-2 and c[6] with z^-14.
    for (int k = 6; k >= 0; --k) series = (series + c[k]) * i2;
    return shift + std::log(z) - 0.5 / z - series;
}

// Occupation of a Lorentzian level of half-width q centred x above the Fermi level, in closed
// form. At x = 0 the argument is real and the result is 0.5. At q = 0 the identity Im psi(1/2 +
// iy) = (pi/2) tanh(pi y) reduces it to the Fermi function 1 / (1 + e^(beta x)).
double lorentzian_occupation(double beta, double q, double x)
{
    const std::complex<double> z(0.5 + beta * q / two_pi, beta * x / two_pi);
    return 0.5 - digamma(z).imag() / pi;
}

Occupation::Occupation(const std::function<double(double)>& N, double h, const Report& progress,
                       double top)
    : h_(h)
{
    const long nodes = static_cast<long>(std::ceil(top / h)) + 1;
    v_.resize(nodes + 3);
    for (long n = 0; n < nodes + 2; ++n) {
        v_[n + 1] = N(n * h);
        if (progress && n % 64 == 0) progress(static_cast<double>(n) / static_cast<double>(nodes + 2));
    }
    v_[0] = v_[2];  // even in eps
    if (progress) progress(1.0);
}

double Occupation::operator()(double eps) const
{
    const double x = eps / h_;
    const long last = static_cast<long>(v_.size()) - 3;
    const long n = std::clamp(static_cast<long>(x), 0L, last - 1);
    const double t = x - n;
    const double* v = &v_[n];  // nodes n - 1 .. n + 2
    double N;
    lagrange::interpolate(N, lagrange::cubic, {v[0], v[1], v[2], v[3]}, t);
    return N;
}

double BandOccupation::n(double s_eps) const
{
    double sum = 0;
    if (tree_) sum = (*tree_)(s_eps);
    for (const Node& k : nodes_) {
        const double d = k.x + k.shift - s_eps;
        sum += k.weight * k.nF * k.q / (d * d + k.q * k.q);
    }
    return sum / pi + (std::atan((a_ + shift_a_ - s_eps) / qa_) / pi + 0.5);
}

double BandOccupation::operator()(double eps) const
{
    if (free_) return difference([&](double x) { return lorentzian_occupation(beta_, eta_, x); }, mu_, eps);
    const double e = std::max(std::abs(eps), 1e-6);
    return (n(e) - n(-e)) / e;
}

std::optional<BandOccupation> band_occupation(const Parameters& p, const Sigma& self_energy, std::string& why,
                                              std::size_t direct_up_to)
{
    BandOccupation N;
    N.beta_ = p.beta;
    N.mu_ = p.mu;
    N.eta_ = p.eta;
    const double beta = p.beta, mu = p.mu, eta = p.eta;
    const Lattice lattice = p.lattice();
    const double top = lattice.d_max(), finest = most_nodes_spacing(lattice);
    N.top_ = top;
    if (!p.Interaction) {
        // The clean limit eta = 0 has the Fermi function itself, of width 1/beta.
        N.free_ = true;
        N.spacing_ = std::max(std::min(eta > 0 ? eta : 1 / beta, 1 / beta) / 100, finest);
        return N;
    }
    const d_vector& w = self_energy.frequencies();
    const double a = w.front(), b = w.back();
    const cx_dl Sa = self_energy.at(a);
    const double qa = eta - Sa.imag();
    const double lo = -top - mu - 10 * qa, hi = 40 / beta;
    if (!(a <= lo && b >= hi)) {
        why = "not computed: the occupation needs the self-energy over the whole occupied band, [" +
              optcond::shown(lo, 3) + ", " + optcond::shown(hi, 3) + "] (from below the band bottom " +
              "to 40/beta above the Fermi level), but " + std::string(optcond::table_file) +
              " covers [" + optcond::shown(a, 3) + ", " + optcond::shown(b, 3) + "]";
        return std::nullopt;
    }
    // Panels between the table's points (Sigma is linear there), split to
    // resolve the narrowest spectral and thermal widths, 8 Gauss points each.
    double qmin = qa;
    for (double x : w) qmin = std::min(qmin, eta - self_energy.at(x).imag());
    const double step = std::min(qmin, 1 / beta) / 2;
    std::vector<int> parts(w.size() - 1);
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        parts[i] = std::max(1, static_cast<int>(std::ceil((w[i + 1] - w[i]) / step)));
        count += 8 * static_cast<std::size_t>(parts[i]);
    }
    // Beyond direct_up_to points (a small broadening or a long table), each
    // read point by point would cost every point: minutes before the run.
    // They are then held as a LorentzianSum of y = x + shift, q and c = weight nF.
    const bool tree = count > direct_up_to;
    d_vector y, q, c;
    if (tree) {
        y.reserve(count);
        q.reserve(count);
        c.reserve(count);
    } else {
        N.nodes_.reserve(count);
    }
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        for (int k = 0; k < parts[i]; ++k) {
            const double l = w[i] + (w[i + 1] - w[i]) * k / parts[i], r = w[i] + (w[i + 1] - w[i]) * (k + 1) / parts[i];
            for (int g = 0; g < 8; ++g) {
                const double x = 0.5 * (l + r) + 0.5 * (r - l) * gl_x[g];
                const cx_dl S = self_energy.at(x);
                const double f = beta * x > 0 ? std::exp(-beta * x) / (1 + std::exp(-beta * x))
                                              : 1 / (1 + std::exp(beta * x));
                const BandOccupation::Node node{x, 0.5 * (r - l) * gl_w[g], f, mu - S.real(), eta - S.imag()};
                if (!tree) {
                    N.nodes_.push_back(node);
                    continue;
                }
                y.push_back(node.x + node.shift);
                q.push_back(node.q);
                c.push_back(node.weight * node.nF);
            }
        }
    }
    if (tree) N.tree_ = std::make_shared<const LorentzianSum>(std::move(y), std::move(q), std::move(c));
    // Below the table, Sigma held at its first value and nF = 1; above it
    // the occupation is below e^-40.
    N.a_ = a;
    N.shift_a_ = mu - Sa.real();
    N.qa_ = qa;
    N.spacing_ = std::max(std::min(qmin, 1 / beta) / 20, 100 * finest);
    return N;
}

Occupation tabulate(const BandOccupation& N, const Report& progress)
{
    return Occupation([&](double eps) { return N(eps); }, N.table_spacing(), progress, N.top());
}

std::optional<Occupation> run_occupation(const Parameters& p, const Sigma& self_energy,
                                         std::string& why, const Report& progress)
{
    const std::optional<BandOccupation> N = band_occupation(p, self_energy, why);
    if (!N) return std::nullopt;
    return tabulate(*N, progress);
}

namespace {

// The sum over the rows x and y >= x of kz plane z of m_x m_y f N(|d|),
// eight points at a time in vectors V; lane l takes the points y = x + 8 k + l.
template <Component C, class V>
OPTCOND_BODY double plane_body(const HalfAxis& ax, int z, const Occupation& N)
{
    constexpr int W = sizeof(V) / sizeof(double), n = 8 / W;
    const double z2 = ax.z2[z], zf = ax.zf[z], h = N.spacing();
    const double* v = N.nodes();
    const long last = N.last_cell();
    V acc[n] = {};
    for (int x = 0; x < ax.R; ++x) {
        const double s4x = ax.s4[x], c2x = ax.c2[x], mx = ax.mult[x];
        for (int y = x; y < ax.R; y += 8)
            for (int g = 0; g < n; ++g) {
                V s4y, c2y, w2y;
                simd::load(s4y, &ax.s4[y + W * g]);
                simd::load(c2y, &ax.c2[y + W * g]);
                simd::load(w2y, &ax.w2[y + W * g]);
                const V dxy2 = s4x + s4y;
                V cc;
                Lattice::minus_dz(cc, c2x + c2y, z2);
                V f;
                Lattice::f_weight<C>(f, dxy2, c2x + c2y, zf, cc);
                V eps;
                for (int l = 0; l < W; ++l) eps[l] = __builtin_sqrt(dxy2[l] + cc[l] * cc[l]);
                const V r = eps / h;
                V t, v0, v1, v2, v3;
                for (int l = 0; l < W; ++l) {
                    const long c = std::clamp(static_cast<long>(r[l]), 0L, last);
                    t[l] = r[l] - static_cast<double>(c);
                    v0[l] = v[c];
                    v1[l] = v[c + 1];
                    v2[l] = v[c + 2];
                    v3[l] = v[c + 3];
                }
                // The cubic Lagrange interpolant of Occupation::operator().
                V Nv;
                lagrange::interpolate(Nv, lagrange::cubic, {v0, v1, v2, v3}, t);
                V w = mx * w2y;
                if (y == x && g == 0) w[0] *= 0.5;  // y = x counts once, not twice
                acc[g] += w * f * Nv;
            }
    }
    return simd::fold(acc);
}

using PlaneSum = double (*)(const HalfAxis&, int, const Occupation&);

OPTCOND_VERSIONS(double, zz_plane, (const HalfAxis& ax, int z, const Occupation& N),
                 plane_body<Component::zz, V>(ax, z, N))
OPTCOND_VERSIONS(double, xx_plane, (const HalfAxis& ax, int z, const Occupation& N),
                 plane_body<Component::xx, V>(ax, z, N))

}  // namespace

double grid_right_side(Component c, int Nk, const Occupation& N, const Report& progress,
                       const Lattice& lattice)
{
    const HalfAxis ax(Nk, lattice);
    const PlaneSum plane_sum = c == Component::zz ? OPTCOND_PICK(zz_plane) : OPTCOND_PICK(xx_plane);
    const int count = distinct_planes(Nk, lattice);
    d_vector planes(count, 0.0);
    std::atomic<int> done{0};
#pragma omp parallel for schedule(dynamic, 1)
    for (int z = 0; z < count; ++z) {
        planes[z] = ax.plane[z] * plane_sum(ax, z, N);
        const int now = ++done;
        if (progress && omp_get_thread_num() == 0) progress(static_cast<double>(now) / count);
    }
    if (progress) progress(1.0);
    double total = 0;
    for (double x : planes) total += x;
    const double n = Nk;
    return pi / 2 * total / (n * n * n);
}

namespace {

// int_a^inf dw / (w (w - Omega)^2), 0 <= Omega < a.
double tail_kernel(double a, double Omega)
{
    if (Omega < 1e-6 * a) return 1 / (2 * a * a);
    return std::log1p(-Omega / a) / (Omega * Omega) + 1 / (Omega * (a - Omega));
}

}  // namespace

std::optional<LeftSide> left_side(const d_vector& w, const d_vector& sigma, double top,
                                  bool equal_spacing)
{
    d_vector x, y;
    for (std::size_t i = 0; i < w.size(); ++i)
        if (w[i] >= 0) {
            x.push_back(w[i]);
            y.push_back(sigma[i]);
        }
    if (x.size() < 3) return std::nullopt;
    LeftSide L;
    L.integral = equal_spacing ? simps(y, x) : unequal_simpson(x, y);
    L.from = x.front();
    L.to = x.back();
    L.points = static_cast<int>(x.size());
    if (!(L.to >= top + 0.5)) return L;
    // The band's transitions (the trapezoid on the run's points in (0, top]).
    d_vector O, J;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] > 0 && x[i] <= top) {
            O.push_back(x[i]);
            J.push_back(x[i] * y[i]);
        }
    const auto band = [&](const std::function<double(double)>& kernel) {
        double s = 0;
        for (std::size_t i = 0; i + 1 < O.size(); ++i)
            s += 0.5 * (O[i + 1] - O[i]) * (J[i] * kernel(O[i]) + J[i + 1] * kernel(O[i + 1]));
        return s;
    };
    const double start = 0.5 * (top + L.to);
    std::vector<std::size_t> fit;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] >= start) fit.push_back(i);
    if (fit.size() < 4 || O.size() < 2) return L;
    // The tail by the fit of `terms` terms, and the fit's rms relative residual.
    double residual = 0;
    const auto fitted_tail = [&](int terms) {
        arma::mat M(fit.size(), terms);
        arma::vec b(fit.size());
        for (std::size_t r = 0; r < fit.size(); ++r) {
            const double v = x[fit[r]];
            M(r, 0) = band([&](double o) { return 1 / ((v - o) * (v - o)); }) / v;
            M(r, 1) = 1 / (v * v * v);
            if (terms > 2) M(r, 2) = 1 / (v * v * v * v);
            b(r) = y[fit[r]];
        }
        arma::vec c;
        if (!arma::solve(c, M, b)) return std::nan("");
        residual = std::sqrt(arma::mean(arma::square((M * c - b) / b)));
        const double a = L.to;
        double t = c(0) * band([&](double o) { return tail_kernel(a, o); }) + c(1) / (2 * a * a);
        if (terms > 2) t += c(2) / (3 * a * a * a);
        return t;
    };
    const double two = fitted_tail(2), residual_two = residual;
    const double three = fitted_tail(3), residual_three = residual;
    if (!std::isfinite(two)) return L;
    // A spectrum the third term describes a hundred times better is not a
    // broadened band's tail (a model spectrum): it takes that fit.
    L.tail = std::isfinite(three) && residual_three * 100 < residual_two ? three : two;
    L.tail_uncertainty = std::isfinite(three) ? std::abs(three - two) : std::abs(two);
    L.tail_points = static_cast<int>(fit.size());
    return L;
}

double lattice_right_side(const LatticeDensities& lattice, const Occupation& N)
{
    return pi / 2 * lattice.f_average([&](double eps) { return N(eps); });
}

double continuum_right_side(const Parameters& p, const Sigma& self_energy, const SumRuleDensities& f,
                            const std::function<double(double)>& N)
{
    if (!f.fine) throw std::logic_error("the f-sum rule's right side: no f density");
    // N varies fastest at the Fermi level, eps = |mu - Re Sigma(0)|, over
    // min(q, 1/beta): the panels are graded towards it.
    const cx_dl S0 = p.Interaction ? self_energy.at(0) : 0;
    const double q = std::min(p.eta - S0.imag(), 1 / p.beta);
    const double mu = p.mu - S0.real();
    const ContinuumDensities& rho = *f.fine;
    const std::vector<double> edges = continuum::panel_edges({mu, q, mu, q}, rho.breakpoints(), 1, rho.switch_over(),
                                                             rho.cell_width(), rho.log_points());
    double sum = 0;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const double mid = 0.5 * (edges[i] + edges[i + 1]), half = 0.5 * (edges[i + 1] - edges[i]);
        for (int k = 0; k < 8; ++k) {
            const double eps = mid + half * gl_x[k];
            double ra, rb;
            rho.at(eps, ra, rb);
            sum += half * gl_w[k] * rb * N(eps);
        }
    }
    // The density's cells are already the extrapolation of two meshes in
    // Nt^-2, which takes out the tetrahedra's error.
    return pi / 2 * sum;
}

SumRuleDensities sum_rule_densities(const boost::mpi::communicator& world, int Nt, Component c,
                                    const Lattice& lattice, const Report& progress)
{
    SumRuleDensities f;
    f.fine = build_sum_rule_density(world, Nt, c, progress, lattice);
    return f;
}

nlohmann::ordered_json right_side_record(const Parameters& p, const Sigma& self_energy,
                                         const std::function<RightSide(const BandOccupation& N)>& average)
{
    nlohmann::ordered_json j;
    j["component"] = p.Component;
    j["meaning"] = "int_0^inf Re sigma(w) dw = (pi/2) <Tr[n(k) d^2H/dk^2]>, n the occupation of the "
                   "broadened spectral function at the run's beta and mu";
    j["interband_top"] = 2 * p.lattice().d_max();
    std::string why;
    const std::optional<BandOccupation> N = band_occupation(p, self_energy, why);
    if (!N) {
        j["right_side"] = nullptr;
        j["right_side_note"] = why;
        return j;
    }
    const RightSide r = average(*N);
    j["right_side"] = r.value;
    j["right_side_of"] = r.of;
    return j;
}

void add_left_side(nlohmann::ordered_json& f_sum, const nlohmann::ordered_json& results,
                   bool equal_spacing)
{
    d_vector w, sigma;
    for (const auto& r : results) {
        w.push_back(r["w"].get<double>());
        sigma.push_back(r["sigma"].get<double>());
    }
    // The top of the interband range, 2 |d|max, as right_side_record set it.
    const double top = f_sum.contains("interband_top") && f_sum["interband_top"].is_number()
                           ? f_sum["interband_top"].get<double>()
                           : 2 * Lattice::weyl().d_max();
    const std::optional<LeftSide> L = left_side(w, sigma, top, equal_spacing);
    if (!L) {
        f_sum["left_side"] = nullptr;
        f_sum["left_side_note"] = "the frequencies hold fewer than 3 points w >= 0";
        return;
    }
    f_sum["left_side"] = L->integral;
    f_sum["left_side_covers"] = {L->from, L->to};
    std::string note = "Simpson's rule over the run's " + std::to_string(L->points) + " frequencies in [" +
                       optcond::shown(L->from, 4) + ", " + optcond::shown(L->to, 4) + "]";
    if (L->from > 0) note += "; [0, " + optcond::shown(L->from, 4) + "] is missing";
    if (L->tail) {
        f_sum["tail_estimate"] = *L->tail;
        f_sum["tail_uncertainty"] = L->tail_uncertainty;
        note += "; the tail beyond " + optcond::shown(L->to, 4) +
                " from the Lorentzian tails of the run's own band spectrum, (1/w) int_0^" +
                optcond::shown(top, 4) + " Omega sigma(Omega)/(w - Omega)^2 dOmega plus an intraband 1/w^3, "
                "their amplitudes fitted to its last " + std::to_string(L->tail_points) +
                " points; its uncertainty the change when a 1/w^4 joins the fit";
    } else {
        f_sum["tail_estimate"] = nullptr;
        note += "; the spectrum beyond " + optcond::shown(L->to, 4) + " is missing (a grid past w = " +
                optcond::shown(top + 0.5, 4) + " gets a tail estimate)";
    }
    f_sum["left_side_note"] = note;
    // The clean limit's Drude peak D delta(w) is not in the spectrum: its
    // half on w > 0 is added.
    const double delta = f_sum.contains("drude_half") ? f_sum["drude_half"].get<double>() : 0.0;
    if (f_sum.contains("right_side") && f_sum["right_side"].is_number()) {
        const double right = f_sum["right_side"].get<double>();
        f_sum["left_over_right"] = (L->integral + L->tail.value_or(0) + delta) / right;
        if (L->tail) f_sum["left_over_right_tail_uncertainty"] = L->tail_uncertainty / std::abs(right);
    }
}

}  // namespace sum_rule
