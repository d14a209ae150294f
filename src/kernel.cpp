#include "kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "constants.h"
#include "simd.h"
#include "tasks.h"

namespace {

using optcond::two_pi;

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
// packed eight by eight: 4 (sin^2 kx + sin^2 ky), 2 (cos kx + cos ky) and the
// multiplicity. The last pack is filled with copies of point 0 at weight 0.
// The columns start on 64-byte boundaries.
class InPlane {
public:
    explicit InPlane(const Axis& a)
    {
        const std::size_t r = a.size(), np = r * (r + 1) / 2;
        packs_ = (np + 7) / 8;
        buf_.assign(3 * 8 * packs_ + 8, 0.0);
        const std::size_t miss = reinterpret_cast<std::uintptr_t>(buf_.data()) / 8 % 8;
        base_ = buf_.data() + (8 - miss) % 8;
        std::size_t i = 0;
        for (std::size_t x = 0; x < r; ++x)
            for (std::size_t y = x; y < r; ++y, ++i) {
                set(0, i, 4 * (a.s2(x) + a.s2(y)));
                set(1, i, 2 * (a.c(x) + a.c(y)));
                set(2, i, a.mult(x) * a.mult(y) * (x == y ? 1.0 : 2.0));
            }
        for (; i < 8 * packs_; ++i) {
            set(0, i, base_[0]);
            set(1, i, base_[8 * packs_]);
        }
    }
    InPlane(const InPlane&) = delete;
    InPlane& operator=(const InPlane&) = delete;
    std::size_t packs() const { return packs_; }
    const double* dxy2() const { return base_; }
    const double* cxy2() const { return base_ + 8 * packs_; }
    const double* weight() const { return base_ + 16 * packs_; }

private:
    void set(std::size_t column, std::size_t i, double v) { base_[column * 8 * packs_ + i] = v; }
    std::size_t packs_;
    d_vector buf_;
    double* base_;
};

// Everything the sum needs of the in-plane grid K. It depends on K alone, and
// a run passes the same K at every energy point: the last one is kept (per
// thread) and rebuilt only when K changes, which saves O(Nk^2) work per call.
struct Geometry {
    d_vector K;
    bool periodic;
    Axis axis;
    InPlane table;
    explicit Geometry(const d_vector& grid)
        : K(grid),
          periodic(grid.size() > 2 && is_periodic_grid(grid)),
          axis(in_plane_axis(grid, periodic)),
          table(axis)
    {
    }
};

const Geometry& geometry_of(const d_vector& K)
{
    thread_local std::unique_ptr<Geometry> last;
    if (!last || last->K != K) last = std::make_unique<Geometry>(K);
    return *last;
}

// The terms of the trace that depend on the energy point alone.
struct Point {
    double Ce, Ye2, Re2, Cw, Yw2, Rw2, P4;
};

// The lanes of one task's sum.
struct Lanes {
    alignas(64) double v[8];
};

// Sum of the trace's numerator over denominators, times the multiplicity,
// over the packs b0 .. b1 - 1 of the in-plane table at one kz plane (2 cos kz
// = cz2): lane l holds the points 8 i + l, whatever the vector width.
// The body in vectors V of W doubles, n = 8 / W per pack.
template <class V>
OPTCOND_BODY Lanes block_body(const double* dxy2, const double* cxy2, const double* weight,
                              std::size_t b0, std::size_t b1, double cz2, const Point& p)
{
    constexpr int W = sizeof(V) / sizeof(double), n = 8 / W;
    V acc[n] = {};
    for (std::size_t i = b0; i < b1; ++i)
        for (int h = 0; h < n; ++h) {
            const std::size_t at = 8 * i + W * h;
            V cc, dxy, w;
            simd::load(cc, cxy2 + at);
            simd::load(dxy, dxy2 + at);
            simd::load(w, weight + at);
            // 2 c = 2 (cos kx + cos ky) + 2 cos kz: the doubling is exact,
            // so d_z^2 is rounded as (c * c) * 4 would be.
            cc += cz2;
            const V dz2 = cc * cc;
            const V d2 = dxy + dz2;
            const V Xe = p.Ce - d2, Xw = p.Cw - d2;
            const V num = (p.Re2 + d2) * (p.Rw2 + d2) + p.P4 * (dz2 - dxy);
            acc[h] += w * num / ((Xe * Xe + p.Ye2) * (Xw * Xw + p.Yw2));
        }
    Lanes out;
    for (int h = 0; h < n; ++h)
        for (int l = 0; l < W; ++l) out.v[W * h + l] = acc[h][l];
    return out;
}

using BlockSum = Lanes (*)(const double*, const double*, const double*, std::size_t, std::size_t, double,
                           const Point&);

Lanes block_generic(const double* dxy2, const double* cxy2, const double* weight, std::size_t b0,
                    std::size_t b1, double cz2, const Point& p)
{
    return block_body<simd::v2d>(dxy2, cxy2, weight, b0, b1, cz2, p);
}

OPTCOND_AVX2 Lanes block_avx2(const double* dxy2, const double* cxy2, const double* weight, std::size_t b0,
                              std::size_t b1, double cz2, const Point& p)
{
    return block_body<simd::v4d>(dxy2, cxy2, weight, b0, b1, cz2, p);
}

OPTCOND_AVX512 Lanes block_avx512(const double* dxy2, const double* cxy2, const double* weight,
                                  std::size_t b0, std::size_t b1, double cz2, const Point& p)
{
    return block_body<simd::v8d>(dxy2, cxy2, weight, b0, b1, cz2, p);
}

}  // namespace

bool is_periodic_grid(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    for (int j = 0; j < n; ++j)
        if (K[j] != (two_pi - 0.0) * j / n + 0.0) return false;
    return true;
}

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
    const double* dxy2 = ip.dxy2();
    const double* cxy2 = ip.cxy2();
    const double* weight = ip.weight();
    static const BlockSum block_sum = simd::pick(block_generic, block_avx2, block_avx512);

    std::vector<Point> pt;
    pt.reserve(points.size());
    for (const Resolvents& r : points)
        pt.push_back({r.pe * r.pe - r.qe * r.qe, 4 * r.pe * r.pe * r.qe * r.qe, r.pe * r.pe + r.qe * r.qe,
                      r.pw * r.pw - r.qw * r.qw, 4 * r.pw * r.pw * r.qw * r.qw, r.pw * r.pw + r.qw * r.qw,
                      4 * r.pe * r.pw});

    // Tasks of one kz plane against one block of in-plane points, the block
    // small enough to stay in the L1 cache while the planes of a chunk run
    // over it. The slots of a group of points stay within the L2 cache.
    constexpr std::size_t block = 128, chunk = 64, max_slots = 1 << 14;
    const std::size_t planes = z.size(), blocks = (packs + block - 1) / block;
    thread_local std::vector<Lanes> partial;
    tasks::run_items(
        points.size(), planes, blocks, chunk, max_slots,
        [&](std::size_t e, std::size_t j, std::size_t b) {
            const std::size_t b0 = b * block, b1 = std::min(packs, b0 + block);
            return block_sum(dxy2, cxy2, weight, b0, b1, 2 * z.c(j), pt[e]);
        },
        [&](std::size_t e, const Lanes* slot) {
            // Fixed order, blocks outer and planes inner, whatever the
            // threads did.
            double total[8] = {};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) {
                    const double m = z.mult(j) * z.s2(j);
                    for (int l = 0; l < 8; ++l) total[l] += m * slot[b * planes + j].v[l];
                }
            const double t = ((total[0] + total[1]) + (total[2] + total[3])) +
                             ((total[4] + total[5]) + (total[6] + total[7]));
            sums[e] = 32 * points[e].qe * points[e].qw * t;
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
