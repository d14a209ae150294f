#include "kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "constants.h"
#include "kubo.h"
#include "simd.h"
#include "tasks.h"

namespace {

using optcond::two_pi;

// One grid axis reduced by its symmetries: the distinct values (as sin^2 k and
// cos k; on a kz axis the lattice's plane terms a_z and Z, lattice.h) with the
// number of grid points that share them. One allocation.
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
// n - j) give the same sin^2 and cos (`periodic` only where the lattice
// mirrors the plane).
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

// kz axis of a slab as the lattice's plane terms a_z = tz^2 sin^2 kz and Z
// = tz cos kz - mass, with the weight of each plane (1 when `weights` is
// null). When the slab is a run of the periodic grid its sin^2 and cos are
// taken from the in-plane axis (index j and n - j share them), so that mirror
// planes kz and 2 pi - kz get the same bits.
Axis kz_axis(const d_vector& K, const d_vector& Kz, const double* weights, bool periodic,
             const Axis& in_plane, const Lattice& lattice)
{
    if (!lattice.mirrors_kz()) throw std::logic_error("kernel: the kz axis reduction needs the kz mirror");
    const int n = static_cast<int>(K.size()), len = static_cast<int>(Kz.size());
    int first = periodic && std::isfinite(Kz[0]) ? static_cast<int>(std::lround(Kz[0] / two_pi * n)) : -1;
    if (first < 0 || first + len > n) first = -1;
    for (int i = 0; first >= 0 && i < len; ++i)
        if (Kz[i] != K[first + i]) first = -1;
    Axis a(Kz.size());
    for (int i = 0; i < len; ++i) {
        const double m = weights ? weights[i] : 1.0;
        double s2, c;
        if (first < 0) {
            double sk;
            sincos(Kz[i], &sk, &c);
            s2 = sk * sk;
        } else {
            const int j = first + i, rep = std::min(j, n - j);
            s2 = in_plane.s2(rep);
            c = in_plane.c(rep);
        }
        a.add(lattice.z_weight(s2), lattice.plane(c), m);
    }
    return a;
}

// The distinct in-plane points (kx <= ky among the axis representatives),
// packed eight by eight: 4 (sin^2 kx + sin^2 ky), 2 (cos kx + cos ky) and the
// multiplicity. The last pack is filled with copies of point 0 at weight 0.
// The columns start on 64-byte boundaries.
class InPlane {
public:
    // With `xx`, two more columns for sigma_xx's symmetric weight b =
    // P0 + Z P1 + Z^2 d_xy^2 - r (Z = tz cos kz - mass, lattice.h): P0 =
    // 4 (sin^2 kx cos^2 ky + sin^2 ky cos^2 kx), P1 = 8 (sin^2 kx cos ky +
    // sin^2 ky cos kx).
    InPlane(const Axis& a, bool xx, const Lattice& lattice)
    {
        if (!lattice.swaps_kx_ky()) throw std::logic_error("kernel: the in-plane table needs kx <-> ky");
        const std::size_t r = a.size(), np = r * (r + 1) / 2;
        packs_ = (np + 7) / 8;
        buf_.assign((xx ? 5 : 3) * 8 * packs_ + 8, 0.0);
        const std::size_t miss = reinterpret_cast<std::uintptr_t>(buf_.data()) / 8 % 8;
        base_ = buf_.data() + (8 - miss) % 8;
        std::size_t i = 0;
        for (std::size_t x = 0; x < r; ++x)
            for (std::size_t y = x; y < r; ++y, ++i) {
                set(0, i, Lattice::dxy2(a.s2(x), a.s2(y)));
                set(1, i, Lattice::cxy2(a.c(x), a.c(y)));
                set(2, i, a.mult(x) * a.mult(y) * (x == y ? 1.0 : 2.0));
                if (!xx) continue;
                set(3, i, Lattice::xx_p0(a.s2(x), a.c(x), a.s2(y), a.c(y)));
                set(4, i, Lattice::xx_p1(a.s2(x), a.c(x), a.s2(y), a.c(y)));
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
    const double* p0() const { return base_ + 24 * packs_; }
    const double* p1() const { return base_ + 32 * packs_; }

private:
    void set(std::size_t column, std::size_t i, double v) { base_[column * 8 * packs_ + i] = v; }
    std::size_t packs_;
    d_vector buf_;
    double* base_;
};

// Everything the sum needs of the in-plane grid K. It depends on K alone, and
// a run passes the same K at every energy point: the last one is kept (per
// thread) and rebuilt only when K changes, which saves O(Nk^2) work per call.
// The in-plane terms do not depend on the lattice's parameters, only on
// which of its symmetries reduce the plane.
struct Geometry {
    d_vector K;
    bool xx;
    bool mirror;
    bool periodic;
    Axis axis;
    InPlane table;
    Geometry(const d_vector& grid, bool with_xx, const Lattice& lattice)
        : K(grid),
          xx(with_xx),
          mirror(lattice.mirrors_in_plane()),
          periodic(mirror && grid.size() > 2 && is_periodic_grid(grid)),
          axis(in_plane_axis(grid, periodic)),
          table(axis, with_xx, lattice)
    {
    }
};

// The table of K, with sigma_xx's columns when `xx` (a table with them
// serves sigma_zz too).
const Geometry& geometry_of(const d_vector& K, bool xx, const Lattice& lattice)
{
    thread_local std::unique_ptr<Geometry> last;
    if (!last || last->K != K || (xx && !last->xx) || last->mirror != lattice.mirrors_in_plane())
        last = std::make_unique<Geometry>(K, xx, lattice);
    return *last;
}

std::vector<kubo::Point> point_terms(const std::vector<Resolvents>& points)
{
    std::vector<kubo::Point> pt;
    pt.reserve(points.size());
    for (const Resolvents& r : points) pt.push_back(kubo::point(r));
    return pt;
}

// Tasks of one kz plane against one block of in-plane points, the block
// small enough to stay in the L1 cache while the planes of a chunk run over
// it. The slots of a group of points (4 MB) stay within the L3 cache, and
// a window of up to a few hundred energies is one group: one wait per sum.
constexpr std::size_t block = 128, chunk = 64, max_slots = 1 << 16;

// The lanes of one task's sum.
struct Lanes {
    alignas(64) double v[8];
};

// One task: the packs b0 .. b1 - 1 of the in-plane table at the kz plane of
// the lattice's Z = cz (tz cos kz - mass: -d_z = 2 (cos kx + cos ky) + 2 Z),
// for the energy point p.
struct Task {
    const InPlane& ip;
    std::size_t b0, b1;
    double cz;
    const kubo::Point& p;
};

// The bodies, in vectors V of W doubles, n = 8 / W per pack of eight: lane l
// of a task's sum holds the points 8 i + l, whatever the vector width.
template <class V>
struct Pack {
    static constexpr int W = sizeof(V) / sizeof(double), n = 8 / W;
};

// The momentum terms of the lanes at `at` of a task: d_xy^2, r = |d|^2, the
// multiplicity w and the weight b, for sigma_zz (sin^2 kz, a factor of the
// plane, left out) d_z^2 - d_xy^2, for sigma_xx the symmetric weight
// (component.h), the kz plane entering through cos kz alone.
template <class V>
struct Terms {
    V dxy, d2, w, b;
};

template <class V, bool xx>
OPTCOND_BODY void terms_at(const Task& t, std::size_t at, Terms<V>& o)
{
    V cc;
    simd::load(cc, t.ip.cxy2() + at);
    simd::load(o.dxy, t.ip.dxy2() + at);
    simd::load(o.w, t.ip.weight() + at);
    // 2 c = 2 (cos kx + cos ky) + 2 cos kz: the doubling is exact, so d_z^2
    // is rounded as (c * c) * 4 would be.
    cc += 2 * t.cz;
    const V dz2 = cc * cc;
    o.d2 = o.dxy + dz2;
    if (xx) {
        V p0, p1;
        simd::load(p0, t.ip.p0() + at);
        simd::load(p1, t.ip.p1() + at);
        o.b = (p0 + t.cz * p1) + ((t.cz * t.cz) * o.dxy - o.d2);
    } else {
        o.b = dz2 - o.dxy;
    }
}

// A component's trace: the kernel (kubo.h) with the plane's weight a left
// out, times the multiplicity.
template <class V, bool xx>
OPTCOND_BODY Lanes component_body(const Task& t)
{
    constexpr int W = Pack<V>::W, n = Pack<V>::n;
    const kubo::Point& p = t.p;
    V acc[n] = {};
    for (std::size_t i = t.b0; i < t.b1; ++i)
        for (int h = 0; h < n; ++h) {
            Terms<V> k;
            terms_at<V, xx>(t, 8 * i + W * h, k);
            kubo::add(acc[h], p, k.d2, kubo::in_r, kubo::one, k.b, k.w);
        }
    Lanes out;
    simd::spill(acc, out.v);
    return out;
}

// The intraband and interband sums of one task.
struct PartLanes {
    Lanes intra, inter;
};

// The band products A_s A_s' per point (kubo.h), b/r folded into the
// division; their sum is the closed form's.
// sigma_zz's a = sin^2 kz is a factor of the plane.
template <class V, bool xx>
OPTCOND_BODY PartLanes parts_body(const Task& t)
{
    constexpr int W = Pack<V>::W, n = Pack<V>::n;
    const kubo::Point& p = t.p;
    V intra[n] = {}, inter[n] = {};
    for (std::size_t i = t.b0; i < t.b1; ++i)
        for (int h = 0; h < n; ++h) {
            Terms<V> k;
            terms_at<V, xx>(t, 8 * i + W * h, k);
            kubo::add_parts_of_b(intra[h], inter[h], p, k.d2, kubo::in_r, k.b, k.w);
        }
    PartLanes out;
    simd::spill(intra, out.intra.v);
    simd::spill(inter, out.inter.v);
    return out;
}

// The version of each body for each instruction set (simd.h), and the one
// the running machine takes.
OPTCOND_VERSIONS(Lanes, zz_task, (const Task& t), component_body<V, false>(t))
OPTCOND_VERSIONS(Lanes, xx_task, (const Task& t), component_body<V, true>(t))
OPTCOND_VERSIONS(PartLanes, zz_parts_task, (const Task& t), parts_body<V, false>(t))
OPTCOND_VERSIONS(PartLanes, xx_parts_task, (const Task& t), parts_body<V, true>(t))
const auto zz_task = OPTCOND_PICK(zz_task);
const auto xx_task = OPTCOND_PICK(xx_task);
const auto zz_parts_task = OPTCOND_PICK(zz_parts_task);
const auto xx_parts_task = OPTCOND_PICK(xx_parts_task);

// The lanes of a sum added in a fixed order.
double horizontal(const double (&t)[8])
{
    return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
}

}  // namespace

bool is_periodic_grid(const d_vector& K)
{
    const int n = static_cast<int>(K.size());
    for (int j = 0; j < n; ++j)
        if (K[j] != (two_pi - 0.0) * j / n + 0.0) return false;
    return true;
}

namespace {

// Every task of a weighted slab sum over the reduced grid at every energy
// point: task(Task) per (point, plane, block), then reduce(e, z, slots) with
// the slots of point e, slot b * planes + j, in a fixed order whatever the
// threads did.
template <class Slot, class TaskFn, class Reduce>
void sweep(const d_vector& K, const d_vector& Kz, const double* weights, bool xx,
           const std::vector<Resolvents>& points, TaskFn task, Reduce reduce,
           const std::function<void(std::size_t)>& finished, const Lattice& lattice)
{
    const Geometry& g = geometry_of(K, xx, lattice);
    const InPlane& ip = g.table;
    const Axis z = kz_axis(K, Kz, weights, g.periodic, g.axis, lattice);
    const std::size_t packs = ip.packs(), planes = z.size(), blocks = (packs + block - 1) / block;
    const std::vector<kubo::Point> pt = point_terms(points);
    thread_local std::vector<Slot> partial;
    tasks::run_items(
        points.size(), planes, blocks, chunk, max_slots,
        [&](std::size_t e, std::size_t j, std::size_t b) {
            const std::size_t b0 = b * block, b1 = std::min(packs, b0 + block);
            return task(Task{ip, b0, b1, z.c(j), pt[e]});
        },
        [&](std::size_t e, const Slot* slot) { reduce(e, z, blocks, slot); },
        [&](std::size_t n) {
            if (finished) finished(n);
        },
        partial);
}

// A component's sums, a the weight of the plane (a_z = tz^2 sin^2 kz for
// sigma_zz, 1 for sigma_xx): blocks outer and planes inner.
d_vector component_sums(bool xx, const d_vector& K, const d_vector& Kz, const double* weights,
                        const std::vector<Resolvents>& points,
                        const std::function<void(std::size_t)>& finished, const Lattice& lattice)
{
    d_vector sums(points.size(), 0.0);
    if (Kz.empty() || points.empty()) return sums;
    sweep<Lanes>(
        K, Kz, weights, xx, points, xx ? xx_task : zz_task,
        [&](std::size_t e, const Axis& z, std::size_t blocks, const Lanes* slot) {
            const std::size_t planes = z.size();
            double total[8] = {};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) {
                    const double a = xx ? z.mult(j) : z.mult(j) * z.s2(j);
                    for (int l = 0; l < 8; ++l) total[l] += a * slot[b * planes + j].v[l];
                }
            sums[e] = 32 * points[e].qe * points[e].qw * horizontal(total);
        },
        finished, lattice);
    return sums;
}

}  // namespace

d_vector closed_form_sums(const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished, const Lattice& lattice)
{
    return component_sums(false, K, Kz, weights, points, finished, lattice);
}

double closed_form_sum(const d_vector& K, const d_vector& Kz, const double* weights, double pe,
                       double qe, double pw, double qw, const Lattice& lattice)
{
    return closed_form_sums(K, Kz, weights, {{pe, qe, pw, qw}}, {}, lattice)[0];
}

double closed_form_sum(const d_vector& K, const d_vector& Kz, double pe, double qe, double pw,
                       double qw, const Lattice& lattice)
{
    return closed_form_sum(K, Kz, nullptr, pe, qe, pw, qw, lattice);
}

d_vector closed_form_sums(Component c, const d_vector& K, const d_vector& Kz, const double* weights,
                          const std::vector<Resolvents>& points,
                          const std::function<void(std::size_t)>& finished, const Lattice& lattice)
{
    return component_sums(c == Component::xx, K, Kz, weights, points, finished, lattice);
}

std::vector<BandParts> band_sums(Component c, const d_vector& K, const d_vector& Kz,
                                 const double* weights, const std::vector<Resolvents>& points,
                                 const std::function<void(std::size_t)>& finished,
                                 const Lattice& lattice)
{
    const d_vector totals = closed_form_sums(c, K, Kz, weights, points, {}, lattice);
    std::vector<BandParts> sums(points.size(), BandParts{0, 0, 0});
    for (std::size_t i = 0; i < points.size(); ++i) sums[i].total = totals[i];
    if (Kz.empty() || points.empty()) return sums;
    const bool xx = c == Component::xx;
    sweep<PartLanes>(
        K, Kz, weights, xx, points, xx ? xx_parts_task : zz_parts_task,
        [&](std::size_t e, const Axis& z, std::size_t blocks, const PartLanes* slot) {
            const std::size_t planes = z.size();
            double intra[8] = {}, inter[8] = {};
            for (std::size_t b = 0; b < blocks; ++b)
                for (std::size_t j = 0; j < planes; ++j) {
                    const double a = xx ? z.mult(j) : z.mult(j) * z.s2(j);
                    for (int l = 0; l < 8; ++l) {
                        intra[l] += a * slot[b * planes + j].intra.v[l];
                        inter[l] += a * slot[b * planes + j].inter.v[l];
                    }
                }
            const double q = 16 * points[e].qe * points[e].qw;
            sums[e].intra = q * horizontal(intra);
            sums[e].inter = q * horizontal(inter);
        },
        finished, lattice);
    return sums;
}
