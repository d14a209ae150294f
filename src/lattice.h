// The lattice of the model: the vector d(k) of H(k) = d(k).s, the current
// vertices, the weights of the trace, the range of |d|, its van Hove energies
// and the symmetries the momentum sums are reduced by, in one place that
// every road reads.
//
//   d(k) = (2 sin kx, 2 sin ky, -2 (cos kx + cos ky + tz cos kz - mass)),
//
// today's model (Model.h) at mass = 0, tz = 1. The current vertices are
// dH/dk (component.h):
//
//   zz: u = 2 tz sin kz s_z,               a = tz^2 sin^2 kz, b = a (d_z^2 - d_xy^2);
//   xx: u = 2 cos kx s_x + 2 sin kx s_z,   a = 1,
//       b = 4 [sin^2 kx (cos ky + Z)^2 + sin^2 ky (cos kx + Z)^2] - r  (kx <-> ky symmetric),
//
// with Z = tz cos kz - mass the kz plane's share of -d_z/2 and r = |d|^2.
// The f-sum rule's weight (sum_rule.h) is f = 2 tz cos kz d_z (zz) and
// -d_xy^2/2 + (cos kx + cos ky) d_z (xx).
//
// The tables of the roads' walks (the kernel's in-plane points, HalfAxis)
// hold 4 sin^2 k and 2 cos k per axis value and the plane terms 2 Z, a_z =
// tz^2 sin^2 kz and 2 tz cos kz per kz plane: every term of d and of the
// weights is then a sum or product of table entries, formed as the scalar
// forms below form it, so that both give the same bits. With mass 0 and tz 1
// the plane terms are the bits of 2 cos kz and sin^2 kz (x * 1 and x - 0 are
// exact): the values of the model before it had the two parameters.
//
// Symmetries (each a question the reductions ask, not a fact they assume):
// kz -> 2 pi - kz, k -> 2 pi - k in plane and kx <-> ky hold for every mass
// and tz (d_z is even in each k, d_x, d_y change sign or swap, the weights
// keep their values). k -> pi - k in all three axes at once (cos -> -cos)
// turns d_z into 2 (cos kx + cos ky + tz cos kz + mass): |d| is kept only
// at mass 0, where it pairs the kz planes j and Nk/2 - j of an even grid.
#pragma once

#include <utility>
#include <vector>

#include "component.h"
#include "simd.h"

// sin and cos of the three components of a momentum.
struct Trig {
    double sx, cx, sy, cy, sz, cz;
};
Trig trig(double kx, double ky, double kz);

// A vector of the Pauli basis, (x, y, z) for x s_x + y s_y + z s_z.
struct PauliVector {
    double x, y, z;
};

// A Weyl node: where d = 0, its chirality (the sign of det dd/dk; 0 where
// two nodes merge) and the cone's velocities |dd_i/dk_i| along the axes.
struct WeylNode {
    double kx, ky, kz;
    int chirality;
    double vx, vy, vz;
};

class Lattice {
public:
    constexpr Lattice() = default;
    constexpr Lattice(double mass, double tz) : mass_(mass), tz_(tz) {}
    constexpr double mass() const { return mass_; }
    constexpr double tz() const { return tz_; }
    // Today's lattice, the model of Model.h: mass 0, tz 1.
    static constexpr Lattice weyl() { return Lattice(); }
    constexpr bool operator==(const Lattice& o) const { return mass_ == o.mass_ && tz_ == o.tz_; }
    constexpr bool operator!=(const Lattice& o) const { return !(*this == o); }

    // Z = tz cos kz - mass, the kz plane's share of -d_z/2 = cos kx + cos ky + Z.
    constexpr double plane(double cz) const { return tz_ * cz - mass_; }
    // a_z = tz^2 sin^2 kz, sigma_zz's weight a from s2 = sin^2 kz.
    constexpr double z_weight(double s2) const { return (tz_ * tz_) * s2; }
    // 2 tz cos kz, the plane's factor of sigma_zz's f-sum weight (f = 2 tz cos kz d_z).
    constexpr double z_f(double cz) const { return 2 * (tz_ * cz); }

    PauliVector d(const Trig& k) const
    {
        return {2 * k.sx, 2 * k.sy, -2 * ((k.cx + k.cy) + plane(k.cz))};
    }
    // The vertex of the component, v = u.s = dH/dk_c.
    PauliVector velocity(Component c, const Trig& k) const
    {
        if (c == Component::zz) return {0, 0, 2 * (tz_ * k.sz)};
        return {2 * k.cx, 0, 2 * k.sx};
    }
    // r = |d|^2 and the weights a_k, b_k of the component (component.h).
    void weights(Component c, const Trig& k, double& r, double& a, double& b) const
    {
        const double dxy = dxy2(k.sx * k.sx, k.sy * k.sy);
        const double Z = plane(k.cz), cc = 2 * ((k.cx + k.cy) + Z), dz2 = cc * cc;
        r = dxy + dz2;
        if (c == Component::zz) {
            a = z_weight(k.sz * k.sz);
            b = a * (dz2 - dxy);
            return;
        }
        a = 1;
        const double cyz = k.cy + Z, cxz = k.cx + Z;
        b = 4 * (k.sx * k.sx * cyz * cyz + k.sy * k.sy * cxz * cxz) - r;
    }
    // The f-sum rule's weight f_k of the component, with r = |d|^2 beside it.
    void f_weight(Component c, const Trig& k, double& r, double& f) const
    {
        const double dxy = dxy2(k.sx * k.sx, k.sy * k.sy);
        const double dz = -2 * ((k.cx + k.cy) + plane(k.cz));
        r = dxy + dz * dz;
        f = c == Component::zz ? z_f(k.cz) * dz : -0.5 * dxy + (k.cx + k.cy) * dz;
    }
    // The band split's weights Tr[(u.s) P_s (u.s) P_s'] of a point with
    // weights a, b at r = |d|^2: 2 (a + b/r) within a band, 2 (a - b/r)
    // across; a Weyl node (r < node_r) gives 2a to both (b/r taken as 0).
    static void band_weights(double a, double b, double r, double& intra, double& inter)
    {
        const double br = r < node_r ? 0.0 : b / r;
        intra = 2 * (a + br);
        inter = 2 * (a - br);
    }

    // |d| <= d_max() = 2 (2 + |tz| + |mass|), reached at a point of {0, pi}^3
    // (k = 0 today; the critical values off those points are at most 2 sqrt 2,
    // below their largest, 2 (2 + |tz| + |mass|) >= 4).
    constexpr double d_max() const { return 2 * (2 + magnitude(tz_) + magnitude(mass_)); }
    // A bound on the bands' speed |d eps/dk_i| along a grid axis, |dd/dk_i|:
    // 2 in plane, 2 |tz sin kz| along z, whatever the mass.
    constexpr double axis_speed() const { return 2 * (magnitude(tz_) > 1 ? magnitude(tz_) : 1.0); }
    // The critical values of |d| above 0, sorted without repeats: where the
    // densities in |d| have their square-root kinks (the saddles) and end
    // (the top). Today 2, 2 sqrt 2 and 6.
    std::vector<double> van_hove() const;
    // The ones carried by lines: where a plane sin kz = 0 has Z = +-1, |d| = 2
    // all along cos ky = -Z (and kx <-> ky), transversally a saddle on part
    // of the line and a minimum on the rest: logarithmic singularities of the
    // densities, not square-root kinks. Today {2}; none where tz - mass and
    // -tz - mass are both off +-1 (the line splits into 3D saddles).
    std::vector<double> line_van_hove() const;
    // Whether |d| = 0 somewhere: Weyl nodes.
    bool has_nodes() const;
    // The nodes, kz in [0, 2 pi): at (0, pi) and (pi, 0) where tz cos kz =
    // mass, at (0, 0) where tz cos kz = mass - 2, at (pi, pi) where tz cos kz
    // = mass + 2, a pair +-kz0 of opposite chirality each, one node of
    // chirality 0 where the pair merges at kz0 = 0 or pi. None at tz 0,
    // where a node is a line along kz (node_lines).
    std::vector<WeylNode> nodes() const;
    // At tz 0, d does not depend on kz: the (kx, ky) of the lines of nodes
    // along kz (mass 0: (0, pi) and (pi, 0); mass 2: (0, 0); mass -2: (pi, pi)).
    std::vector<std::pair<double, double>> node_lines() const;
    // Two nodes meet (|mass - c| = |tz| for c in {0, 2, -2}): the cone is
    // quadratic along kz there, a semi-Dirac point.
    bool merging() const;
    // The optical gap 2 min |d| (0 with nodes): the smallest critical value.
    double gap() const;

    // The symmetries, true where d and every weight keep their values.
    constexpr bool mirrors_kz() const { return true; }        // kz -> 2 pi - kz
    constexpr bool mirrors_in_plane() const { return true; }  // kx, ky -> 2 pi - kx, 2 pi - ky
    constexpr bool swaps_kx_ky() const { return true; }
    // k -> pi - k in all three axes: pairs kz planes j and Nk/2 - j.
    constexpr bool pairs_kz_planes() const { return mass_ == 0; }
    // The Weyl nodes at (0, pi, +-pi/2) and (pi, 0, +-pi/2), each in a box on
    // which k -> d is one-to-one and whose image holds the ball |d| < 2 while
    // the boxes without a node stay at |d| >= 2 (continuum_density.h's exact
    // part): today's lattice, mass 0 and tz 1.
    constexpr bool weyl_node_boxes() const { return mass_ == 0 && tz_ == 1; }

    // The in-plane terms of a table's point from sin^2 and cos of kx and ky:
    // d_xy^2 = 4 (sin^2 kx + sin^2 ky), -d_z - 2 Z = 2 (cos kx + cos ky), and
    // the parts of sigma_xx's b = P0 + Z P1 + Z^2 d_xy^2 - r, P0 = 4 (sin^2 kx
    // cos^2 ky + sin^2 ky cos^2 kx), P1 = 8 (sin^2 kx cos ky + sin^2 ky cos kx).
    static constexpr double dxy2(double s2x, double s2y) { return 4 * (s2x + s2y); }
    static constexpr double cxy2(double cx, double cy) { return 2 * (cx + cy); }
    static constexpr double xx_p0(double s2x, double cx, double s2y, double cy)
    {
        return 4 * (s2x * cy * cy + s2y * cx * cx);
    }
    static constexpr double xx_p1(double s2x, double cx, double s2y, double cy)
    {
        return 8 * (s2x * cy + s2y * cx);
    }

    // The vector forms of the weights on the tables of a walk (see above),
    // for the vectorised loops, their results out-parameters (as simd::load:
    // no vector crosses a call): dxy2 = 4 (sin^2 kx + sin^2 ky), cxy = 2 (cos
    // kx + cos ky), z2 = 2 Z of the plane, cc = -d_z = cxy + z2.
    template <class V>
    static OPTCOND_BODY void minus_dz(V& cc, const V& cxy, double z2)
    {
        cc = cxy + z2;
    }
    // sigma_zz's b / a_z = d_z^2 - d_xy^2.
    template <class V>
    static OPTCOND_BODY void zz_b(V& b, const V& dz2, const V& dxy2)
    {
        b = dz2 - dxy2;
    }
    // sigma_xx's b from sin^2 and 2 cos of the point's two axis values and
    // r = d2: (s2x (2 cos ky + 2 Z)^2 + s2y (2 cos kx + 2 Z)^2) - r.
    template <class V>
    static OPTCOND_BODY void xx_b(V& b, double s2x, double c2x, const V& s2y, const V& c2y, double z2,
                                  const V& d2)
    {
        const V cyz = c2y + z2;
        const double cxz = c2x + z2;
        b = (s2x * (cyz * cyz) + s2y * (cxz * cxz)) - d2;
    }
    // The f-sum weight f from d_xy^2, cxy, the plane's 2 tz cos kz (zf) and
    // cc = -d_z: zz 2 tz cos kz d_z, xx -d_xy^2/2 + (cos kx + cos ky) d_z.
    template <Component C, class V>
    static OPTCOND_BODY void f_weight(V& f, const V& dxy2, const V& cxy, double zf, const V& cc)
    {
        if constexpr (C == Component::zz) f = -(zf * cc);
        else f = -0.5 * dxy2 - 0.5 * (cxy * cc);
    }

private:
    static constexpr double magnitude(double x) { return x < 0 ? -x : x; }
    double mass_ = 0, tz_ = 1;
};
