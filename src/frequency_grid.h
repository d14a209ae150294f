// The run's frequencies: Ne points from emin to emax, both included,
//   Grid linear (default): w_i = emin + (emax - emin) i / (Ne - 1),
//   Grid log:              w_i = emin (emax / emin)^(i / (Ne - 1)),  0 < emin < emax,
// the logarithmic spacing resolving a Drude peak of half-width 2 eta at small w
// and the interband range up to 2 |d|max with the same number of points
// (each decade gets the same share of them).
#pragma once

#include <string>

#include "config.h"
#include "types.h"

// The frequencies of the run's loop (linspace's grid for Grid linear, so
// that its points are those of earlier versions to the bit).
d_vector run_frequencies(const Parameters& p);

// Ne points geometrically spaced from emin to emax, the ends exact.
d_vector log_spaced(double emin, double emax, int Ne);

// int y dw over the points w (ascending), Simpson's rule for unequal
// spacing: the parabola through each pair of intervals, through the last
// three points for an odd last interval (exact for quadratics); the
// trapezoid for 2 points, 0 for fewer.
double unequal_simpson(const d_vector& w, const d_vector& y);
