// The continuum road: the densities of the infinite lattice (the zone's
// continuum, continuum_density.h) on a mesh chosen for the run, summed
// against by the eps-integral at every energy point (continuum.h). Free at
// eta 0 it is the clean limit, the eta -> 0 limit in closed form: the delta
// functions fix the energy, and no energy integral is left.
#pragma once

#include <array>

#include <map>

#include <optional>

#include "continuum_density.h"
#include "road.h"

// The mesh of the infinite lattice for the frequencies `freqs`: Nt, or the
// default, or the low-energy mesh when every spectral peak lies in the
// exact part.
struct ContinuumMesh {
    int Nt;
    bool low_energy;
};
ContinuumMesh continuum_mesh(const Parameters& p, const d_vector& freqs);

class ContinuumRoad : public Road {
public:
    using Road::Road;
    static const RoadKeys keys;
    std::optional<int> momentum_grid() const override { return std::nullopt; }
    // Its exact part follows the nodes of the Weyl model (mass 0, tz 1) and
    // its mesh covers that model's band: another lattice is refused.
    std::string check_plan(const boost::mpi::communicator& world, const Sigma& self_energy) override;
    // The densities on the run's mesh, built over every process, and the
    // record's "continuum": the mesh, the predicted errors of the densities
    // and of the eps-integral (sampled at the energies where each
    // frequency's integrand is sharpest), and, in the clean limit, the
    // Drude weight.
    void build(const boost::mpi::communicator& world, const Sigma& self_energy, const d_vector& freqs,
               RunRecord& record, Progress& progress) override;
    // The first point whose own run takes the default mesh, if any: every
    // point alone takes the low-energy mesh only when all of them do.
    std::size_t plan_point(const std::vector<Parameters>& points, const std::vector<const Sigma*>& tables,
                           const d_vector& freqs) const override;
    WindowSums window_sums(const boost::mpi::communicator& world, const model& m,
                           const Sigma& self_energy, const Channels& channels) const override;
    // Of the infinite lattice through its f density on the run's mesh; in
    // the clean limit with half the Drude weight, which its spectrum lacks.
    nlohmann::ordered_json f_sum_right_side(const boost::mpi::communicator& world,
                                            const Sigma& self_energy, const d_vector& freqs,
                                            Progress& progress) const override;
    // The densities' error bound (ContinuumDensities::error_at) carried
    // through the eps-integral term by term in magnitude, then through the
    // frequency's coarser rule: a bound of what the mesh and the exact
    // part's angles change in sigma(w).
    double densities_error(const boost::mpi::communicator& world, const model& m,
                           const Sigma& self_energy, double w,
                           const quadrature::Integral& r) const override;
    // Names the mesh and the Nt that brings the bound under 1e-3 (the mesh
    // error falls as Nt^-2).
    std::string densities_warning(const d_vector& freqs, const d_vector& sigma,
                                  const d_vector& densities) const override;
    // The eps-integral's predicted error, relative to T.
    double extra_relative_error() const override { return eps_relative_error_; }
    double extra_relative_error_at(double w) const override;
    // T has no comb of grid levels and is smooth but at the peak energies.
    double widest_first_panel() const override { return 0.1; }
    bool has_energy_integral() const override { return !p_.clean_limit(); }
    // The clean limit's sigma(w), all of it interband: the intraband part is
    // D delta(w).
    quadrature::Integral without_energy_integral(const model& m, double w,
                                                 const Channels& channels) const override;

    // The infinite lattice's density of states on the run's mesh.
    filling::Levels band_levels(const boost::mpi::communicator& world, double s) const override;

private:
    std::optional<ContinuumDensities> rho_;
    SumRuleDensities f_sum_;  // built beside rho_
    // The magnitude of the densities' mesh difference averaged over a
    // width, with rho_b's sign + and -, by width.
    mutable std::map<double, std::array<ContinuumDensities, 2>> smoothed_;
    // The densities' mesh difference on the two sides of each line energy.
    std::vector<ContinuumDensities> line_sides_;
    const std::array<ContinuumDensities, 2>& smoothed_difference(double width) const;
    double eps_relative_error_ = 0;
    std::map<double, double> eps_errors_;  // by frequency
    double drude_weight_ = 0;
};
