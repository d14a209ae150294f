/*
 * Computes the span of energies a run will look up, then tests a loaded table against it in order
 * of size, values and ordering, and coverage, returning a message for the first failure only.
 */
#include "Sigma_check.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "constants.h"
#include "quadrature.h"

EnergyRange needed_energy_range(const Parameters& p, const d_vector& freqs)
{
    // The inverted start makes the first span replace both ends; with no frequencies it stays
    // (inf, -inf), which passes the coverage test for any table.
    EnergyRange r{INFINITY, -INFINITY};
    // The energies of the loop, computed as the loop computes them.
    for (const double w : freqs) {
        const quadrature::Interval span = quadrature::looked_up_range(p, w);
        r.lo = std::min(r.lo, span.lo);
        r.hi = std::max(r.hi, span.hi);
    }
    return r;
}

namespace {

// A number that overflows a double is read as the largest double, with the
// stream's failure flag set: count it as not finite too.
bool representable(double x)
{
    // Strict, so the largest double itself is refused along with infinities; NaN fails too, since
    // comparing it is false.
    return std::abs(x) < std::numeric_limits<double>::max();
}

}  // namespace

std::string check_self_energy_table(const Sigma& table, EnergyRange need)
{
    const char* file = optcond::table_file;
    std::ostringstream msg;
    msg << file << ": ";
    const d_vector& grid = table.frequencies();
    const cd_vector& values = table.values();
    const std::size_t n = grid.size();
    // Must come first: front() and back() below need a non-empty grid.
    if (n < 2) {
        msg << "the self-energy table needs at least two data lines, found " << n;
        return msg.str();
    }
    for (std::size_t k = 0; k < n; ++k) {
        const double w = grid[k];
        const cx_dl s = values[k];
        if (!representable(w) || !representable(s.real()) || !representable(s.imag())) {
            msg << "data line " << k + 1 << " holds a value that is not finite (" << w << " "
                << s.real() << " " << s.imag() << ")";
            return msg.str();
        }
        if (k > 0 && !(w > grid[k - 1])) {
            msg << "data line " << k + 1 << ": frequency " << w
                << " is not greater than the one before it, " << grid[k - 1]
                << " (frequencies must be strictly ascending)";
            return msg.str();
        }
    }
    // Touching an end is enough, as Sigma::at gives NaN only beyond it: a table on [-5, 5] serves
    // a need of [-5, 5] but not [-5, 5.1].
    if (need.lo < grid.front() || need.hi > grid.back()) {
        msg << "the run needs the self-energy on [" << need.lo << ", " << need.hi
            << "] but the table covers [" << grid.front() << ", " << grid.back()
            << "]";
        return msg.str();
    }
    return "";
}
