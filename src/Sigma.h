// Tabulated local self-energy Sigma(omega) on a grid of real frequencies,
// evaluated by linear interpolation (real and imaginary parts separately).
#pragma once

#include <armadillo>
#include <cstdio>
#include <cstdlib>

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

    arma::vec convert_freq_to_arma() const;
    arma::vec convert_SR_to_arma() const;
    arma::vec convert_SI_to_arma() const;

    // Sigma at w; not-a-number outside [wgrid.front(), wgrid.back()].
    // Takes the grid as ascending and does not sort it.
    cx_dl at(double w) const;
    // Sigma at every query point, any order; the grid is sorted first.
    cd_vector interpolation(d_vector points) const;

private:
    static bool strictly_ascending(const d_vector& x);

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
}
