// The thermal weight of the Kubo integral without the window's clamp,
//
//   g(e, w) = (nF(e) - nF(e + w)) / w,   nF(x) = 1 / (exp(beta x) + 1),
//   g(e, 0) = -dnF/de = beta / (4 cosh^2(beta e / 2)),
//
// written as g = (beta/2) sinh(d)/d / (cosh(s) + cosh(d)) with d = beta w / 2
// and s = beta (2e + w) / 2, every exponential scaled by the largest one:
// no overflow at any beta e, and no cancellation at small w (the relative
// error stays a few ulps; g underflows to 0 only where it is below 1e-300
// of its peak). g >= 0, and its integral over all e is 1 for every w.
#pragma once

namespace thermal {

// g(e, w) above; continuous in w at w = 0.
double weight(double beta, double e, double w);

// The integral of g(., w) over e > b and over e < a, in closed form
// (ln(1 + exp) differences through log1p and expm1, so that a tail of
// 1e-300 is still a relative number).
double weight_above(double beta, double b, double w);
double weight_below(double beta, double a, double w);

// How far beyond the steps at e = 0 and e = -w, in units of 1/beta, the
// thermal weight left outside falls below 1e-4 tol: ln(1e4 / tol), so that
// what an interval that far out drops is below the tolerance whatever T is
// at its ends, to within 1e4 times the mean.
double reach(double tol);

}  // namespace thermal
