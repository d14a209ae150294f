// Closed-form kernel of the momentum sum: the Kubo trace of the 2x2 model in
// closed form, summed over a grid reduced by its symmetries.
//
// With H = d.s and zeta = omega + mu + i eta - Sigma = p + i q,
//
//   G = (zeta + d.s) / D,   D = zeta^2 - |d|^2 = X + i Y,
//   X = p^2 - q^2 - |d|^2,  Y = 2 p q,
//   A = a0 + a.s,  a0 = 2 q (|zeta|^2 + |d|^2) / |D|^2,  a = 2 Y d / |D|^2.
//
// s_z A s_z flips the sign of a_x, a_y and v_z = 2 sin kz s_z, so
//
//   Tr[v A_e v A_ew] = 32 sin^2 kz q_e q_ew
//       [(|zeta_e|^2 + |d|^2)(|zeta_ew|^2 + |d|^2) + 4 p_e p_ew (d_z^2 - d_xy^2)]
//       / (|D_e|^2 |D_ew|^2),
//
// real by construction (with the lattice's d and v_z = 2 tz sin kz s_z in
// general, lattice.h: d_z = -2 (cos kx + cos ky + Z), sin^2 kz -> a_z). The
// in-plane momenta enter only through
// d_xy^2 = 4 (sin^2 kx + sin^2 ky) and cos kx + cos ky, both symmetric under
// kx <-> ky and, on the periodic grid, under k -> 2 pi - k: each distinct
// in-plane point is evaluated once, with its multiplicity.
//
// Symmetry tables and their cache (kernel.cpp): the distinct in-plane points
// of a grid K, with their multiplicities, are a table that depends on K alone.
// Every calling thread keeps the table of the last K it was asked for and
// rebuilds it only when K changes; a run passes the same K at every energy
// point, so the O(Nk^2) build is paid once. The threads of one sum (tasks.h)
// share the caller's table, read only. The cache changes no value.
//
// The sum is spread over the threads of the process in tasks of (kz plane,
// block of in-plane points), and the task results are added in a fixed
// order: the value does not depend on the number of threads.
#pragma once

#include <functional>

#include "component.h"
#include "lattice.h"
#include "types.h"

// Whether K is the periodic grid 2 pi j / n, j = 0 .. n - 1, to the bit: the
// grid whose in-plane points the sums below reduce by k -> 2 pi - k.
bool is_periodic_grid(const d_vector& K);

// Unnormalised real sum over K x K x Kz of the closed-form trace, with
// zeta_e = pe + i qe and zeta_ew = pw + i qw, on the lattice `lattice` (every
// sum below takes it last). An empty Kz gives 0; a NaN in the arguments gives
// a sum that is not finite.
double closed_form_sum(const d_vector& K, const d_vector& Kz, double pe, double qe, double pw,
                       double qw, const Lattice& lattice = Lattice::weyl());
// The same with a weight per kz plane, weights[i] for Kz[i]: the number of
// grid planes that plane stands for (the kz mirror). Weights of 1 give the
// sum above to the bit.
double closed_form_sum(const d_vector& K, const d_vector& Kz, const double* weights, double pe,
                       double qe, double pw, double qw, const Lattice& lattice = Lattice::weyl());

// The weighted sum above at several energy points over the same grid, in one
// pass of the threads: sums[i] is the sum for points[i], to the bit. The
// calling thread is told finished(n) as the first n sums are done (when
// finished is set).
d_vector closed_form_sums(const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished = {},
                          const Lattice& lattice = Lattice::weyl());

// The same for either component (component.h): sigma_zz's sums above, or
// sigma_xx's with a = 1 and the symmetric weight b over the same reduced
// grid (two more in-plane columns, built once per K).
d_vector closed_form_sums(Component c, const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished = {},
                          const Lattice& lattice = Lattice::weyl());

// The sums above with their band parts, unnormalised: total the sum above to
// the bit, intra and inter from the band products (component.h). A second
// pass over the grid with the same divisions: the split about doubles the
// cost of a sum.
std::vector<BandParts> band_sums(Component c, const d_vector& K, const d_vector& Kz,
                                 const double* weights, const std::vector<Resolvents>& points,
                                 const std::function<void(std::size_t)>& finished = {},
                                 const Lattice& lattice = Lattice::weyl());
