// Tabulated local self-energy Sigma(omega) on a grid of real frequencies,
// evaluated by linear interpolation (real and imaginary parts separately).
#pragma once

#include <armadillo>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "types.h"

// The table is set only through mod_values, so that its invariants (both
// columns of one length, npoints that length, the ascending order known) hold
// for every reader; the columns are read through const accessors.
class Sigma {
public:
    // Replaces the whole table by copies of the arguments.
    void mod_values(d_vector grid, cd_vector S);

    const d_vector& frequencies() const { return wgrid; }
    const cd_vector& values() const { return S; }
    int points() const { return npoints; }
    // Whether the frequencies are strictly ascending (checked once, at load).
    bool ascending() const { return ascending_; }

    // Kept: the documented interface names it; the run does not call it.
    arma::vec convert_freq_to_arma() const;
    arma::vec convert_SR_to_arma() const;
    arma::vec convert_SI_to_arma() const;

    // Sigma at w; not-a-number outside [wgrid.front(), wgrid.back()].
    // Takes the grid as ascending and does not sort it.
    cx_dl at(double w) const;
    // Sigma at every query point, any order; the grid is sorted first.
    // Kept: the documented interface names it; the run does not call it.
    cd_vector interpolation(d_vector points) const;

    // Over the table's frequencies strictly inside (lo, hi): the largest
    // Im Sigma and the first point holding it (-inf and npos when there is
    // none), the largest |Re Sigma|; and the first point there whose
    // Im Sigma is at least `bound` (npos when none). From the maxima of
    // blocks of the table, kept at load: a range costs its two end blocks
    // and a pass over the blocks between, not one over its points (a run
    // asks once per frequency, of a table of up to some 10^6 lines).
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    struct Inside {
        double im = -HUGE_VAL;
        std::size_t at = npos;
        double abs_re = 0;
    };
    Inside inside(double lo, double hi) const;
    std::size_t first_imag_at_least(double lo, double hi, double bound) const;

private:
    static bool strictly_ascending(const d_vector& x);
    // The blocks of `block` points: the largest Im Sigma of each, its first
    // point, the largest |Re Sigma|.
    static constexpr std::size_t block = 512;
    void make_blocks();
    d_vector block_im_, block_re_;
    std::vector<std::size_t> block_at_;

    d_vector wgrid;    // real frequencies, strictly ascending for at()
    cd_vector S;       // S[k] = Sigma(wgrid[k])
    int npoints = 0;   // number of table points
    bool ascending_ = false;
};

// Defined here so that every unit including the header has its own copy.
inline void Sigma::mod_values(d_vector grid, cd_vector S)
{
    wgrid = grid;
    this->S = S;
    // Internal consistency check, kept in every build type.
    if (!(wgrid.size() == S.size())) {
        std::fprintf(stderr, "%s:%d: void Sigma::mod_values(d_vector, cd_vector): "
                             "Assertion `wgrid.size()==S.size()' failed.\n",
                     __FILE__, __LINE__);
        std::abort();
    }
    npoints = static_cast<int>(S.size());
    ascending_ = strictly_ascending(wgrid);
    make_blocks();
}
