// The component of the conductivity tensor a run computes, sigma_zz or
// sigma_xx (= sigma_yy on the cubic lattice), and the band split.
//
// For a vertex u.s and A = f0 1 + f1 d.s, (u.s)(d.s)(u.s) = 2 (u.d)(u.s) -
// |u|^2 d.s, so every component's trace has the form of sigma_zz's,
//
//   Tr[(u.s) A_e (u.s) A_w] = 8 [a f0_e f0_w + b f1_e f1_w],
//   a = |u|^2 / 4,  b = (u.d)^2 / 2 - a r,  r = |d|^2,
//
// and only the weights a_k, b_k differ:
//
//   zz: u = 2 sin kz s_z,                  a = sin^2 kz, b = sin^2 kz (d_z^2 - d_xy^2);
//   xx: u = 2 cos kx s_x + 2 sin kx s_z,   a = 1,        b = 8 sin^2 kx (cos ky + cos kz)^2 - r.
//
// kx <-> ky maps xx onto yy and the grid onto itself, so sigma_xx is summed
// with the symmetric weight (b_x + b_y)/2 = 4 [sin^2 kx (cos ky + cos kz)^2 +
// sin^2 ky (cos kx + cos kz)^2] - r, which keeps the in-plane reduction.
//
// The band split: with the projectors P_s = (1 + s d.s / |d|)/2 and the band
// spectral functions A_s = 2 q / ((p - s |d|)^2 + q^2), A = sum_s A_s P_s and
//
//   Tr[(u.s) P_s (u.s) P_s'] = 2 (a + b/r)   (s = s', intraband),
//                              2 (a - b/r)   (s != s', interband).
//
// At a Weyl node (r = 0) the bands are degenerate and d/|d| undefined: the
// point is shared equally between the two parts (b/r taken as 0), which the
// formulas meet as r -> 0 along no particular direction but keep the parts'
// sum. Rounding leaves the grid's nodes at r ~ 1e-31 rather than 0, so
// r below node_r counts as a node.
#pragma once

enum class Component { zz, xx };

// |d|^2 below this is a Weyl node for the band split (the grid's nearest
// points off a node have r > 1e-10 up to Nk ~ 10^6).
constexpr double node_r = 1e-20;

// The three values of a momentum sum with the band split: sigma (the
// unsplit sum, to its usual bits), its intraband and its interband part.
struct BandParts {
    double total, intra, inter;
};
