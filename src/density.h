// The Kubo trace as a one-dimensional sum over the band energy eps = |d(k)|.
//
// With zeta = omega + mu + i eta - Sigma = p + i q and r = |d|^2 = eps^2,
// the closed form of the trace (see trace.cpp) reads
//
//   Tr[v A_e v A_ew] = 32 q_e q_ew [a_k (|zeta_e|^2 + r)(|zeta_ew|^2 + r) + 4 p_e p_ew b_k]
//                      / (|D_e(r)|^2 |D_ew(r)|^2),
//   a_k = sin^2 kz,  b_k = sin^2 kz (d_z^2 - d_xy^2),
//   |D(r)|^2 = (p^2 - q^2 - r)^2 + 4 p^2 q^2 = |zeta - eps|^2 |zeta + eps|^2.
//
// The momentum enters only through r and the weights a_k, b_k, so
//
//   sum_k Tr[...] = 32 q_e q_ew sum_n [rho_a(n) F(r_n) + rho_b(n) G(r_n)],
//
// with the densities rho_a = sum_k a_k delta(eps - eps_k) and rho_b alike,
// which depend on the lattice alone (not on e, w, mu, eta, beta or Sigma).
// They live on nodes eps_n = n h covering [0, 6] (|d| <= 6 on this lattice,
// the lattice's d_max() in general, lattice.h);
// each momentum point hands a_k and b_k to the four nodes around eps_k with
// the cubic Lagrange weights of its position. The node sum is then the
// lattice sum of the cubic interpolants of F and G: the direct sum up to an
// assignment error of order (h/q)^4, q the smallest broadening met, since F
// and G have their poles at eps = +-zeta, a distance q off the real axis.
//
// F and G depend on eps^2: they are smooth and even in eps. The ghost node at
// eps = -h therefore carries r = h^2, its mirror's value, and interpolates
// exactly like an interior node; the ghosts above eps = 6 are plain nodes.
//
// sigma_xx has the weights a_k = 1, b_k = the symmetric weight of
// component.h. The band parts need the density of b_k / r_k, taken as
// rho_b(n) / r_n: the node sum then interpolates F b/r instead of F, whose
// extra error (h / eps_k)^4 matters only for points within a few nodes of a
// Weyl node, and the parts add up to the unsplit sum to rounding. The node
// eps = 0 holds the grid's Weyl nodes (b_k = 0 there up to rounding) and
// gives both parts the same share.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <functional>

#include "Model.h"
#include "component.h"
#include "lattice.h"
#include "types.h"

class LatticeDensities {
public:
    // Empty densities of the periodic Nk^3 grid of the lattice on Nd >= 2
    // nodes spanning [0, 6] (its d_max()), h = 6 / (Nd - 1).
    LatticeDensities(int Nk, long Nd, Component c = Component::zz,
                     const Lattice& lattice = Lattice::weyl());

    // Adds the points of the distinct kz planes j = first .. first + count - 1
    // of the half grid 0 <= j <= Nk/2 (each with its multiplicity: 1 for
    // kz = 0 and kz = pi, 2 otherwise), using kx <-> ky and k -> 2 pi - k in
    // plane; on even Nk, when the lattice pairs kz planes, only the planes
    // j <= Nk/4 are distinct, plane j standing for plane Nk/2 - j too
    // (k -> pi - k in all three axes; half_axis.h). Runs
    // on the threads of the process (omp_get_max_threads()) in tiles of the
    // grid, sorted by |d| and cut into shares that the grid and the nodes
    // fix; each share is added into a buffer of its own node range, and the
    // buffers into the densities in share order: the same bits on every run
    // and every thread count, with the node arrays held once and a buffer of
    // a few node ranges per thread. `progress`, when given, is told the
    // fraction done from time to time, on the calling thread.
    void add_planes(int first, int count, const std::function<void(double)>& progress = {});

    // Adds the densities of every process, one collective of the MPI library.
    void combine(const boost::mpi::communicator& world);

    // T(e, w), the momentum-summed trace normalised like the full-grid
    // Trace_integrande, 1/(4 pi Nk^3) sum_k Tr[...]; the interacting form
    // takes Sigma(e) and Sigma(e + w). A result that is not finite (a NaN
    // self-energy) throws std::runtime_error naming e and w; a model on
    // another lattice than the densities', std::logic_error.
    double trace(model m, double e, double w) const;
    double traceInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew) const;
    // The same with the band parts, in one pass over the nodes: its total is
    // trace/traceInt's to rounding (multiplied by the reciprocal of the
    // denominator instead of divided by it, one division for all three).
    BandParts trace_parts(model m, double e, double w, cx_dl S_e = 0, cx_dl S_ew = 0) const;
    Component component() const { return c_; }
    const Lattice& lattice() const { return lattice_; }

    int Nk() const { return Nk_; }
    long nodes() const { return Nd_; }  // nodes on [0, 6], ghosts not counted
    double spacing() const { return h_; }
    // Number of distinct kz planes: Nk/2 + 1, or Nk/4 + 1 on even Nk when
    // the lattice pairs them.
    int planes() const;
    // rho_a, rho_b at node n = -1 .. Nd + 1 (index n + 1).
    const d_vector& rho_a() const { return a_; }
    const d_vector& rho_b() const { return b_; }
    // The grid average 1/Nk^3 sum_k f_k N(|d_k|) of the f-sum rule's weight
    // f (sum_rule.h) for the component, through the same nodes: N is taken
    // at the nodes, so the average is the grid's to N's interpolation error
    // on them (relative ~ (h/w)^4 for N varying on a scale w).
    double f_average(const std::function<double(double)>& N) const;

private:
    // Unnormalised sum_k Tr[...] for zeta_e = pe + i qe, zeta_ew = pw + i qw.
    double node_sum(const Resolvents& r) const;
    // The three sums of trace_parts, unnormalised.
    BandParts node_sum_parts(const Resolvents& r) const;

    int Nk_;
    Component c_;
    Lattice lattice_;
    long Nd_;
    double h_;
    std::size_t len_;  // nodes with ghosts, padded to a multiple of 4
    d_vector a_, b_, f_, r_;
    d_vector ratio_;  // rho_b(n) / r_n, 0 at the node eps = 0, kept with a_ and b_
    void update_ratio();
};

// The whole densities of the grid, built with the kz planes shared out over
// the processes of `world` in balanced contiguous runs and combined with one
// reduction: every process returns the same densities. `progress` as in
// add_planes, for this process's planes.
LatticeDensities build_densities(const boost::mpi::communicator& world, int Nk, long Nd,
                                 const std::function<void(double)>& progress = {},
                                 Component c = Component::zz,
                                 const Lattice& lattice = Lattice::weyl());
