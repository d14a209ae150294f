#include "density.h"

#include <omp.h>

#include <boost/mpi/collectives/all_reduce.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "constants.h"
#include "simd.h"
#include "slabs.h"
#include "tools.h"

namespace {

using optcond::four_pi;
using optcond::two_pi;

constexpr double eps_max = 6;  // |d| <= 6, reached at k = 0

// Eight momentum points are handled together, in vectors of the instruction
// set's width (simd.h); each scatters into four nodes.
using simd::v4d;
// Four doubles at any address of a double (the node arrays are scattered
// into at every offset).
typedef double v4d_u __attribute__((vector_size(32), aligned(8), may_alias));

// Cubic Lagrange weights of the nodes n - 1, n, n + 1, n + 2 for a point at
// n + t, 0 <= t < 1, as a polynomial in t: w(t) = ((C3 t + C2) t + C1) t + C0.
constexpr v4d C0 = {0, 1, 0, 0};
constexpr v4d C1 = {-1.0 / 3, -0.5, 1, -1.0 / 6};
constexpr v4d C2 = {0.5, -1, 0.5, 0};
constexpr v4d C3 = {-1.0 / 6, 0.5, -0.5, 1.0 / 6};

// One axis of the periodic grid reduced by k -> 2 pi - k: the values j of
// 0 .. Nk/2 with 4 sin^2 k_j, 2 cos k_j and twice the multiplicity (the
// factor 2 of an in-plane pair x < y), padded by 7 copies of the last value
// at weight 0 so that rows can be read eight at a time. As a kz axis, plane j
// stands for plane[j] grid planes (distinct_planes below).
struct HalfAxis {
    int R;
    d_vector s4, c2, w2, s2, mult, plane;
    explicit HalfAxis(int Nk)
    {
        const d_vector K = linspace(0, two_pi, Nk, false);
        R = Nk / 2 + 1;
        for (int j = 0; j < R + 7; ++j) {
            const int i = std::min(j, R - 1);
            double s, c;
            sincos(K[i], &s, &c);
            const double m = j >= R ? 0.0 : (i == 0 || 2 * i == Nk) ? 1.0 : 2.0;
            s2.push_back(s * s);
            s4.push_back(4 * (s * s));
            c2.push_back(2 * c);
            mult.push_back(m);
            w2.push_back(2 * m);
        }
        // On even Nk, k -> pi - k in all three axes pairs plane j with plane
        // Nk/2 - j (the in-plane rows are mapped onto themselves).
        plane = mult;
        if (Nk % 2 == 0)
            for (int j = 0; 4 * j < Nk; ++j) plane[j] += mult[Nk / 2 - j];
    }
};

// The kz planes that stand for all: 0 .. Nk/2, or 0 .. Nk/4 on even Nk.
int distinct_planes(int Nk) { return Nk % 2 == 0 ? Nk / 4 + 1 : Nk / 2 + 1; }

// Adds one in-plane row (kz plane j, kx index x, every ky index y >= x) to
// the node arrays a, b of the component C, in vectors V. The points scatter
// in the order of y, whatever the width.
template <Component C, class V>
OPTCOND_BODY void row_body(const HalfAxis& ax, int j, int x, double inv_h, long Nd, double* a,
                           double* b)
{
    constexpr int W = sizeof(V) / sizeof(double);
    // Plane multiplicity, times sin^2 kz for sigma_zz.
    const double az = C == Component::zz ? ax.plane[j] * ax.s2[j] : ax.plane[j];
    if (az == 0) return;
    const double cz2 = ax.c2[j];
    const double s4x = ax.s4[x], c2x = ax.c2[x], s2x = ax.s2[x];
    const double wx = ax.mult[x] * az;
    const double shift = 6755399441055744.0;  // 1.5 2^52
    const V round_shift = V{} + shift;
    const V last_cell = round_shift + static_cast<double>(Nd - 1);
    long shift_bits;
    __builtin_memcpy(&shift_bits, &shift, sizeof shift);
    for (int y = x; y < ax.R; y += W) {
        V s4y, c2y, w2y;
        simd::load(s4y, &ax.s4[y]);
        simd::load(c2y, &ax.c2[y]);
        simd::load(w2y, &ax.w2[y]);
        const V dxy2 = s4x + s4y;
        // 2 (cos kx + cos ky) + 2 cos kz, rounded as the direct sum rounds it.
        const V cc = (c2x + c2y) + cz2;
        const V dz2 = cc * cc;
        const V d2 = dxy2 + dz2;
        V wa = wx * w2y;
        if (y == x) wa[0] *= 0.5;  // y = x counts once, not twice
        // sigma_xx: 4 [sin^2 kx (cos ky + cos kz)^2 + sin^2 ky (cos kx + cos kz)^2] - r.
        V bk;
        if (C == Component::zz) {
            bk = dz2 - dxy2;
        } else {
            V s2y;
            simd::load(s2y, &ax.s2[y]);
            const V cyz = c2y + cz2;
            const double cxz = c2x + cz2;
            bk = (s2x * (cyz * cyz) + s2y * (cxz * cxz)) - d2;
        }
        const V wb = wa * bk;
        V eps;
        for (int l = 0; l < W; ++l) eps[l] = __builtin_sqrt(d2[l]);
        const V pos = eps * inv_h;
        // Cell n = floor(pos) within [0, Nd - 1] (eps = 6 up to rounding is
        // the last), found in the vector registers: adding 1.5 2^52 rounds to
        // an integer, whose bits then sit at the bottom of the mantissa. A
        // point on a node may land in the cell below it with t = 1, which
        // gives the same weights.
        V big = (pos - 0.5) + round_shift;
        big = big < round_shift ? round_shift : big;
        big = big > last_cell ? last_cell : big;
        const V t = pos - (big - round_shift);
        for (int l = 0; l < W; ++l) {
            const double cell = big[l];
            long bits;
            __builtin_memcpy(&bits, &cell, sizeof cell);
            const long n = bits - shift_bits;
            const v4d wt = ((C3 * t[l] + C2) * t[l] + C1) * t[l] + C0;
            // Node n - 1 sits at index n.
            *reinterpret_cast<v4d_u*>(a + n) += wa[l] * wt;
            *reinterpret_cast<v4d_u*>(b + n) += wb[l] * wt;
        }
    }
}

using AddRow = void (*)(const HalfAxis&, int, int, double, long, double*, double*);

// The version of each body for each instruction set (simd.h), and the one
// the running machine takes.
#define OPTCOND_ROWS(name, C)                                                                       \
    void name##_generic(const HalfAxis& ax, int j, int x, double inv_h, long Nd, double* a,         \
                        double* b)                                                                  \
    {                                                                                               \
        row_body<C, simd::v2d>(ax, j, x, inv_h, Nd, a, b);                                          \
    }                                                                                               \
    OPTCOND_AVX2 void name##_avx2(const HalfAxis& ax, int j, int x, double inv_h, long Nd,          \
                                  double* a, double* b)                                             \
    {                                                                                               \
        row_body<C, simd::v4d>(ax, j, x, inv_h, Nd, a, b);                                          \
    }                                                                                               \
    OPTCOND_AVX512 void name##_avx512(const HalfAxis& ax, int j, int x, double inv_h, long Nd,      \
                                      double* a, double* b)                                         \
    {                                                                                               \
        row_body<C, simd::v8d>(ax, j, x, inv_h, Nd, a, b);                                          \
    }                                                                                               \
    const AddRow name = simd::pick(name##_generic, name##_avx2, name##_avx512);

OPTCOND_ROWS(zz_row, Component::zz)
OPTCOND_ROWS(xx_row, Component::xx)
#undef OPTCOND_ROWS

// The node sum of node_sum() below over the len nodes (a multiple of 4) of
// the arrays a, b, r.
struct NodeTerms {
    double Ce, Ye2, Re2, Cw, Yw2, Rw2, P4;
};

template <class V>
OPTCOND_BODY double node_body(const NodeTerms& z, const double* a, const double* b, const double* r,
                              std::size_t len)
{
    // Eight nodes at a time (independent lanes keep the divider busy); fixed
    // order: lane l sums the nodes 8 m + l, a last group of four goes to the
    // lanes 0 .. 3.
    constexpr int W = sizeof(V) / sizeof(double), n = 8 / W;
    V acc[n] = {};
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        for (int h = 0; h < n; ++h) {
            V ri, ai, bi;
            simd::load(ri, r + i + W * h);
            simd::load(ai, a + i + W * h);
            simd::load(bi, b + i + W * h);
            const V Xe = z.Ce - ri, Xw = z.Cw - ri;
            const V num = ai * ((z.Re2 + ri) * (z.Rw2 + ri)) + z.P4 * bi;
            acc[h] += num / ((Xe * Xe + z.Ye2) * (Xw * Xw + z.Yw2));
        }
    double lanes[8];
    for (int h = 0; h < n; ++h)
        for (int l = 0; l < W; ++l) lanes[W * h + l] = acc[h][l];
    for (; i < len; ++i) {
        const double ri = r[i], Xe = z.Ce - ri, Xw = z.Cw - ri;
        const double num = a[i] * ((z.Re2 + ri) * (z.Rw2 + ri)) + z.P4 * b[i];
        lanes[i % 8] += num / ((Xe * Xe + z.Ye2) * (Xw * Xw + z.Yw2));
    }
    const double s0 = lanes[0] + lanes[4], s1 = lanes[1] + lanes[5];
    const double s2 = lanes[2] + lanes[6], s3 = lanes[3] + lanes[7];
    return (s0 + s1) + (s2 + s3);
}

using NodeSum = double (*)(const NodeTerms&, const double*, const double*, const double*,
                           std::size_t);

// The two sums of the band parts (node_sum_parts) over the len nodes (a
// multiple of 4) of a, c = b/r and r: X = (a E + c F) / |D_e|^2 |D_w|^2 and
// Y = (a F + c E) / |D_e|^2 |D_w|^2, in the lanes of node_body.
template <class V>
OPTCOND_BODY void parts_body(const NodeTerms& z, const double* a, const double* c, const double* r,
                             std::size_t len, double* xy)
{
    constexpr int W = sizeof(V) / sizeof(double), n = 8 / W;
    V X[n] = {}, Y[n] = {};
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8)
        for (int h = 0; h < n; ++h) {
            V ri, ai, ci;
            simd::load(ri, r + i + W * h);
            simd::load(ai, a + i + W * h);
            simd::load(ci, c + i + W * h);
            const V Xe = z.Ce - ri, Xw = z.Cw - ri;
            const V inv = 1 / ((Xe * Xe + z.Ye2) * (Xw * Xw + z.Yw2));
            const V E = (z.Re2 + ri) * (z.Rw2 + ri), F = z.P4 * ri;
            X[h] += (ai * E + ci * F) * inv;
            Y[h] += (ai * F + ci * E) * inv;
        }
    double lx[8], ly[8];
    for (int h = 0; h < n; ++h)
        for (int l = 0; l < W; ++l) {
            lx[W * h + l] = X[h][l];
            ly[W * h + l] = Y[h][l];
        }
    for (; i < len; ++i) {
        const double ri = r[i], Xe = z.Ce - ri, Xw = z.Cw - ri;
        const double inv = 1 / ((Xe * Xe + z.Ye2) * (Xw * Xw + z.Yw2));
        const double E = (z.Re2 + ri) * (z.Rw2 + ri), F = z.P4 * ri;
        lx[i % 8] += (a[i] * E + c[i] * F) * inv;
        ly[i % 8] += (a[i] * F + c[i] * E) * inv;
    }
    const auto fold = [](const double* t) {
        return ((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]));
    };
    xy[0] = fold(lx);
    xy[1] = fold(ly);
}

using PartsSum = void (*)(const NodeTerms&, const double*, const double*, const double*, std::size_t,
                          double*);

void parts_generic(const NodeTerms& z, const double* a, const double* c, const double* r,
                   std::size_t len, double* xy)
{
    parts_body<simd::v2d>(z, a, c, r, len, xy);
}

OPTCOND_AVX2 void parts_avx2(const NodeTerms& z, const double* a, const double* c, const double* r,
                             std::size_t len, double* xy)
{
    parts_body<simd::v4d>(z, a, c, r, len, xy);
}

OPTCOND_AVX512 void parts_avx512(const NodeTerms& z, const double* a, const double* c,
                                 const double* r, std::size_t len, double* xy)
{
    parts_body<simd::v8d>(z, a, c, r, len, xy);
}

double nodes_generic(const NodeTerms& z, const double* a, const double* b, const double* r,
                     std::size_t len)
{
    return node_body<simd::v2d>(z, a, b, r, len);
}

OPTCOND_AVX2 double nodes_avx2(const NodeTerms& z, const double* a, const double* b, const double* r,
                               std::size_t len)
{
    return node_body<simd::v4d>(z, a, b, r, len);
}

OPTCOND_AVX512 double nodes_avx512(const NodeTerms& z, const double* a, const double* b,
                                   const double* r, std::size_t len)
{
    return node_body<simd::v8d>(z, a, b, r, len);
}

}  // namespace

LatticeDensities::LatticeDensities(int Nk, long Nd, Component c)
    : Nk_(Nk), c_(c), Nd_(Nd), h_(eps_max / static_cast<double>(Nd - 1)), len_((Nd + 3 + 3) / 4 * 4)
{
    if (Nk < 1 || Nd < 2) throw std::invalid_argument("LatticeDensities: needs Nk >= 1 and Nd >= 2");
    a_.assign(len_, 0.0);
    b_.assign(len_, 0.0);
    r_.resize(len_);
    ratio_.assign(len_, 0.0);
    for (std::size_t i = 0; i < len_; ++i) {
        const double eps = (static_cast<double>(i) - 1) * h_;
        r_[i] = eps * eps;
    }
}

int LatticeDensities::planes() const { return distinct_planes(Nk_); }

void LatticeDensities::add_planes(int first, int count, const std::function<void(double)>& progress)
{
    if (count <= 0) return;
    const HalfAxis ax(Nk_);
    const double inv_h = 1 / h_;
    const int R = ax.R;
    const long tasks = static_cast<long>(count) * R;  // (plane, row) pairs
    const int T = std::max(1, omp_get_max_threads());
    const AddRow add_row = c_ == Component::zz ? zz_row : xx_row;
    std::vector<d_vector> own(T);
    std::atomic<long> done{0};
    if (progress) progress(0.0);
#pragma omp parallel num_threads(T)
    {
        const int id = omp_get_thread_num();
        d_vector& mine = own[id];
        mine.assign(2 * len_, 0.0);
        double* a = mine.data();
        double* b = mine.data() + len_;
        // Rows go to threads in a fixed round of chunks, not to whichever is
        // free: each thread's sum, and so the result, is the same run to run.
        // Rows shorten along x; chunks of 16 dealt in turn keep the threads'
        // loads within a chunk of each other.
#pragma omp for schedule(static, 1)
        for (long task = 0; task < tasks; ++task) {
            const int j = first + static_cast<int>(task / R), x = static_cast<int>(task % R);
            add_row(ax, j, x, inv_h, Nd_, a, b);
            const long now = ++done;
            if (progress && id == 0) progress(static_cast<double>(now) / tasks);
        }
        // Threads' arrays added in thread order, node range by node range.
#pragma omp for schedule(static)
        for (std::size_t i = 0; i < len_; ++i) {
            double sa = a_[i], sb = b_[i];
            for (int t = 0; t < T; ++t) {
                sa += own[t][i];
                sb += own[t][len_ + i];
            }
            a_[i] = sa;
            b_[i] = sb;
        }
    }
    update_ratio();
    if (progress) progress(1.0);
}

void LatticeDensities::update_ratio()
{
    for (std::size_t i = 0; i < len_; ++i) ratio_[i] = r_[i] > 0 ? b_[i] / r_[i] : 0.0;
}

void LatticeDensities::combine(const boost::mpi::communicator& world)
{
    if (world.size() == 1) return;
    d_vector mine(2 * len_), sum(2 * len_);
    std::copy(a_.begin(), a_.end(), mine.begin());
    std::copy(b_.begin(), b_.end(), mine.begin() + len_);
    boost::mpi::all_reduce(world, mine.data(), static_cast<int>(mine.size()), sum.data(),
                           std::plus<double>());
    std::copy(sum.begin(), sum.begin() + len_, a_.begin());
    std::copy(sum.begin() + len_, sum.end(), b_.begin());
    update_ratio();
}

double LatticeDensities::node_sum(const Resolvents& z) const
{
    const double pe = z.pe, qe = z.qe, pw = z.pw, qw = z.qw;
    const double Ce = pe * pe - qe * qe, Ye2 = 4 * pe * pe * qe * qe, Re2 = pe * pe + qe * qe;
    const double Cw = pw * pw - qw * qw, Yw2 = 4 * pw * pw * qw * qw, Rw2 = pw * pw + qw * qw;
    const double P4 = 4 * pe * pw;
    static const NodeSum sum = simd::pick(nodes_generic, nodes_avx2, nodes_avx512);
    return 32 * qe * qw * sum({Ce, Ye2, Re2, Cw, Yw2, Rw2, P4}, a_.data(), b_.data(), r_.data(), len_);
}

BandParts LatticeDensities::node_sum_parts(const Resolvents& z) const
{
    const double pe = z.pe, qe = z.qe, pw = z.pw, qw = z.qw;
    const double Ce = pe * pe - qe * qe, Ye2 = 4 * pe * pe * qe * qe, Re2 = pe * pe + qe * qe;
    const double Cw = pw * pw - qw * qw, Yw2 = 4 * pw * pw * qw * qw, Rw2 = pw * pw + qw * qw;
    const double P4 = 4 * pe * pw;
    // One division per node for the three sums. With E = (|zeta_e|^2 + r)
    // (|zeta_w|^2 + r), F = 4 p_e p_w r and c = b/r (0 at the node eps = 0),
    // the parts of component.h are (a +- c)(E +- F) over the denominator, so
    //   intra, inter = 16 q_e q_w (X +- Y),  total = 32 q_e q_w X,
    //   X = (a E + c F) / |D_e|^2 |D_w|^2,  Y = (a F + c E) / |D_e|^2 |D_w|^2,
    // X node_sum's terms with c r for b, multiplied by the reciprocal of the
    // denominator rather than divided by it.
    static const PartsSum sums = simd::pick(parts_generic, parts_avx2, parts_avx512);
    double xy[2];
    sums({Ce, Ye2, Re2, Cw, Yw2, Rw2, P4}, a_.data(), ratio_.data(), r_.data(), len_, xy);
    const double x = xy[0], y = xy[1];
    return {32 * qe * qw * x, 16 * qe * qw * (x + y), 16 * qe * qw * (x - y)};
}

namespace {

double normalised(double sum, int Nk, double e, double w)
{
    if (!std::isfinite(sum)) {
        std::ostringstream msg;
        msg << "density: the momentum sum at e = " << e << ", w = " << w << " is not finite";
        throw std::runtime_error(msg.str());
    }
    const double n = static_cast<double>(Nk);
    return sum / (((n * four_pi) * n) * n);
}

}  // namespace

double LatticeDensities::trace(model m, double e, double w) const
{
    return normalised(node_sum(resolvents(m, e, w)), Nk_, e, w);
}

double LatticeDensities::traceInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew) const
{
    return normalised(node_sum(resolvents(m, e, w, S_e, S_ew)), Nk_, e, w);
}

BandParts LatticeDensities::trace_parts(model m, double e, double w, cx_dl S_e, cx_dl S_ew) const
{
    const BandParts s = node_sum_parts(m.Interaction ? resolvents(m, e, w, S_e, S_ew) : resolvents(m, e, w));
    return {normalised(s.total, Nk_, e, w), normalised(s.intra, Nk_, e, w), normalised(s.inter, Nk_, e, w)};
}

LatticeDensities build_densities(const boost::mpi::communicator& world, int Nk, long Nd,
                                 const std::function<void(double)>& progress, Component c)
{
    LatticeDensities rho(Nk, Nd, c);
    const Slab mine = slab_of(world.rank(), world.size(), rho.planes());
    rho.add_planes(mine.start, mine.length, progress);
    rho.combine(world);
    return rho;
}
