// Fixed filling: the chemical potential that puts a given number of
// electrons in the model's two bands.
//
// The filling is the electrons per cell in the two bands minus one (half
// filling 0; no spin factor): with the band energies +-eps, eps = |d(k)|,
// and the occupation n(x) of a level at x measured from mu,
//
//   filling(mu) = sum_j w_j [n(eps_j - mu) + n(-eps_j - mu) - 1],   sum_j w_j = 1,
//
// over the road's own band energies (the levels). Free electrons with the
// broadening eta have the Lorentzian of half-width eta convolved with the
// Fermi function, n(x) = 1/2 - Im psi(1/2 + beta (eta + i x)/(2 pi))/pi
// (sum_rule.h; at eta 0 the Fermi function itself). n(x) - 1/2 is odd in x
// and so filling(-mu) = -filling(mu): half filling is mu = 0 on every
// lattice, whose bands are symmetric.
//
// n(x) is analytic within max(eta, pi/beta) of the real axis: a width s
// that a level set resolves when its spacing is a fraction of it.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <string>

#include "Sigma.h"
#include "continuum_density.h"
#include "lattice.h"
#include "types.h"

namespace filling {

// Band energies eps_j >= 0 with weights w_j adding to 1; `of` says whose.
struct Levels {
    d_vector eps, weight;
    std::string of;
};

// The smallest width s of the occupation over (beta, eta): max(eta, pi/beta).
double occupation_width(double beta, double eta);

// The periodic Nk^3 grid of the lattice (the direct and density roads'):
// its points' |d| by the grid's symmetries (kz -> 2 pi - kz, k -> 2 pi - k
// in plane, kx <-> ky). When that is more levels than the occupation of
// width s needs, the grid's points are gathered instead on the 8 Gauss
// points of cells s/8 wide, each point's weight shared by the degree-7
// Lagrange basis of its cell: the sum of any polynomial of degree 7 over a
// cell is kept exactly, and of the occupation to ~ (1/16)^8 of a cell's
// weight.
Levels grid_levels(int Nk, const Lattice& lattice, double s);

// The infinite lattice's density of states (rho_a of the f-sum rule's
// density, continuum_density.h), integrated by 8-point Gauss-Legendre on
// panels at most s/4 wide, graded towards its breakpoints and logarithms as
// the eps-integral's are; the weights scaled to add to 1 (the mesh's error
// of the total is a few 1e-7).
Levels continuum_levels(const ContinuumDensities& dos, double s);

// filling(mu) of free electrons on the levels; a fixed order of sums over
// fixed blocks, the same bits on any thread count.
double free_filling(const Levels& levels, double beta, double eta, double mu);

// Reaching 1e-10 in the filling: mu is bracketed by doubling out from
// [-1, 1], then narrowed by TOMS 748 to 1e-13 in mu (the filling's slope,
// the density of states at the Fermi level, is at most a few per unit).
constexpr double tolerance = 1e-10;

struct Solution {
    double mu = 0;
    double reached = 0;  // filling(mu)
    int evaluations = 0;
};

// The mu of `target` on the levels at (beta, eta): empty and `x` set, or
// the reason there is none (|target| >= 1: the two bands hold between 0
// and 2 electrons).
std::string solve_free(const Levels& levels, double beta, double eta, double target, Solution& x);

// With a self-energy table: the occupation of a level at y (its bare
// energy measured from mu),
//
//   N(y) = int dx nF(x) (1/pi) q(x) / ((x - Re Sigma(x) - y)^2 + q(x)^2),   q = eta - Im Sigma,
//
// the local spectral function of the dressed Green's function with the
// Fermi function, and its whole weight W(y) (the same without nF), on the
// table's panels (8 Gauss points in parts of min(q, 1/beta)/2), Sigma held at
// its end values beyond them (nF = 1 below; above, the table must reach
// 40/beta). W is 1 for a causal Sigma on the whole axis; the table's linear
// pieces and ends leave it off by their error, so the filling is counted
// against it: filling = 2 sum N / sum W - 1, which keeps mu = 0 at half
// filling for a particle-hole symmetric table. N and W are tabulated on nodes
// q_min/8 apart over y in [a, b], the table's range, and taken by degree-7
// Lagrange interpolation (analytic within q_min of the real axis: ~ 1e-10 of
// them); mu is held where every level's y stays inside: d_max - b <= mu <=
// -d_max - a.
class TableOccupation {
public:
    double N(double y) const { return interpolate(n_, y); }
    double W(double y) const { return interpolate(w_, y); }
    double lowest_mu() const { return mu_lo_; }
    double highest_mu() const { return mu_hi_; }
    double width() const { return q_min_; }  // the narrowest q, the levels' width

private:
    friend std::string table_occupation(const Sigma&, double, double, double, TableOccupation&);
    double interpolate(const d_vector& v, double y) const;
    double y0_ = 0, h_ = 1, mu_lo_ = 0, mu_hi_ = 0, q_min_ = 0;
    d_vector n_, w_;
};

// The table's occupation at (beta, eta) for bands up to d_max: empty and `t`
// made, or why not (the table does not reach 40/beta above the Fermi level,
// or leaves no room for the bands inside it).
std::string table_occupation(const Sigma& self_energy, double beta, double eta, double d_max,
                             TableOccupation& t);

double table_filling(const Levels& levels, const TableOccupation& t, double mu);

// The mu of `target` with the table: as solve_free, within the table's
// range of mu; a filling beyond what that range reaches is said with it.
std::string solve_table(const Levels& levels, const TableOccupation& t, double target, Solution& x);

// The record's "filling" of a run or a point.
nlohmann::ordered_json record(double target, const Solution& x, const Levels& levels);

}  // namespace filling
