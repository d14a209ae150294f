/*
 * Turns a run's parameters into the smallest total broadening it accepts, and that result into a
 * clause for messages. broadening_floor starts from the arithmetic floor and raises it only where
 * the placing of the spectral peaks asks for more. floor_reason works from the struct filled
 * there, so the message quotes the energies and tolerance the floor was computed with.
 */
#include "broadening.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "fermi.h"
#include "quote.h"
#include "road_keys.h"

namespace {

// x rounded up to two significant digits, so that the floor a message
// states is the floor checked: "use eta >= 6.9e-11" is accepted.
double round_up(double x)
{
    // x must be positive, since its logarithm sets the unit of the second digit: 2.22e-9 gives the
    // unit 1e-10, 22.2 units become 23, and the result is 2.3e-9.
    const double unit = std::pow(10.0, std::floor(std::log10(x)) - 1);
    double up = std::ceil(x / unit) * unit;
    while (std::stod(optcond::shown(up, 2)) < x) up += unit;
    return std::stod(optcond::shown(up, 2));
}

}  // namespace

BroadeningFloor broadening_floor(const Parameters& p, double self_energy_shift)
{
    BroadeningFloor f;
    const RoadKeys* road = road_keys(p.Method);
    if (!road || !road->graded_peaks || p.clean_limit()) return f;
    f.road = road->method;
    f.window = !p.adaptive();
    f.tol = f.window ? optcond::default_tol : p.tol;
    const double reach = (p.adaptive() ? thermal::reach(f.tol) : p.cut) / p.beta;
    // The frequencies run from emin to emax (emin alone for one).
    const double w = p.Ne > 1 ? std::max(std::abs(p.emin), std::abs(p.emax)) : std::abs(p.emin);
    f.energies = std::abs(p.mu) + w + reach + self_energy_shift;
    const double resolved = std::numeric_limits<double>::epsilon() * f.energies / f.tol;
    // Road, energies and tol are filled in even when the arithmetic floor is the higher one, so
    // this flag alone tells which floor q holds.
    f.resolution = resolved > arithmetic_floor;
    if (f.resolution) f.q = round_up(resolved);
    return f;
}

std::string floor_reason(const BroadeningFloor& f)
{
    using optcond::shown;
    if (!f.resolution)
        return "below which the spectral functions' arithmetic fails (a product of eight "
               "broadenings underflows)";
    const double placed = std::numeric_limits<double>::epsilon() * f.energies;
    return "the smallest broadening Method " + f.road + " resolves in this run: the peaks of its "
           "integrand lie at energies up to " +
           shown(f.energies, 3) + ", placed to " + shown(placed, 2) + ", and for tol = " +
           shown(f.tol) + (f.window ? " (the window quadrature is held to the default)" : "") +
           " their width must be 1/tol times that";
}
