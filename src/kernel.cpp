#include "kernel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "constants.h"
#include "tasks.h"

namespace {

using optcond::two_pi;

// Four doubles handled together; the compiler maps the arithmetic on the
// target's vector registers (one AVX register, two SSE2 registers).
typedef double v4d __attribute__((vector_size(32)));

// One grid axis reduced by its symmetries: the distinct values (as sin^2 k and
// cos k) with the number of grid points that share them. One allocation.
class Axis {
public:
    explicit Axis(std::size_t capacity) : cap_(capacity), buf_(3 * capacity) {}
    void add(double k, double m)
    {
        double sk, ck;
        sincos(k, &sk, &ck);
        add(sk * sk, ck, m);
    }
    void add(double s2, double c, double m)
    {
        buf_[size_] = s2;
        buf_[cap_ + size_] = c;
        buf_[2 * cap_ + size_] = m;
        ++size_;
    }
    std::size_t size() const { return size_; }
    double s2(std::size_t i) const { return buf_[i]; }
    double c(std::size_t i) const { return buf_[cap_ + i]; }
    double mult(std::size_t i) const { return buf_[2 * cap_ + i]; }

private:
    std::size_t cap_, size_ = 0;
    d_vector buf_;
};

bool is_periodic_grid(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    for (int j = 0; j < n; ++j)
        if (K[j] != (two_pi - 0.0) * j / n + 0.0) return false;
    return true;
}

// In-plane axis: on the periodic grid, k and 2 pi - k (grid indices j and
// n - j) give the same sin^2 and cos.
Axis in_plane_axis(const d_vector& K, bool periodic)
{
    const int n = static_cast<int>(K.size());
    Axis a(K.size());
    if (periodic)
        for (int j = 0; 2 * j <= n; ++j) a.add(K[j], j == 0 || 2 * j == n ? 1.0 : 2.0);
    else
        for (double k : K) a.add(k, 1.0);
    return a;
}

// kz axis of a slab, with the weight of each plane (1 when `weights` is
// null). When the slab is a run of the periodic grid its values are taken
// from the in-plane axis (index j and n - j share them), so that mirror planes
// kz and 2 pi - kz get the same bits.
Axis kz_axis(const d_vector& K, const d_vector& Kz, const double* weights, bool periodic,
             const Axis& in_plane)
{
    const int n = static_cast<int>(K.size()), len = static_cast<int>(Kz.size());
    int first = periodic && std::isfinite(Kz[0]) ? static_cast<int>(std::lround(Kz[0] / two_pi * n)) : -1;
    if (first < 0 || first + len > n) first = -1;
    for (int i = 0; first >= 0 && i < len; ++i)
        if (Kz[i] != K[first + i]) first = -1;
    Axis a(Kz.size());
    for (int i = 0; i < len; ++i) {
        const double m = weights ? weights[i] : 1.0;
        if (first < 0) {
            a.add(Kz[i], m);
            continue;
        }
        const int j = first + i, rep = std::min(j, n - j);
        a.add(in_plane.s2(rep), in_plane.c(rep), m);
    }
    return a;
}

// The distinct in-plane points (kx <= ky among the axis representatives),
// packed four by four: 4 (sin^2 kx + sin^2 ky), 2 (cos kx + cos ky) and the
// multiplicity. The last pack is filled with copies of point 0 at weight 0.
class InPlane {
public:
    // With `xx`, two more columns for sigma_xx's symmetric weight b =
    // P0 + cos kz P1 + cos^2 kz d_xy^2 - r: P0 = 4 (sin^2 kx cos^2 ky + sin^2
    // ky cos^2 kx), P1 = 8 (sin^2 kx cos ky + sin^2 ky cos kx).
    InPlane(const Axis& a, bool xx)
    {
        const std::size_t r = a.size(), np = r * (r + 1) / 2;
        packs_ = (np + 3) / 4;
        buf_.assign((xx ? 5 : 3) * packs_, v4d{});
        std::size_t i = 0;
        for (std::size_t x = 0; x < r; ++x)
            for (std::size_t y = x; y < r; ++y, ++i) {
                set(0, i, 4 * (a.s2(x) + a.s2(y)));
                set(1, i, 2 * (a.c(x) + a.c(y)));
                set(2, i, a.mult(x) * a.mult(y) * (x == y ? 1.0 : 2.0));
                if (!xx) continue;
                set(3, i, 4 * (a.s2(x) * a.c(y) * a.c(y) + a.s2(y) * a.c(x) * a.c(x)));
                set(4, i, 8 * (a.s2(x) * a.c(y) + a.s2(y) * a.c(x)));
            }
        for (; i < 4 * packs_; ++i) {
            set(0, i, buf_[0][0]);
            set(1, i, buf_[packs_][0]);
        }
    }
    std::size_t packs() const { return packs_; }
    const v4d* dxy2() const { return buf_.data(); }
    const v4d* cxy2() const { return buf_.data() + packs_; }
    const v4d* weight() const { return buf_.data() + 2 * packs_; }
    const v4d* p0() const { return buf_.data() + 3 * packs_; }
    const v4d* p1() const { return buf_.data() + 4 * packs_; }

private:
    void set(std::size_t column, std::size_t i, double v) { buf_[column * packs_ + i / 4][i % 4] = v; }
    std::size_t packs_;
    std::vector<v4d> buf_;
};

// Everything the sum needs of the in-plane grid K. It depends on K alone, and
// a run passes the same K at every energy point: the last one is kept (per
// thread) and rebuilt only when K changes, which saves O(Nk^2) work per call.
struct Geometry {
    d_vector K;
    bool xx;
    bool periodic;
    Axis axis;
    InPlane table;
    Geometry(const d_vector& grid, bool with_xx)
        : K(grid),
          xx(with_xx),
          periodic(grid.size() > 2 && is_periodic_grid(grid)),
          axis(in_plane_axis(grid, periodic)),
          table(axis, with_xx)
    {
    }
};

// The table of K, with sigma_xx's columns when `xx` (a table with them
// serves sigma_zz too).
const Geometry& geometry_of(const d_vector& K, bool xx = false)
{
    thread_local std::unique_ptr<Geometry> last;
    if (!last || last->K != K || (xx && !last->xx)) last = std::make_unique<Geometry>(K, xx);
    return *last;
}

// The terms of the trace that depend on the energy point alone.
struct Point {
    double Ce, Ye2, Re2, Cw, Yw2, Rw2, P4;
};

std::vector<Point> point_terms(const std::vector<Resolvents>& points)
{
    std::vector<Point> pt;
    pt.reserve(points.size());
    for (const Resolvents& r : points)
        pt.push_back({r.pe * r.pe - r.qe * r.qe, 4 * r.pe * r.pe * r.qe * r.qe, r.pe * r.pe + r.qe * r.qe,
                      r.pw * r.pw - r.qw * r.qw, 4 * r.pw * r.pw * r.qw * r.qw, r.pw * r.pw + r.qw * r.qw,
                      4 * r.pe * r.pw});
    return pt;
}

// Tasks of one kz plane against one block of in-plane points, the block
// small enough to stay in the L1 cache while the planes of a chunk run over
// it. The slots of a group of points stay within the L2 cache.
constexpr std::size_t block = 256, chunk = 64, max_slots = 1 << 15;

// The intraband and interband sums of one task.
struct PartSums {
    v4d intra, inter;
};

double horizontal(const v4d& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

}  // namespace

d_vector closed_form_sums(const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished)
{
    d_vector sums(points.size(), 0.0);
    if (Kz.empty() || points.empty()) return sums;
    const Geometry& g = geometry_of(K);
    const InPlane& ip = g.table;
    const Axis z = kz_axis(K, Kz, weights, g.periodic, g.axis);
    const std::size_t packs = ip.packs();
    const v4d* dxy2 = ip.dxy2();
    const v4d* cxy2 = ip.cxy2();
    const v4d* weight = ip.weight();

    const std::vector<Point> pt = point_terms(points);
    const std::size_t planes = z.size(), blocks = (packs + block - 1) / block;
    thread_local std::vector<v4d> partial;
    tasks::run_items(
        points.size(), planes, blocks, chunk, max_slots,
        [&](std::size_t e, std::size_t j, std::size_t b) {
            const double Ce = pt[e].Ce, Ye2 = pt[e].Ye2, Re2 = pt[e].Re2;
            const double Cw = pt[e].Cw, Yw2 = pt[e].Yw2, Rw2 = pt[e].Rw2, P4 = pt[e].P4;
            const std::size_t b0 = b * block, b1 = std::min(packs, b0 + block);
            // 2 c = 2 (cos kx + cos ky) + 2 cos kz: the doubling is exact, so
            // d_z^2 is rounded as (c * c) * 4 would be.
            const double cz2 = 2 * z.c(j);
            v4d acc{};
            for (std::size_t i = b0; i < b1; ++i) {
                const v4d cc = cxy2[i] + cz2;
                const v4d dz2 = cc * cc;
                const v4d d2 = dxy2[i] + dz2;
                const v4d Xe = Ce - d2, Xw = Cw - d2;
                const v4d num = (Re2 + d2) * (Rw2 + d2) + P4 * (dz2 - dxy2[i]);
                acc += weight[i] * num / ((Xe * Xe + Ye2) * (Xw * Xw + Yw2));
            }
            return acc;
        },
        [&](std::size_t e, const v4d* slot) {
            // Fixed order, blocks outer and planes inner, whatever the
            // threads did.
            v4d total{};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) total += (z.mult(j) * z.s2(j)) * slot[b * planes + j];
            sums[e] = 32 * points[e].qe * points[e].qw * ((total[0] + total[1]) + (total[2] + total[3]));
        },
        [&](std::size_t n) {
            if (finished) finished(n);
        },
        partial);
    return sums;
}

double closed_form_sum(const d_vector& K, const d_vector& Kz, const double* weights, double pe,
                       double qe, double pw, double qw)
{
    return closed_form_sums(K, Kz, weights, {{pe, qe, pw, qw}})[0];
}

double closed_form_sum(const d_vector& K, const d_vector& Kz, double pe, double qe, double pw,
                       double qw)
{
    return closed_form_sum(K, Kz, nullptr, pe, qe, pw, qw);
}

namespace {

// The reduced grid of one weighted slab sum and its task counts.
struct Sweep {
    const Geometry& g;
    const InPlane& ip;
    const Axis z;
    const std::size_t packs, planes, blocks;
    Sweep(const d_vector& K, const d_vector& Kz, const double* weights, bool xx)
        : g(geometry_of(K, xx)),
          ip(g.table),
          z(kz_axis(K, Kz, weights, g.periodic, g.axis)),
          packs(ip.packs()),
          planes(z.size()),
          blocks((packs + block - 1) / block)
    {
    }
};

// sigma_xx's sum: a = 1, b the symmetric weight (component.h), the kz plane
// entering through cos kz alone.
d_vector xx_sums(const d_vector& K, const d_vector& Kz, const double* weights,
                 const std::vector<Resolvents>& points, const std::function<void(std::size_t)>& finished)
{
    d_vector sums(points.size(), 0.0);
    if (Kz.empty() || points.empty()) return sums;
    const Sweep S(K, Kz, weights, true);
    const Axis& z = S.z;
    const std::size_t packs = S.packs, planes = S.planes, blocks = S.blocks;
    const v4d *dxy2 = S.ip.dxy2(), *cxy2 = S.ip.cxy2(), *weight = S.ip.weight(), *p0 = S.ip.p0(), *p1 = S.ip.p1();
    const std::vector<Point> pt = point_terms(points);
    thread_local std::vector<v4d> partial;
    tasks::run_items(
        points.size(), planes, blocks, chunk, max_slots,
        [&](std::size_t e, std::size_t j, std::size_t b) {
            const Point& P = pt[e];
            const std::size_t b0 = b * block, b1 = std::min(packs, b0 + block);
            const double cz = z.c(j), cz2 = 2 * cz, czz = cz * cz;
            v4d acc{};
            for (std::size_t i = b0; i < b1; ++i) {
                const v4d cc = cxy2[i] + cz2;
                const v4d dz2 = cc * cc;
                const v4d d2 = dxy2[i] + dz2;
                const v4d Xe = P.Ce - d2, Xw = P.Cw - d2;
                const v4d bx = (p0[i] + cz * p1[i]) + (czz * dxy2[i] - d2);
                const v4d num = (P.Re2 + d2) * (P.Rw2 + d2) + P.P4 * bx;
                acc += weight[i] * num / ((Xe * Xe + P.Ye2) * (Xw * Xw + P.Yw2));
            }
            return acc;
        },
        [&](std::size_t e, const v4d* slot) {
            v4d total{};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) total += z.mult(j) * slot[b * planes + j];
            sums[e] = 32 * points[e].qe * points[e].qw * horizontal(total);
        },
        [&](std::size_t n) {
            if (finished) finished(n);
        },
        partial);
    return sums;
}

}  // namespace

d_vector closed_form_sums(Component c, const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished)
{
    if (c == Component::zz) return closed_form_sums(K, Kz, weights, points, finished);
    return xx_sums(K, Kz, weights, points, finished);
}

std::vector<BandParts> band_sums(Component c, const d_vector& K, const d_vector& Kz,
                                 const double* weights, const std::vector<Resolvents>& points,
                                 const std::function<void(std::size_t)>& finished)
{
    const d_vector totals = closed_form_sums(c, K, Kz, weights, points, {});
    std::vector<BandParts> sums(points.size(), BandParts{0, 0, 0});
    for (std::size_t i = 0; i < points.size(); ++i) sums[i].total = totals[i];
    if (Kz.empty() || points.empty()) return sums;
    const bool xx = c == Component::xx;
    const Sweep S(K, Kz, weights, xx);
    const Axis& z = S.z;
    const std::size_t packs = S.packs, planes = S.planes, blocks = S.blocks;
    const v4d *dxy2 = S.ip.dxy2(), *cxy2 = S.ip.cxy2(), *weight = S.ip.weight();
    const v4d *p0 = xx ? S.ip.p0() : nullptr, *p1 = xx ? S.ip.p1() : nullptr;
    const std::vector<Point> pt = point_terms(points);
    const v4d one = {1, 1, 1, 1};
    thread_local std::vector<PartSums> partial;
    // Per point, with E = (|zeta_e|^2 + r)(|zeta_w|^2 + r), F = 4 p_e p_w r
    // and R = r (1 at a node):
    //   intra = 16 q_e q_w (a R + b)(E + F) / (R |D_e|^2 |D_w|^2),
    //   inter = 16 q_e q_w (a R - b)(E - F) / (R |D_e|^2 |D_w|^2),
    // the band products A_s A_s' over the common denominator; their sum is
    // the closed form's 32 q_e q_w (a E + 4 p_e p_w b) / (|D_e|^2 |D_w|^2).
    // sigma_zz's a = sin^2 kz is a factor of the plane.
    tasks::run_items(
        points.size(), planes, blocks, chunk, max_slots,
        [&](std::size_t e, std::size_t j, std::size_t b) {
            const Point& P = pt[e];
            const std::size_t b0 = b * block, b1 = std::min(packs, b0 + block);
            const double cz = z.c(j), cz2 = 2 * cz, czz = cz * cz;
            PartSums acc{{}, {}};
            for (std::size_t i = b0; i < b1; ++i) {
                const v4d cc = cxy2[i] + cz2;
                const v4d dz2 = cc * cc;
                const v4d d2 = dxy2[i] + dz2;
                const v4d Xe = P.Ce - d2, Xw = P.Cw - d2;
                const v4d B = xx ? (p0[i] + cz * p1[i]) + (czz * dxy2[i] - d2) : dz2 - dxy2[i];
                const v4d R = d2 < node_r ? one : d2;
                const v4d E = (P.Re2 + d2) * (P.Rw2 + d2), F = P.P4 * d2;
                const v4d inv = weight[i] / (R * ((Xe * Xe + P.Ye2) * (Xw * Xw + P.Yw2)));
                acc.intra += (R + B) * (E + F) * inv;
                acc.inter += (R - B) * (E - F) * inv;
            }
            return acc;
        },
        [&](std::size_t e, const PartSums* slot) {
            v4d intra{}, inter{};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) {
                    const double a = xx ? z.mult(j) : z.mult(j) * z.s2(j);
                    intra += a * slot[b * planes + j].intra;
                    inter += a * slot[b * planes + j].inter;
                }
            const double q = 16 * points[e].qe * points[e].qw;
            sums[e].intra = q * horizontal(intra);
            sums[e].inter = q * horizontal(inter);
        },
        [&](std::size_t n) {
            if (finished) finished(n);
        },
        partial);
    return sums;
}
