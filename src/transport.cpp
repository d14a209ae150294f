#include "transport.h"

#include <cmath>
#include <functional>
#include <iomanip>
#include <sstream>

#include "Sigma_check.h"
#include "channels.h"
#include "fermi.h"
#include "quadrature.h"

namespace transport {

namespace {

// The energies the w = 0 integral looks up: the adaptive interval whatever
// the run's own quadrature.
// The reach R of the interval [-R/beta, R/beta] beyond which the e^2
// weight's thermal tail, some (1 + R^2) exp(-R), is below 1e-4 tol: the
// reach of sigma's integral, ln(1e4/tol), and ln(1 + R^2) more.
double reach(const Parameters& p)
{
    const double base = thermal::reach(p.tol);
    double R = base;
    for (int i = 0; i < 4; ++i) R = base + std::log(1 + R * R);
    return R;
}

quadrature::Interval range(const Parameters& p)
{
    const double X = reach(p) / p.beta;
    return {-X, X};
}

// How far beyond the interval, in beta e, the tails are sampled: a thermal
// weight 1e-6 below the interval's ends.
constexpr double tail_reach = 13.815510557964274;  // ln(1e6)

// int_a^b dx x^n exp(-x), 0 < a < b, n = 0, 1, 2: a bound on the thermal
// weight's int_a^b dx x^n / (4 cosh^2(x/2)), to a relative 2 exp(-a).
double tail_weight(int n, double a, double b)
{
    const auto F = [n](double x) {
        const double P = n == 0 ? 1 : n == 1 ? x + 1 : x * x + 2 * x + 2;
        return std::exp(-x) * P;
    };
    return F(a) - (std::isfinite(b) ? F(b) : 0);
}

// A bound on what the interval leaves out of each L_n, added to its error.
// The integral's own tail term takes T at the interval's ends, but T may
// grow past them: a level of a coarse grid, or a narrow peak, just outside
// carries the e^2 weight's tail far above that term (seen: 3.6 times the
// stated error of L_2, Nk 8, eta 0.03). So T is sampled beyond both ends at
// spacing q/2, q the smallest broadening there (a peak of width q is then
// seen at half its height at least), out to tail_reach more, and each
// stretch counts twice its weight times the larger T at its two ends;
// beyond the last sample, twice the rest of the weight times T there.
// An interacting run whose table does not cover the sampled energies with a
// positive broadening keeps the integral's own term. Collective; returns
// the energies sampled.
std::size_t add_tail_bound(const boost::mpi::communicator& world, const WindowSums& sums,
                           const Parameters& p, double beta, const Sigma& self_energy, Coefficients& c)
{
    const double R = reach(p), X = R / beta, far = (R + tail_reach) / beta;
    double q = p.eta;
    if (p.Interaction) {
        if (!check_self_energy_table(self_energy, {-far, far}).empty()) return 0;
        q = quadrature::range_broadening(p.eta, self_energy, {-far, far}).q;
    }
    if (!(q > 0)) return 0;
    const double h = 0.5 * q;
    const std::size_t n = static_cast<std::size_t>(std::ceil((far - X) / h)) + 1;
    // Ascending: the left tail from -far to -X, then the right from X to far.
    d_vector energies(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const double e = i + 1 == n ? far : X + static_cast<double>(i) * h;
        energies[n - 1 - i] = -e;
        energies[n + i] = e;
    }
    const ChannelValues T = sums(energies, 0, [](std::size_t) {});
    if (world.rank() != 0) return energies.size();
    // The samples outward from each end: T at X + i h on side s.
    const double* t = T.of(channel::sigma);
    const auto at = [&](std::size_t side, std::size_t i) {
        return std::abs(side == 0 ? t[n - 1 - i] : t[n + i]);
    };
    for (int k = 0; k < 3; ++k) {
        double bound = 0;
        for (std::size_t side = 0; side < 2; ++side) {
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const double a = energies[n + i] * beta, b = energies[n + i + 1] * beta;
                bound += 2 * tail_weight(k, a, b) * std::max(at(side, i), at(side, i + 1));
            }
            bound += 2 * tail_weight(k, far * beta, HUGE_VAL) * at(side, n - 1);
        }
        c.error[k] += bound / std::pow(beta, k);
    }
    return energies.size();
}

bool physical(const Parameters& p) { return p.energy_unit > 0; }

// T in kelvin, sigma in S/cm and kappa in W/(m K) of the model's values, NaN
// where the keys they need are unset.
double kelvin(const Parameters& p)
{
    return p.energy_unit > 0 ? p.energy_unit / (p.beta * kB_over_e) : NAN;
}
double watts_per_m_kelvin(const Parameters& p, double kappa)
{
    return p.lattice_constant > 0 && p.energy_unit > 0
               ? kappa * kB * p.energy_unit * eV / (hbar * p.lattice_constant * 1e-10) * p.spin_factor
               : NAN;
}

nlohmann::ordered_json number(double x)
{
    return std::isfinite(x) ? nlohmann::ordered_json(x) : nlohmann::ordered_json(nullptr);
}

}  // namespace

double siemens_per_cm(const Parameters& p, double sigma)
{
    // a in cm: 1 Angstrom = 1e-8 cm.
    return p.lattice_constant > 0 ? sigma * e2_over_hbar / (p.lattice_constant * 1e-8) * p.spin_factor
                                  : NAN;
}

double dielectric_scale(const Parameters& p)
{
    // e^2 / (eps0 a E) with e^2 = (e^2/hbar) hbar, a in m, E in J: the
    // Gaussian 4 pi e^2/(a E) and the SI sigma/(eps0 w) alike.
    return p.lattice_constant > 0 && p.energy_unit > 0
               ? e2_over_hbar * hbar / (eps0 * p.lattice_constant * 1e-10 * p.energy_unit * eV) *
                     p.spin_factor
               : NAN;
}

Values derive(const Coefficients& c, double beta)
{
    const double L0 = c.L[0], L1 = c.L[1], L2 = c.L[2];
    const double e0 = c.error[0], e1 = c.error[1], e2 = c.error[2];
    const double r1 = L1 / L0;
    Values v;
    v.sigma_dc = L0;
    v.seebeck = -beta * r1;
    v.thermal_conductivity = beta * (L2 - L1 * r1);
    v.lorenz_ratio = beta * beta * (L2 / L0 - r1 * r1);
    v.sigma_dc_error = e0;
    v.seebeck_error = beta * (e1 + std::abs(r1) * e0) / L0;
    v.thermal_conductivity_error = beta * (e2 + 2 * std::abs(r1) * e1 + r1 * r1 * e0);
    v.lorenz_ratio_error =
        beta * beta * (e2 + std::abs(L2 / L0) * e0 + 2 * std::abs(r1) * e1 + 2 * r1 * r1 * e0) / L0;
    return v;
}

std::string check(const Parameters& p, const Sigma& self_energy)
{
    if (!p.Transport || !p.Interaction) return "";
    const quadrature::Interval r = range(p);
    const std::string problem = check_self_energy_table(self_energy, {r.lo, r.hi});
    return problem.empty() ? "" : "Transport T: " + problem + " (the w = 0 integral of the kinetic coefficients)";
}

Coefficients compute(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
                     const Sigma& self_energy, const model& m)
{
    const double beta = m.beta;
    const WindowSums sums = road.window_sums(world, m, self_energy, Channels());
    // T(e, 0) weighted by 1 + (beta e)^2 steers the refinement: it bounds T,
    // |beta e| T and (beta e)^2 T at every energy, so that the panels it
    // resolves resolve all three coefficients' integrands.
    const Channels carried({channel::sigma, channel::transport_L0, channel::transport_L1,
                            channel::transport_L2});
    const WindowSums weighted = [&](const d_vector& energies, double w, const std::function<void(std::size_t)>& step) {
        const ChannelValues T = sums(energies, w, step);
        if (world.rank() != 0) return T;
        const std::size_t N = energies.size();
        ChannelValues out(carried, N);
        const double* t = T.of(channel::sigma);
        for (std::size_t i = 0; i < N; ++i) {
            const double e = energies[i], x = beta * e;
            out.of(std::size_t{0})[i] = t[i] * (1 + x * x);
            out.of(1)[i] = t[i];
            out.of(2)[i] = e * t[i];
            out.of(3)[i] = e * e * t[i];
        }
        return out;
    };
    quadrature::Problem problem = quadrature::adaptive_problem(p, self_energy, 0, road.widest_first_panel());
    if (p.Interaction) problem.q = quadrature::range_broadening(p.eta, self_energy, range(p)).q;
    problem.reach = reach(p);
    const quadrature::Report quiet = [](double) {};
    const quadrature::Integral r = quadrature::adaptive_integral(world, weighted, problem, quiet);
    // The road's own error of T (the continuum road's densities) carried
    // through the integral's rule: L_0's with the rule's weights g, as
    // sigma(0)'s; L_1's and L_2's through the steering weights g (1 + (beta
    // e)^2), shared out as the quadrature's error is.
    const double densities0 = road.densities_error(world, m, self_energy, 0, r);
    quadrature::Integral steered = r;
    if (world.rank() == 0)
        for (std::size_t i = 0; i < steered.rule_energies.size(); ++i) {
            const double x = beta * steered.rule_energies[i];
            steered.rule_weights[i] *= 1 + x * x;
        }
    const double densities = road.densities_error(world, m, self_energy, 0, steered);
    Coefficients c;
    if (world.rank() != 0) {
        add_tail_bound(world, sums, p, beta, self_energy, c);
        return c;
    }
    c.points = r.points;
    c.reached = r.reached;
    // The steering integral's error (the quadrature's and the densities')
    // bounds each coefficient's in its own scale: L_n's integrand is at most
    // beta^-n times the steering one. Every energy point also carries the
    // road's own relative error.
    const double extra = road.extra_relative_error();
    double scale = 1;
    for (int n = 0; n < 3; ++n) {
        c.L[n] = r.channels.at(static_cast<std::size_t>(n) + 1);
        c.error[n] = (r.error + (n == 0 ? densities0 : densities)) * scale + extra * std::abs(c.L[n]);
        scale /= beta;
    }
    c.points += add_tail_bound(world, sums, p, beta, self_energy, c);
    return c;
}

nlohmann::ordered_json section(const Parameters& p, const Coefficients& c)
{
    const Values v = derive(c, p.beta);
    nlohmann::ordered_json s;
    s["beta"] = p.beta;
    s["mu"] = p.mu;
    s["L0"] = c.L[0];
    s["L1"] = c.L[1];
    s["L2"] = c.L[2];
    s["L0_error"] = c.error[0];
    s["L1_error"] = c.error[1];
    s["L2_error"] = c.error[2];
    s["sigma_dc"] = v.sigma_dc;
    s["seebeck"] = number(v.seebeck);
    s["lorenz_ratio"] = number(v.lorenz_ratio);
    s["thermal_conductivity"] = number(v.thermal_conductivity);
    s["sigma_dc_error"] = v.sigma_dc_error;
    s["seebeck_error"] = number(v.seebeck_error);
    s["lorenz_ratio_error"] = number(v.lorenz_ratio_error);
    s["thermal_conductivity_error"] = number(v.thermal_conductivity_error);
    s["energy_points"] = c.points;
    s["reached_tolerance"] = c.reached;
    s["units"] = {{"sigma_dc", "e^2/(hbar a)"},
                  {"seebeck", "k_B/e"},
                  {"lorenz_ratio", "(k_B/e)^2"},
                  {"thermal_conductivity", "k_B E/(hbar a), E the model's energy unit"},
                  {"L_n", "e^2/(hbar a) E^n"}};
    nlohmann::ordered_json phys;
    phys["seebeck_uV_per_K"] = number(v.seebeck * kB_over_e * 1e6);
    phys["seebeck_error_uV_per_K"] = number(v.seebeck_error * kB_over_e * 1e6);
    phys["lorenz_number_W_Ohm_per_K2"] = number(v.lorenz_ratio * kB_over_e * kB_over_e);
    if (physical(p)) phys["temperature_K"] = kelvin(p);
    if (p.lattice_constant > 0) {
        phys["sigma_dc_S_per_cm"] = number(siemens_per_cm(p, v.sigma_dc));
        phys["sigma_dc_error_S_per_cm"] = number(siemens_per_cm(p, v.sigma_dc_error));
    }
    if (p.lattice_constant > 0 && physical(p)) {
        phys["thermal_conductivity_W_per_m_K"] = number(watts_per_m_kelvin(p, v.thermal_conductivity));
        phys["thermal_conductivity_error_W_per_m_K"] =
            number(watts_per_m_kelvin(p, v.thermal_conductivity_error));
    }
    phys["spin_factor"] = p.spin_factor;
    s["physical"] = phys;
    return s;
}

std::string table_header(const Parameters& p)
{
    std::string h = "# beta  mu  L0[e^2/(hbar a)]  L1[e^2/(hbar a) E]  L2[e^2/(hbar a) E^2]"
                    "  sigma_dc[e^2/(hbar a)]  seebeck[k_B/e]  lorenz_ratio[(k_B/e)^2]"
                    "  thermal_conductivity[k_B E/(hbar a)]  seebeck[uV/K]";
    if (physical(p)) h += "  T[K]";
    if (p.lattice_constant > 0) h += "  sigma_dc[S/cm]";
    if (p.lattice_constant > 0 && physical(p)) h += "  thermal_conductivity[W/(m K)]";
    return h;
}

std::string table_line(const Parameters& p, const Coefficients& c)
{
    const Values v = derive(c, p.beta);
    std::ostringstream s;
    s << std::setprecision(12) << p.beta << "  " << p.mu;
    for (const double x : {c.L[0], c.L[1], c.L[2], v.sigma_dc, v.seebeck, v.lorenz_ratio,
                           v.thermal_conductivity, v.seebeck * kB_over_e * 1e6})
        s << "  " << x;
    if (physical(p)) s << "  " << kelvin(p);
    if (p.lattice_constant > 0) s << "  " << siemens_per_cm(p, v.sigma_dc);
    if (p.lattice_constant > 0 && physical(p)) s << "  " << watts_per_m_kelvin(p, v.thermal_conductivity);
    return s.str();
}

std::string scan_table_header(const Parameters& p)
{
    return "# point  " + table_header(p).substr(2);
}

Coefficients from_section(const nlohmann::ordered_json& section)
{
    Coefficients c;
    const char* L[] = {"L0", "L1", "L2"};
    const char* E[] = {"L0_error", "L1_error", "L2_error"};
    for (int n = 0; n < 3; ++n) {
        c.L[n] = section.at(L[n]).get<double>();
        c.error[n] = section.at(E[n]).get<double>();
    }
    c.points = section.at("energy_points").get<std::size_t>();
    c.reached = section.at("reached_tolerance").get<bool>();
    return c;
}

}  // namespace transport
