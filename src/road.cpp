/*
 * Holds what a road does unless it overrides it, the table of roads with its lookup by method
 * name, and the step that turns a road into sigma at one frequency. make_road picks from the
 * table, and frequency_integral then either takes the road's own value or integrates its window
 * sums and adds the road's errors to the estimate. The values end up on process 0, but every
 * process has to make the collective calls.
 */
#include "road.h"

#include <cmath>
#include <iostream>

#include "density_plan.h"
#include "road_continuum.h"
#include "road_density.h"
#include "road_direct.h"

std::string Road::check_plan(const boost::mpi::communicator&, const Sigma&)
{
    return "";
}

void Road::build(const boost::mpi::communicator&, const Sigma&, const d_vector&, RunRecord&, Progress&) {}

// points and tables run in parallel. The strict comparison keeps the first of equals: broadenings
// 0.02, 0.01 and 0.01 give index 1. An empty list gives 0.
std::size_t Road::plan_point(const std::vector<Parameters>& points,
                             const std::vector<const Sigma*>& tables, const d_vector&) const
{
    std::size_t best = 0;
    double q = HUGE_VAL;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (const double qi = smallest_broadening(points[i], *tables[i]); qi < q) {
            q = qi;
            best = i;
        }
    return best;
}

quadrature::Integral Road::without_energy_integral(const model&, double, const Channels& channels) const
{
    quadrature::Integral r;
    r.channels = ChannelIntegrals(channels);
    return r;
}

double Road::densities_error(const boost::mpi::communicator&, const model&, const Sigma&, double,
                             const quadrature::Integral&) const
{
    return 0;
}

std::string Road::densities_warning(const d_vector&, const d_vector&, const d_vector&) const
{
    return "";
}

const std::vector<const RoadKeys*>& road_list()
{
    // The order shows in road_names, and the first entry is what make_road falls back on.
    static const std::vector<const RoadKeys*> roads = {&DirectRoad::keys, &DensityRoad::keys,
                                                       &ContinuumRoad::keys};
    return roads;
}

const RoadKeys* road_keys(const std::string& method)
{
    for (const RoadKeys* r : road_list())
        if (method == r->method) return r;
    return nullptr;
}

std::string road_names()
{
    const std::vector<const RoadKeys*>& roads = road_list();
    std::string names;
    // For three roads the separators are nothing, ", " and " or ", giving the form "a, b or c".
    for (std::size_t i = 0; i < roads.size(); ++i)
        names += std::string(i == 0 ? "" : i + 1 == roads.size() ? " or " : ", ") + roads[i]->method;
    return names;
}

std::unique_ptr<Road> make_road(const Parameters& p)
{
    // check_params has refused any other Method.
    const RoadKeys* r = road_keys(p.Method);
    return (r ? r : road_list().front())->make(p);
}

quadrature::Integral frequency_integral(const boost::mpi::communicator& world, const Road& road,
                                        const WindowSums& sums, const Parameters& p,
                                        const Sigma& self_energy, const model& m, double w,
                                        const Channels& channels, const quadrature::Report& report)
{
    // Only process 0 calls the road here, so without_energy_integral must not communicate: the
    // others would never join in.
    if (!road.has_energy_integral())
        return world.rank() == 0 ? road.without_energy_integral(m, w, channels) : quadrature::Integral{};
    std::cout << "computation of boundaries" << std::endl;
    // Serves the console message only; the integrals below are not given this range.
    const quadrature::Interval range = p.adaptive() ? quadrature::adaptive_interval(m.beta, w, p.tol)
                                                    : quadrature::window_interval(m.beta, w, p.cut);
    std::cout << "New boundaries found. Wmin = " << range.lo << ". Wmax = " << range.hi << std::endl;

    // Needed for both quadratures, as the window integral takes its q from it.
    const quadrature::Problem problem =
        quadrature::adaptive_problem(p, self_energy, w, road.widest_first_panel());
    quadrature::Integral r =
        p.adaptive() ? quadrature::adaptive_integral(world, sums, problem, report)
                     : quadrature::window_integral(world, sums, m.beta, w, p.Nw, p.cut, report, problem.q);
    // Every energy point carries the road's own error, so the integral does.
    if (world.rank() == 0) r.error += road.extra_relative_error() * std::abs(r.sigma);
    // Outside the rank test because the call is collective: made by process 0 alone, it could wait
    // for the others forever.
    r.densities = road.densities_error(world, m, self_energy, w, r);
    if (world.rank() == 0) r.error += r.densities;
    return r;
}

filling::Levels Road::band_levels(const boost::mpi::communicator&, double s) const
{
    return filling::grid_levels(p_.Nk, p_.lattice(), s);
}
