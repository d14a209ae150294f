// Numerics of the Kubo formula for the optical conductivity along z,
//
//   sigma(w) = int_[Wmin, Wmax) de  g(e, w) T(e, w),
//   g(e, w)  = (nF(e) - nF(e + w)) / w       (-dnF/de at w = 0),
//   T(e, w)  = 1/(4 pi Nk^3) Re sum_k Tr[v_z A(k, e) v_z A(k, e + w)],
//
// with k on the periodic grid K^3, K = linspace(0, 2 pi, Nk, false).
#pragma once

#include "Model.h"
#include "trace.h"
#include "types.h"

// count points from start to end, end included when endpoint is set.
// count 1 gives {start}; start == end gives {end} whatever the count.
d_vector linspace(double start, double end, int count, bool endpoint);

// Integral of the samples y, equally spaced between x.front() and x.back().
// Composite Simpson for an odd count; for an even count >= 4, Simpson on the
// first N-3 intervals and the 3/8 rule on the last three (both exact for
// cubics); the trapezoid for 2 samples; 0 for fewer.
double simps(d_vector y, d_vector x);

// Composite Simpson on y[first], y[first + stride], ... over `intervals`
// grid intervals (a multiple of 2 stride) of width h: simps' rule, and the
// coarse and fine halves of the Richardson estimate. The weighted samples are
// added in one of two orders, which the stored results were computed with:
// the integral's ((2 even + y0) + 4 odd) + yN, the estimate's
// ((y0 + 4 odd) + 2 even) + yN.
enum class SimpsonOrder { integral, estimate };
double simpson(const d_vector& y, std::size_t first, std::size_t intervals, std::size_t stride,
               double h, SimpsonOrder order);

// Energy window outside of which the thermal weight is negligible: e and
// e + w are then both beyond +-cut/beta.
void get_boundary(double beta, double w, double& lower, double& upper, double cut);

// Fermi function, clamped to 0 / 1 for beta e beyond +-10.
// Kept: the documented interface names it; the run does not call it.
double nF(double beta, double e);
// -dnF/de = beta / (4 cosh^2(beta e / 2)), clamped to 0 for |beta e| > 10.
double dnFdw(double beta, double e);
// (nF(e) - nF(e + w)) / w with the clamps of nF.
double diff_nF(double beta, double e, double w);

// Weighted Kubo integrands on the energies E, full grid K, one process.
// Kept: the documented interface names them; the run does not call them.
d_vector sigmaDC(model m, d_vector E, d_vector K);
d_vector sigmaAC(model m, double w, d_vector E, d_vector K);
