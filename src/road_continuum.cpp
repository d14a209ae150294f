#include "road_continuum.h"

#include <algorithm>
#include <boost/mpi/collectives/broadcast.hpp>
#include <boost/serialization/vector.hpp>
#include <cmath>
#include <limits>

#include "continuum.h"
#include "density_cache.h"
#include "quote.h"
#include "sum_rule.h"
#include "warnings.h"

namespace {

// A mesh set by the key Nt whose densities are predicted off by more than
// this is warned about (sigma comes out about ten times closer: Nt = 256
// predicts 9.3e-3 and puts sigma off by 7.2e-4 at w = 3..8, beta 20, eta 0.01).
constexpr double continuum_warning_error = 1e-2;

// Its mesh while it builds and its densities, sized by Nt.
RoadKeys::Memory mesh_memory(const Parameters& p)
{
    const int Nt = p.Nt > 0 ? p.Nt : default_continuum_mesh();
    return {"Nt", std::to_string(Nt), continuum_density_memory_bytes(Nt)};
}

// The densities' error bound as a density the eps-integral takes: the
// cell's |d rho_a|, and |d rho_b| signed as rho_b's factor 4 p_e p_w in the
// trace (continuum.h), so that every term adds in magnitude (F_a > 0):
// trace() of it bounds |T(rho + d rho) - T(rho)| for any d rho within it.
struct DensityErrorBound {
    const ContinuumDensities& rho;
    double sign_b;
    void at(double eps, double& ra, double& rb) const
    {
        // The mesh part's error is the signed difference's, where there is one.
        if (rho.by_difference(eps)) {
            ra = rb = 0;
            return;
        }
        rho.error_at(eps, ra, rb);
        rb *= sign_b;
    }
    const std::vector<double>& breakpoints() const { return rho.breakpoints(); }
    const std::vector<double>& log_points() const { return rho.log_points(); }
    double switch_over() const { return rho.switch_over(); }
    double cell_width() const { return rho.cell_width(); }
    // With the mesh part's error by the difference, only the exact part.
    std::pair<double, double> support() const
    {
        return {0.0, rho.difference() ? rho.switch_over() : std::numeric_limits<double>::infinity()};
    }
};

// The extrapolation's remainder ~ Nt^-p, p >= 3, is at most 2.4 times the
// difference of the two extrapolations; measured at Nt 16, and beside a line
// energy at small eta, the error was up to 5 times the difference with its
// sign. The average's magnitude is the larger by itself.
constexpr double signed_safety = 10, averaged_safety = 3;
// The average takes in at least this many cells on each side: finer, the
// cells' noise would add up.
constexpr double averaged_floor = 10;

// The cells on each side of a line energy whose fits take its logarithms.
double line_reach(const ContinuumDensities& rho)
{
    return ContinuumDensities::log_window * rho.cell_width();
}


}  // namespace

const RoadKeys ContinuumRoad::keys = {
    /* method */ "continuum", /* value */ 2, /* momentum_grid */ false, /* own_key */ "Nt",
    /* adaptive_default */ true, /* clean_limit */ true, /* graded_peaks */ true,
    /* memory */ mesh_memory, /* make */ make_road_of<ContinuumRoad>};

std::string ContinuumRoad::check_plan(const boost::mpi::communicator&, const Sigma&)
{
    if (p_.lattice() == Lattice::weyl()) return "";
    return "param.dat: keys \"mass\" and \"tz\" have values " + optcond::shown(p_.mass) + " and " +
           optcond::shown(p_.tz) + "; Method continuum" + (p_.clean_limit() ? " (and its clean limit at eta 0)" : "") +
           " computes only the Weyl model, mass 0 and tz 1, so far: use Method direct or density "
           "for this model" +
           (p_.clean_limit() ? std::string(", which have no clean limit: give eta > 0") : std::string());
}

ContinuumMesh continuum_mesh(const Parameters& p, const d_vector& freqs)
{
    // Where the run's spectral peaks can sit: |p| = |e + mu| and |e + w +
    // mu| over its energies, with ten widths to spare. A self-energy shifts
    // and widens them by its own amounts: no bound is taken there.
    const double thermal = p.adaptive() ? 40 / p.beta : p.cut / p.beta;
    double reach = 0;
    for (const double w : freqs) reach = std::max(reach, std::abs(p.mu) + std::abs(w) + thermal + 10 * p.eta);
    const bool low_energy = !p.Interaction && reach <= low_energy_reach;
    return {p.Nt > 0 ? p.Nt : low_energy ? low_energy_continuum_mesh() : default_continuum_mesh(), low_energy};
}

void ContinuumRoad::build(const boost::mpi::communicator& world, const Sigma& self_energy,
                          const d_vector& freqs, RunRecord& record, Progress& progress)
{
    const Parameters& p = p_;
    const auto [Nt, low_energy] = continuum_mesh(p, freqs);
    f_sum_ = SumRuleDensities{};
    nlohmann::ordered_json cache;
    rho_ = density_cache::densities(
        world, Nt, p.component(), p.lattice(), p.Cache,
        [&](double x) { progress.prepare("building the densities", x); }, f_sum_, cache);
    const ContinuumDensities& rho = *rho_;
    smoothed_.clear();
    line_sides_.clear();
    if (rho.difference())
        for (const double e0 : rho.log_points()) {
            line_sides_.push_back(rho.difference()->restricted(e0 - line_reach(rho), e0));
            line_sides_.push_back(rho.difference()->restricted(e0, e0 + line_reach(rho)));
        }
    progress.update(0);
    if (p.has("Nt") && !low_energy && rho.predicted_error() > continuum_warning_error)
        warn("param.dat: key \"Nt\" has value " + std::to_string(p.Nt) +
             ": the densities' predicted relative error is " + optcond::shown(rho.predicted_error(), 2) +
             ", which can put sigma off by ~" + optcond::shown(0.1 * rho.predicted_error(), 1) +
             " above |d| = " + optcond::shown(rho.switch_over(), 2) + "; use Nt >= " +
             std::to_string(default_continuum_mesh()) + " (the default)");
    nlohmann::ordered_json info = {{"densities", rho.describe()}};
    info["densities_error_meaning"] =
        "predicted_error (and its _exact and _mesh parts) is the largest relative error bound of the "
        "densities over their cells, a property of the mesh, not a bound on sigma; each result's "
        "error_parts.densities is that bound carried through its eps- and energy integrals";
    if (!p.clean_limit())
        info["error_parts_meaning"] =
            "per result, error_estimate = energy_integral (the quadrature's estimate with the "
            "eps-integral's share) + densities (on the mesh part the difference of the densities' "
            "extrapolation against the check mesh and against the third mesh, carried through the "
            "eps-integral and the frequency's energy integral with its sign, 10 times, or averaged "
            "over the narrowest spectral peak before its magnitude is taken, 3 times, the larger; "
            "without a third mesh the mesh against its check mesh; on the exact part the bound "
            "against fewer angles, term by term in magnitude; the energy integral on the Gauss "
            "nodes of its final panels, or every other point of the window grid)";
    info["mesh_choice"] = p.Nt > 0 ? "key Nt"
                          : low_energy
                              ? "low energy: every spectral peak of the run lies below |d| = " +
                                    optcond::shown(low_energy_reach, 2) +
                                    ", in the exact part; the mesh enters only through the tails"
                              : "default";
    if (p.clean_limit()) {
        drude_weight_ = continuum::drude_weight(rho, p.beta, p.mu);
        info["drude_weight"] = drude_weight_;
        info["drude_weight_meaning"] =
            "coefficient D of delta(w) in Re sigma; the intraband part integrates to D/2 over w > 0";
        if (!rho.log_points().empty()) {
            double a_lo, b_lo, a_hi, b_hi;
            rho.log_coefficients(0, -1, a_lo, b_lo);
            rho.log_coefficients(0, 1, a_hi, b_hi);
            if (std::abs(a_lo) + std::abs(b_lo) + std::abs(a_hi) + std::abs(b_hi) > 1e-12)
                info["clean_limit_at_lines"] =
                    "at w = " + optcond::shown(2 * rho.log_points()[0], 3) +
                    " the interband delta function lands on the lines of |d| = w/2 = " +
                    optcond::shown(rho.log_points()[0], 3) +
                    ", where the densities diverge logarithmically: Re sigma diverges like ln|w - " +
                    optcond::shown(2 * rho.log_points()[0], 3) +
                    "| there, and the value at that frequency itself is the densities' finite part "
                    "(their logarithms left out). The Drude weight, a thermal average, is finite "
                    "and right with mu on it. Accuracy at the default mesh: within 0.01 of w = " +
                    optcond::shown(2 * rho.log_points()[0], 3) +
                    " about 6e-4 of the infinite lattice's value for xx and 1e-4 for zz (the cells "
                    "touching the line energy), 3e-5 or better from 0.1 away";
        }
    } else {
        const model m{p.beta, p.mu, p.eta, p.Interaction, p.lattice()};
        // Per frequency, the error of T relative to T at three energies of its
        // window (its middle and its ends), weighted by T as sigma weights
        // them: where T is a tail, its relative error is large and matters little.
        double worst = 0;
        eps_errors_.clear();
        for (const double w : freqs) {
            double T_sum = 0, error_sum = 0;
            for (const double e : {-p.mu - 0.5 * w, 0.0, -w}) {
                const Resolvents z = point_resolvents(m, self_energy, e, w);
                const double T = continuum::trace(rho, z);
                if (T > 0) {
                    T_sum += T;
                    error_sum += continuum::trace_error(rho, z);
                }
            }
            const double relative = T_sum > 0 ? error_sum / T_sum : 0.0;
            eps_errors_[w] = relative;
            worst = std::max(worst, relative);
        }
        info["eps_integral_relative_error"] = worst;
        eps_relative_error_ = worst;
        info["eps_integral_panels"] = {{"points_per_panel", continuum::points_per_panel},
                                       {"coarse_step", continuum::coarse}};
    }
    info["densities_cache"] = std::move(cache);
    record.set("continuum", std::move(info));
}

double ContinuumRoad::extra_relative_error_at(double w) const
{
    const auto found = eps_errors_.find(w);
    return found != eps_errors_.end() ? found->second : eps_relative_error_;
}

std::size_t ContinuumRoad::plan_point(const std::vector<Parameters>& points,
                                      const std::vector<const Sigma*>&, const d_vector& freqs) const
{
    for (std::size_t i = 0; i < points.size(); ++i)
        if (!continuum_mesh(points[i], freqs).low_energy) return i;
    return 0;
}

double ContinuumRoad::densities_error(const boost::mpi::communicator& world, const model& m,
                                      const Sigma& self_energy, double w,
                                      const quadrature::Integral& r) const
{
    if (!rho_) return 0;
    d_vector energies = r.rule_energies;
    if (world.size() > 1) boost::mpi::broadcast(world, energies, 0);
    if (energies.empty()) return 0;
    const ContinuumDensities& rho = *rho_;
    const WindowSums bound_of = shared_energy_sums(world, [&](double e, double w) {
        const Resolvents z = point_resolvents(m, self_energy, e, w);
        return continuum::trace(DensityErrorBound{rho, z.pe * z.pw < 0 ? -1.0 : 1.0}, z);
    });
    const ChannelValues dT = bound_of(energies, w, [](std::size_t) {});
    // The mesh part's error, from the difference of the two extrapolations,
    // two ways; the larger stands. (1) With its sign, in which the cells'
    // noise cancels as it does in sigma; where the spectral peaks are
    // narrower than a line energy's fits, the line's two sides apart (their
    // errors differ in sign, and the sum would cross zero where the error
    // does not). (2) Averaged over the narrowest peak's width before its
    // magnitude is taken: the sign changes finer than the peaks cancel, the
    // coarser do not, so that no frequency sees a sum crossing zero.
    double narrowest = std::numeric_limits<double>::infinity();
    for (const double e : energies) {
        const Resolvents z = point_resolvents(m, self_energy, e, w);
        narrowest = std::min({narrowest, std::abs(z.qe), std::abs(z.qw)});
    }
    std::vector<const ContinuumDensities*> parts;
    if (rho.difference()) {
        parts.push_back(rho.difference());
        if (narrowest < line_reach(rho))
            for (const ContinuumDensities& side : line_sides_) parts.push_back(&side);
    }
    d_vector signed_sums(parts.size(), 0.0);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const ContinuumDensities& part = *parts[k];
        const WindowSums difference_of = shared_energy_sums(world, [&](double e, double w) {
            return continuum::trace(part, point_resolvents(m, self_energy, e, w));
        });
        const ChannelValues dS = difference_of(energies, w, [](std::size_t) {});
        if (world.rank() != 0) continue;
        const double* d = dS.of(channel::sigma);
        for (std::size_t i = 0; i < energies.size(); ++i) signed_sums[k] += r.rule_weights[i] * d[i];
    }
    double averaged = 0;
    if (rho.difference()) {
        const auto& smoothed = smoothed_difference(std::max(narrowest, averaged_floor * rho.cell_width()));
        const WindowSums mesh_of = shared_energy_sums(world, [&](double e, double w) {
            const Resolvents z = point_resolvents(m, self_energy, e, w);
            return continuum::trace(smoothed[z.pe * z.pw < 0 ? 1 : 0], z);
        });
        const ChannelValues dM = mesh_of(energies, w, [](std::size_t) {});
        if (world.rank() == 0) {
            const double* d = dM.of(channel::sigma);
            for (std::size_t i = 0; i < energies.size(); ++i) averaged += r.rule_weights[i] * std::abs(d[i]);
        }
    }
    if (world.rank() != 0) return 0;
    double sum = 0;
    const double* t = dT.of(channel::sigma);
    for (std::size_t i = 0; i < energies.size(); ++i) sum += r.rule_weights[i] * std::abs(t[i]);
    // The whole less its line sides, and each side.
    double with_sign = 0;
    if (!signed_sums.empty()) {
        double rest = signed_sums[0];
        for (std::size_t k = 1; k < signed_sums.size(); ++k) {
            rest -= signed_sums[k];
            with_sign += std::abs(signed_sums[k]);
        }
        with_sign += std::abs(rest);
    }
    return sum + std::max(signed_safety * with_sign, averaged_safety * averaged);
}

const std::array<ContinuumDensities, 2>& ContinuumRoad::smoothed_difference(double width) const
{
    auto found = smoothed_.find(width);
    if (found == smoothed_.end())
        found = smoothed_
                    .emplace(width, std::array<ContinuumDensities, 2>{rho_->difference()->smoothed_magnitude(width, 1),
                                                                      rho_->difference()->smoothed_magnitude(width, -1)})
                    .first;
    return found->second;
}

std::string ContinuumRoad::densities_warning(const d_vector& freqs, const d_vector& sigma,
                                            const d_vector& densities) const
{
    const std::size_t n = std::min({freqs.size(), sigma.size(), densities.size()});
    double largest = 0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(sigma[i]));
    std::size_t count = 0, worst = 0;
    double worst_relative = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double relative = densities[i] / std::max(std::abs(sigma[i]), 1e-3 * largest);
        if (!(relative > 1e-3)) continue;
        ++count;
        if (relative > worst_relative) {
            worst_relative = relative;
            worst = i;
        }
    }
    if (count == 0) return "";
    const int Nt = rho_ ? rho_->mesh() : continuum_mesh(p_, freqs).Nt;
    // Nt^-2, to the next even mesh.
    const double need = 2 * std::ceil(0.5 * Nt * std::sqrt(worst_relative / 1e-3));
    return "the continuum densities on the mesh Nt = " + std::to_string(Nt) + " can put sigma off by up to " +
           optcond::shown(100 * worst_relative, 2) + " % (the bound of the densities' error carried through "
           "the integrals) at " + std::to_string(count) + " of " + std::to_string(n) +
           " frequencies, the most at w = " + optcond::shown(freqs[worst], 6) + "; use Nt >= " +
           optcond::shown(need, 8);
}

WindowSums ContinuumRoad::window_sums(const boost::mpi::communicator& world, const model& m,
                                      const Sigma& self_energy, const Channels& channels) const
{
    if (!rho_) return {};
    return continuum_window_sums(world, *rho_, m, self_energy, channels);
}

nlohmann::ordered_json ContinuumRoad::f_sum_right_side(const boost::mpi::communicator& world,
                                                       const Sigma& self_energy, const d_vector& freqs,
                                                       Progress& progress) const
{
    // The f density built beside the densities, or, with none built, on the
    // mesh the run would have built.
    const int Nt = rho_ ? rho_->mesh() : continuum_mesh(p_, freqs).Nt;
    nlohmann::ordered_json rule = sum_rule::right_side_record(
        p_, self_energy,
        [&](const sum_rule::BandOccupation& N) {
            const SumRuleDensities own =
                f_sum_.fine ? SumRuleDensities{}
                            : sum_rule::sum_rule_densities(world, Nt, p_.component(), p_.lattice(), [&](double x) {
                                  progress.prepare("the f-sum rule's density", x);
                              });
            const double value =
                sum_rule::continuum_right_side(p_, self_energy, f_sum_.fine ? f_sum_ : own, N);
            return sum_rule::RightSide{value, "the infinite lattice, its f density on the mesh Nt = " +
                                                  std::to_string(Nt) +
                                                  " and on half its points, extrapolated in Nt^-2"};
        });
    if (p_.clean_limit() && rho_) rule["drude_half"] = 0.5 * drude_weight_;
    return rule;
}

quadrature::Integral ContinuumRoad::without_energy_integral(const model& m, double w,
                                                            const Channels& channels) const
{
    quadrature::Integral r;
    r.sigma = continuum::clean_interband(*rho_, m.beta, m.mu, w);
    r.error = NAN;
    r.points = 0;
    r.channels = ChannelIntegrals(channels);
    r.channels[channel::sigma] = r.sigma;
    if (channels.has(channel::sigma_intra)) r.channels[channel::sigma_intra] = 0.0;
    if (channels.has(channel::sigma_inter)) r.channels[channel::sigma_inter] = r.sigma;
    return r;
}

filling::Levels ContinuumRoad::band_levels(const boost::mpi::communicator& world, double s) const
{
    const int Nt = p_.Nt > 0 ? p_.Nt : default_continuum_mesh();
    return filling::continuum_levels(build_sum_rule_density(world, Nt, Component::zz, {}, p_.lattice()), s);
}
