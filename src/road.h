// The roads of the momentum sum: what turns the lattice into T(e, w) at a
// batch of energies, and everything else in which the roads differ. The run
// takes the one the key Method names (make_road) and asks it alone:
// - direct (road_direct.h): the closed-form sum over the run's Nk^3 grid at
//   every energy point;
// - density (road_density.h): the grid's densities in eps = |d|, built once,
//   summed against at every energy point;
// - continuum (road_continuum.h): the densities of the infinite lattice, and
//   at eta 0 without interaction the clean limit, which has no energy
//   integral left.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Model.h"
#include "Sigma.h"
#include "channels.h"
#include "config.h"
#include "filling.h"
#include "momentum_sum.h"
#include "progress.h"
#include "quadrature.h"
#include "record.h"
#include "road_keys.h"
#include "types.h"

class Road {
public:
    explicit Road(const Parameters& p) : p_(p) {}
    virtual ~Road() = default;
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    // The road's plan of the run checked against the broadening it meets
    // and the memory of the node: empty, or the message. Collective over
    // `world`; said before anything is allocated in earnest.
    virtual std::string check_plan(const boost::mpi::communicator& world, const Sigma& self_energy);

    // The momentum grid's points per axis, which the checks before the
    // frequency loop weigh against the broadening; none without a grid.
    virtual std::optional<int> momentum_grid() const { return p_.Nk; }

    // Builds what the road sums against for the frequencies `freqs` (the
    // whole spectrum: a restart computes on the lattice of the lines it
    // keeps) and writes the road's section of the record. Collective;
    // `progress` shows the long steps.
    virtual void build(const boost::mpi::communicator& world, const Sigma& self_energy,
                       const d_vector& freqs, RunRecord& record, Progress& progress);

    // The channels asked for (sigma, and its band parts) at a batch of
    // energies for the run's model m (beta, mu, eta) and self-energy, which
    // must outlive the callable; empty when the road needs a build it has
    // not had.
    virtual WindowSums window_sums(const boost::mpi::communicator& world, const model& m,
                                   const Sigma& self_energy, const Channels& channels) const = 0;

    // The record's "f_sum_rule" with its right side on the road's lattice
    // (or the reason there is none), `freqs` the whole spectrum. Collective.
    virtual nlohmann::ordered_json f_sum_right_side(const boost::mpi::communicator& world,
                                                    const Sigma& self_energy, const d_vector& freqs,
                                                    Progress& progress) const = 0;

    // The error of every T relative to T beyond the momentum sum's rounding,
    // which the energy integral's estimate carries too (0: none).
    virtual double extra_relative_error() const { return 0; }

    // The error of sigma(w) that the road's own approximation of T adds (the
    // continuum road's densities), bounded by |its error of T| integrated
    // with the coarser rule of the frequency's integral `r` (process 0's;
    // Integral::rule_energies); 0 where the road has none. Collective.
    virtual double densities_error(const boost::mpi::communicator& world, const model& m,
                                   const Sigma& self_energy, double w,
                                   const quadrature::Integral& r) const;

    // The end-of-run warning, or an empty string, for the frequencies whose
    // densities_error (`densities`, per frequency of `freqs`, sigma beside)
    // is above 1e-3 of max(|sigma|, 1e-3 max |sigma|).
    virtual std::string densities_warning(const d_vector& freqs, const d_vector& sigma,
                                          const d_vector& densities) const;

    // The widest first panel of the adaptive integral the road's T allows,
    // as an energy: its panels need be no narrower (0: the grid's 8 q).
    virtual double widest_first_panel() const { return 0; }

    // A scan's road is built once, for one of its points: the index of the
    // point whose plan serves every one (`points` with their tables, over
    // the frequencies `freqs`). By default the smallest broadening
    // eta - Im Sigma, for which the grid roads' nodes are planned.
    virtual std::size_t plan_point(const std::vector<Parameters>& points,
                                   const std::vector<const Sigma*>& tables, const d_vector& freqs) const;

    // Whether sigma(w) is an energy integral of T; if not, the road gives it
    // whole (without_energy_integral, on process 0 of the run).
    virtual bool has_energy_integral() const { return true; }
    virtual quadrature::Integral without_energy_integral(const model& m, double w,
                                                         const Channels& channels) const;

    // The band energies of the road's lattice, whose occupations fix the
    // filling (filling.h), resolving an occupation of width s: the run's
    // grid by default. Collective.
    virtual filling::Levels band_levels(const boost::mpi::communicator& world, double s) const;

protected:
    const Parameters& p_;
};

// The road the key Method names (road_keys.h). The parameters must outlive it.
std::unique_ptr<Road> make_road(const Parameters& p);

// A road of type R, as its description makes it.
template <class R>
std::unique_ptr<Road> make_road_of(const Parameters& p)
{
    return std::make_unique<R>(p);
}

// sigma(w) by the road: the run's quadrature of the window sums `sums`, its
// interval said on the console, the road's extra error added to the
// estimate; or the road's own value where it has no energy integral. The
// values are process 0's (a worker's are not used). Collective.
quadrature::Integral frequency_integral(const boost::mpi::communicator& world, const Road& road,
                                        const WindowSums& sums, const Parameters& p,
                                        const Sigma& self_energy, const model& m, double w,
                                        const Channels& channels, const quadrature::Report& report);
