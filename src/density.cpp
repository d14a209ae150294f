#include "density.h"

#include <omp.h>

#include <boost/align/aligned_allocator.hpp>
#include <boost/mpi/collectives/all_reduce.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "constants.h"
#include "half_axis.h"
#include "kubo.h"
#include "lagrange.h"
#include "simd.h"
#include "slabs.h"

namespace {

using optcond::four_pi;

// Eight momentum points are handled together, in vectors of the instruction
// set's width (simd.h); each scatters into four nodes.
using simd::v4d;
// Four doubles at any address of a double.
typedef double v4d_u __attribute__((vector_size(32), aligned(8), may_alias));

// Cubic Lagrange weights of the nodes n - 1, n, n + 1, n + 2 for a point at
// n + t, 0 <= t < 1, as a polynomial in t: w(t) = ((C3 t + C2) t + C1) t + C0.
constexpr auto cubic_weights = lagrange::coefficients(lagrange::cubic);
constexpr v4d C0 = {cubic_weights[0][0], cubic_weights[1][0], cubic_weights[2][0], cubic_weights[3][0]};
constexpr v4d C1 = {cubic_weights[0][1], cubic_weights[1][1], cubic_weights[2][1], cubic_weights[3][1]};
constexpr v4d C2 = {cubic_weights[0][2], cubic_weights[1][2], cubic_weights[2][2], cubic_weights[3][2]};
constexpr v4d C3 = {cubic_weights[0][3], cubic_weights[1][3], cubic_weights[2][3], cubic_weights[3][3]};

// The build walks the reduced grid in tiles of a few kz planes, a few kx
// rows and `tile_columns` ky points of each row (counted from the row's start
// y = x). Neighbouring grid points lie some hundred nodes apart at the node
// spacings of fine broadenings, so a row taken whole touches a new stretch of
// the node array (tens of MB) at every point; a tile of 32 x 128 x 32 points
// varies little in |d| and scatters into a few hundred kB that stay in the
// L2 cache while it runs.
constexpr int tile_columns = 32;

// Adds a column of one in-plane row (kz plane j, kx index x, the ky indices
// y0 <= y < y0 + tile_columns with y >= x) to the node arrays of the
// component C, in vectors V. The arrays a, b and f (the f-sum rule's weight,
// sum_rule.h) are interleaved in aligned blocks of four, abf[4 i] = a[i],
// abf[4 i + 1] = b[i], abf[4 i + 2] = f[i] (abf[4 i + 3] unused), so that
// the four nodes of a point are two or three cache lines, not six, and each
// node one vector: points close in |d| then update the very same vectors,
// whose stores the processor forwards to the next load, where vectors of
// the nodes at other offsets partly overlapping them would wait for the
// stores to reach the cache. The points scatter in the order of y, whatever
// the width (tile_columns is a multiple of each).
template <Component C, class V>
OPTCOND_BODY void row_body(const HalfAxis& ax, int j, int x, int y0, double inv_h, long Nd,
                           double* abf)
{
    constexpr int W = sizeof(V) / sizeof(double);
    // Plane multiplicity, times a_z = tz^2 sin^2 kz for sigma_zz (f has no
    // such factor: the plane kz = 0 counts for it).
    const double az = C == Component::zz ? ax.plane[j] * ax.za[j] : ax.plane[j];
    const double z2 = ax.z2[j], zf = ax.zf[j];
    const double s4x = ax.s4[x], c2x = ax.c2[x], s2x = ax.s2[x];
    const double wx = ax.mult[x] * az, fx = ax.mult[x] * ax.plane[j];
    const double shift = 6755399441055744.0;  // 1.5 2^52
    const V round_shift = V{} + shift;
    const V last_cell = round_shift + static_cast<double>(Nd - 1);
    long shift_bits;
    __builtin_memcpy(&shift_bits, &shift, sizeof shift);
    const int y_end = std::min(ax.R, y0 + tile_columns);
    for (int y = y0; y < y_end; y += W) {
        V s4y, c2y, w2y;
        simd::load(s4y, &ax.s4[y]);
        simd::load(c2y, &ax.c2[y]);
        simd::load(w2y, &ax.w2[y]);
        const V dxy2 = s4x + s4y;
        // -d_z = 2 (cos kx + cos ky) + 2 Z, rounded as the direct sum rounds it.
        V cc;
        Lattice::minus_dz(cc, c2x + c2y, z2);
        const V dz2 = cc * cc;
        const V d2 = dxy2 + dz2;
        V wa = wx * w2y, wf = fx * w2y;
        if (y == x) {  // y = x counts once, not twice
            wa[0] *= 0.5;
            wf[0] *= 0.5;
        }
        V f;
        Lattice::f_weight<C>(f, dxy2, c2x + c2y, zf, cc);
        wf *= f;
        V bk;
        if (C == Component::zz) {
            Lattice::zz_b(bk, dz2, dxy2);
        } else {
            V s2y;
            simd::load(s2y, &ax.s2[y]);
            Lattice::xx_b(bk, s2x, c2x, s2y, c2y, z2, d2);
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
            const double tl = t[l];
            const v4d p = ((C3 * tl + C2) * tl + C1) * tl + C0;
            const v4d w = {wa[l], wb[l], wf[l], 0.0};
            // Node n - 1 sits at index n.
            v4d_u* node = reinterpret_cast<v4d_u*>(abf + 4 * n);
            node[0] += w * p[0];
            node[1] += w * p[1];
            node[2] += w * p[2];
            node[3] += w * p[3];
        }
    }
}

using AddRow = void (*)(const HalfAxis&, int, int, int, double, long, double*);

// The version of each body for each instruction set (simd.h), and the one
// the running machine takes.
#define OPTCOND_ROW_PARAMETERS \
    (const HalfAxis& ax, int j, int x, int y0, double inv_h, long Nd, double* abf)
OPTCOND_VERSIONS(void, zz_row, OPTCOND_ROW_PARAMETERS,
                 row_body<Component::zz, V>(ax, j, x, y0, inv_h, Nd, abf))
OPTCOND_VERSIONS(void, xx_row, OPTCOND_ROW_PARAMETERS,
                 row_body<Component::xx, V>(ax, j, x, y0, inv_h, Nd, abf))
#undef OPTCOND_ROW_PARAMETERS
const AddRow zz_row = OPTCOND_PICK(zz_row);
const AddRow xx_row = OPTCOND_PICK(xx_row);

// The node sum of node_sum() below over the len nodes (a multiple of 4) of
// the arrays a, b, r: the kernel (kubo.h) with the node's densities for a
// and b.
template <class V>
OPTCOND_BODY double node_body(const kubo::Point& z, const double* a, const double* b, const double* r,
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
            kubo::add(acc[h], z, ri, kubo::in_r, ai, bi, kubo::one);
        }
    double lanes[8];
    simd::spill(acc, lanes);
    for (; i < len; ++i) kubo::add(lanes[i % 8], z, r[i], kubo::in_r, a[i], b[i], kubo::one);
    return simd::fold8(lanes);
}

// The two sums of the band parts (node_sum_parts) over the len nodes (a
// multiple of 4) of a, c = b/r and r: X = (a E + c F) / |D_e|^2 |D_w|^2 and
// Y = (a F + c E) / |D_e|^2 |D_w|^2, in the lanes of node_body.
template <class V>
OPTCOND_BODY void parts_body(const kubo::Point& z, const double* a, const double* c, const double* r,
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
            kubo::add_halves(X[h], Y[h], z, ri, kubo::in_r, ai, ci);
        }
    double lx[8], ly[8];
    simd::spill(X, lx);
    simd::spill(Y, ly);
    for (; i < len; ++i) kubo::add_halves(lx[i % 8], ly[i % 8], z, r[i], kubo::in_r, a[i], c[i]);
    xy[0] = simd::fold8(lx);
    xy[1] = simd::fold8(ly);
}

// The node sums' versions for each instruction set (simd.h).
OPTCOND_VERSIONS(double, nodes, (const kubo::Point& z, const double* a, const double* b, const double* r,
                                 std::size_t len),
                 node_body<V>(z, a, b, r, len))
OPTCOND_VERSIONS(void, parts, (const kubo::Point& z, const double* a, const double* c, const double* r,
                               std::size_t len, double* xy),
                 parts_body<V>(z, a, c, r, len, xy))

}  // namespace

LatticeDensities::LatticeDensities(int Nk, long Nd, Component c, const Lattice& lattice)
    : Nk_(Nk),
      c_(c),
      lattice_(lattice),
      Nd_(Nd),
      h_(lattice.d_max() / static_cast<double>(Nd - 1)),
      len_((Nd + 3 + 3) / 4 * 4)
{
    if (Nk < 1 || Nd < 2) throw std::invalid_argument("LatticeDensities: needs Nk >= 1 and Nd >= 2");
    a_.assign(len_, 0.0);
    b_.assign(len_, 0.0);
    f_.assign(len_, 0.0);
    r_.resize(len_);
    ratio_.assign(len_, 0.0);
    for (std::size_t i = 0; i < len_; ++i) {
        const double eps = (static_cast<double>(i) - 1) * h_;
        r_[i] = eps * eps;
    }
}

int LatticeDensities::planes() const { return distinct_planes(Nk_, lattice_); }

namespace {

// The tiles of a band of kz planes: for each block of `planes` planes, the
// blocks of `rows` rows, each with the columns of its longest row. Tiles of
// 32 planes by 128 rows, made smaller on small grids until there are some
// thousand of them (whatever the thread count: the tiles fix the order of
// each node's sum).
constexpr int tile_planes = 32, tile_rows = 128;
constexpr long enough_tiles = 1024;

struct Tiles {
    int first, count, R, planes = tile_planes, rows = tile_rows;
    std::vector<long> start;  // start[b]: tiles of one plane block before row block b
    Tiles(int first_plane, int plane_count, int row_count)
        : first(first_plane), count(plane_count), R(row_count)
    {
        for (;;) {
            start.assign(1, 0);
            for (int x0 = 0; x0 < R; x0 += rows)
                start.push_back(start.back() + (R - x0 + tile_columns - 1) / tile_columns);
            if (size() >= enough_tiles || (planes == 1 && rows == 1)) break;
            if (rows >= 4 * planes || planes == 1) rows = std::max(1, rows / 2);
            else planes = std::max(1, planes / 2);
        }
    }
    long per_block() const { return start.back(); }
    long size() const { return per_block() * ((count + planes - 1) / planes); }
    // Tile i as (first plane, first row, first column offset).
    void at(long i, int& j0, int& x0, int& c0) const
    {
        const long pb = i / per_block(), rest = i % per_block();
        const long rb = std::upper_bound(start.begin(), start.end(), rest) - start.begin() - 1;
        j0 = first + static_cast<int>(pb) * planes;
        x0 = static_cast<int>(rb) * rows;
        c0 = static_cast<int>(rest - start[rb]) * tile_columns;
    }
};

// What a thread's try at a tile of a share did.
enum class Step { added, busy, none };

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One share of the tiles, with its own node arrays: tiles v, v + V, v + 2V
// ... of V shares (in the order of |d|), added in that order by whichever
// thread holds the share.
struct alignas(64) Share {
    std::atomic<bool> busy{false};
    std::atomic<long> done{0};  // tiles of the share added so far
};

}  // namespace

void LatticeDensities::add_planes(int first, int count, const std::function<void(double)>& progress)
{
    if (count <= 0) return;
    const HalfAxis ax(Nk_, lattice_);
    const double inv_h = 1 / h_;
    const int R = ax.R;
    const Tiles tiles(first, count, R);
    const long n_tiles = tiles.size();
    const int T = std::max(1, omp_get_max_threads());
    const AddRow add_row = c_ == Component::zz ? zz_row : xx_row;
    // The sorted tiles are dealt in a fixed round to T shares, each with its own
    // node arrays, added in share order at the end: the same bits on every
    // run at the same thread count. Thread t works through share t; once
    // done it helps with the shares of slower threads, a tile at a time and
    // in their order, the one with most left first, so that a slow core
    // holds up nobody.
    std::vector<std::vector<double, boost::alignment::aligned_allocator<double, 64>>> own(T);
    std::unique_ptr<Share[]> shares(new Share[T]);
    std::atomic<long> finished{0};
    const auto tile_of = [&](int v, long k) { return static_cast<long>(v) + k * T; };
    const auto share_size = [&](int v) { return v < n_tiles ? (n_tiles - v + T - 1) / T : 0; };
    // The tiles in the order of |d| at their centres: a thread's next tile
    // then scatters mostly into the nodes its last one left in the cache.
    std::vector<long> order(static_cast<std::size_t>(n_tiles));
    {
        std::vector<double> key(order.size());
        for (long i = 0; i < n_tiles; ++i) {
            int j0, x0, c0;
            tiles.at(i, j0, x0, c0);
            const int j = std::min(first + count - 1, j0 + tiles.planes / 2);
            const int x = std::min(R - 1, x0 + tiles.rows / 2);
            const int y = std::min(R - 1, x + c0 + tile_columns / 2);
            const double cc = ax.c2[x] + ax.c2[y] + ax.z2[j];
            key[i] = ax.s4[x] + ax.s4[y] + cc * cc;
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](long p, long q) { return key[p] < key[q]; });
    }
    const auto add_tile = [&](long k, double* abf) {
        const long i = order[k];
        int j0, x0, c0;
        tiles.at(i, j0, x0, c0);
        const int j1 = std::min(first + count, j0 + tiles.planes), x1 = std::min(R, x0 + tiles.rows);
        for (int j = j0; j < j1; ++j)
            for (int x = x0; x < x1; ++x)
                if (x + c0 < R) add_row(ax, j, x, x + c0, inv_h, Nd_, abf);
    };
    if (progress) progress(0.0);
#pragma omp parallel num_threads(T)
    {
        const int id = omp_get_thread_num();
        own[id].assign(4 * len_, 0.0);
#pragma omp barrier
        // One tile of share v if no other thread holds it and it has one left.
        const auto step = [&](int v) {
            Share& sh = shares[v];
            if (sh.busy.load(std::memory_order_relaxed) || sh.busy.exchange(true, std::memory_order_acquire))
                return Step::busy;
            const long k = sh.done.load(std::memory_order_relaxed), i = tile_of(v, k);
            const bool left = i < n_tiles;
            if (left) {
                add_tile(i, own[v].data());
                sh.done.store(k + 1, std::memory_order_relaxed);
            }
            sh.busy.store(false, std::memory_order_release);
            if (left && progress) {
                const long f = ++finished;
                if (id == 0) progress(static_cast<double>(f) / static_cast<double>(n_tiles));
            }
            return left ? Step::added : Step::none;
        };
        // The owner waits out a helper's tile rather than leave its share:
        // owners that left would turn helpers of each other, all at once.
        for (Step s; (s = step(id)) != Step::none;)
            if (s == Step::busy) spin_pause();
        // Then the share with the most tiles left, until none has any.
        for (;;) {
            int v = -1;
            long most = 0;
            for (int d = 1; d < T; ++d) {
                const int u = (id + d) % T;
                const long left = share_size(u) - shares[u].done.load(std::memory_order_relaxed);
                if (left > most) most = left, v = u;
            }
            if (v < 0) break;
            if (step(v) != Step::added) spin_pause();
        }
#pragma omp barrier
        // The shares' arrays added in share order, node range by node range.
#pragma omp for schedule(static)
        for (std::size_t i = 0; i < len_; ++i) {
            double sa = a_[i], sb = b_[i], sf = f_[i];
            for (int t = 0; t < T; ++t) {
                sa += own[t][4 * i];
                sb += own[t][4 * i + 1];
                sf += own[t][4 * i + 2];
            }
            a_[i] = sa;
            b_[i] = sb;
            f_[i] = sf;
        }
    }
    update_ratio();
    if (progress) progress(1.0);
}

void LatticeDensities::update_ratio()
{
    for (std::size_t i = 0; i < len_; ++i) ratio_[i] = kubo::over_r(b_[i], r_[i]);
}

void LatticeDensities::combine(const boost::mpi::communicator& world)
{
    if (world.size() == 1) return;
    d_vector mine(3 * len_), sum(3 * len_);
    std::copy(a_.begin(), a_.end(), mine.begin());
    std::copy(b_.begin(), b_.end(), mine.begin() + len_);
    std::copy(f_.begin(), f_.end(), mine.begin() + 2 * len_);
    boost::mpi::all_reduce(world, mine.data(), static_cast<int>(mine.size()), sum.data(),
                           std::plus<double>());
    std::copy(sum.begin(), sum.begin() + len_, a_.begin());
    std::copy(sum.begin() + len_, sum.begin() + 2 * len_, b_.begin());
    std::copy(sum.begin() + 2 * len_, sum.end(), f_.begin());
    update_ratio();
}

double LatticeDensities::f_average(const std::function<double(double)>& N) const
{
    // The cubic assignment carries over: sum_k f_k N(eps_k) = sum_n f_n N(eps_n)
    // to the interpolation error of N on the nodes.
    double sum = 0;
    for (std::size_t i = 0; i < len_; ++i)
        if (f_[i] != 0) sum += f_[i] * N((static_cast<double>(i) - 1) * h_);
    const double n = static_cast<double>(Nk_);
    return sum / ((n * n) * n);
}

double LatticeDensities::node_sum(const Resolvents& z) const
{
    static const auto sum = OPTCOND_PICK(nodes);
    return 32 * z.qe * z.qw * sum(kubo::point(z), a_.data(), b_.data(), r_.data(), len_);
}

BandParts LatticeDensities::node_sum_parts(const Resolvents& z) const
{
    // One division per node for the three sums. With E = (|zeta_e|^2 + r)
    // (|zeta_w|^2 + r), F = 4 p_e p_w r and c = b/r (0 at the node eps = 0),
    // the parts of component.h are (a +- c)(E +- F) over the denominator, so
    //   intra, inter = 16 q_e q_w (X +- Y),  total = 32 q_e q_w X,
    //   X = (a E + c F) / |D_e|^2 |D_w|^2,  Y = (a F + c E) / |D_e|^2 |D_w|^2,
    // X node_sum's terms with c r for b, multiplied by the reciprocal of the
    // denominator rather than divided by it.
    static const auto sums = OPTCOND_PICK(parts);
    double xy[2];
    sums(kubo::point(z), a_.data(), ratio_.data(), r_.data(), len_, xy);
    const double x = xy[0], y = xy[1], qq = z.qe * z.qw;
    return {32 * qq * x, 16 * qq * (x + y), 16 * qq * (x - y)};
}

namespace {

// The densities hold one lattice's weights: a model on another would get
// them without a sign of it.
void check_lattice(const Lattice& densities, const model& m)
{
    if (m.lattice != densities)
        throw std::logic_error("density: the model's lattice is not the one the densities were built for");
}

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
    check_lattice(lattice_, m);
    return normalised(node_sum(resolvents(m, e, w)), Nk_, e, w);
}

double LatticeDensities::traceInt(model m, double e, double w, cx_dl S_e, cx_dl S_ew) const
{
    check_lattice(lattice_, m);
    return normalised(node_sum(resolvents(m, e, w, S_e, S_ew)), Nk_, e, w);
}

BandParts LatticeDensities::trace_parts(model m, double e, double w, cx_dl S_e, cx_dl S_ew) const
{
    check_lattice(lattice_, m);
    const BandParts s = node_sum_parts(point_resolvents(m, e, w, S_e, S_ew));
    return {normalised(s.total, Nk_, e, w), normalised(s.intra, Nk_, e, w), normalised(s.inter, Nk_, e, w)};
}

LatticeDensities build_densities(const boost::mpi::communicator& world, int Nk, long Nd,
                                 const std::function<void(double)>& progress, Component c,
                                 const Lattice& lattice)
{
    LatticeDensities rho(Nk, Nd, c, lattice);
    const Slab mine = slab_of(world.rank(), world.size(), rho.planes());
    rho.add_planes(mine.start, mine.length, progress);
    rho.combine(world);
    return rho;
}
