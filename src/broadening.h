// The smallest total broadening q = eta - Im Sigma a run can use.
//
// Arithmetic, every road: the trace divides by the squared moduli of the two
// resolvents' determinants, |D|^2 = ((p - eps)^2 + q^2) ((p + eps)^2 + q^2)
// with p + i q = zeta, eps = |d|: q^4 where the energy sits on a Weyl node
// (p = eps = 0), and their product q^8 leaves the normal doubles below
// q ~ 1e-38 (the density road's node sum is NaN at q = 1e-50, finite at
// 1e-40). No road goes below arithmetic_floor; a grid road resolves a width q
// only with Nk of order 10/q anyway (accuracy.h).
//
// Resolution, the continuum road: its eps-integral and its energy integral
// grade their panels towards the spectral peaks, so any width is resolved
// that the doubles can place. A peak sits at p = e + mu - Re Sigma, known to
// about eps_mach E, E the size of the energies it is made of (|e|, |e + w|,
// |mu|, |Re Sigma| over the run's interval); placed that far off, a peak of
// width q is integrated off by ~ eps_mach E / q relative, so the energy
// integral's tolerance holds only while
//
//   q >= eps_mach E / tol.
//
// Measured with the adaptive integral (beta 10, 2000 and 1e6, w 0 .. 8, mu 0
// .. 3, tol 1e-6 and 1e-9, Nt 64), in units of eps_mach E / tol: it stops
// meeting tol between 0.002 and 0.2 (lowest at w = 0.5, beta 10; highest at
// w = 0.02, beta 2000), meets it in every case at 1; its estimate stops
// bounding the error about a hundred times lower still (eta 1e-16 at w = 0.5:
// 6.6e-4 off, 3.9e-4 stated), and every frequency below that takes its
// 2 10^6 energies (~100 s). The window quadrature is held to the default
// tol. The clean limit (eta 0, free electrons) is that road's eta -> 0, in
// closed form: no floor.
#pragma once

#include <string>

#include "config.h"

constexpr double arithmetic_floor = 1e-30;

struct BroadeningFloor {
    double q = arithmetic_floor;  // the smallest accepted total broadening
    bool resolution = false;      // set by the peak positions on a road that grades towards them
    std::string road;             // then its Method
    double energies = 0;          // E
    double tol = 0;               // the tolerance the resolution floor is for
    bool window = false;          // the window quadrature, held to the default tol
};

// The floor of the run p: the arithmetic floor, and on a road that grades
// its panels towards the peaks (the continuum road, road_keys.h; but in its
// clean limit) the resolution floor with E = |mu| + |w| + the
// interval's reach beyond the thermal steps (adaptive: thermal::reach(tol) /
// beta; window: cut / beta), the largest over the frequencies, plus
// `self_energy_shift`, the largest |Re Sigma| the run looks up.
BroadeningFloor broadening_floor(const Parameters& p, double self_energy_shift = 0);

// Why the floor is where it is, a clause for the messages: "the smallest
// broadening Method continuum resolves in this run (...)".
std::string floor_reason(const BroadeningFloor& f);
