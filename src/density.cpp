#include "density.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/mpi/collectives/all_reduce.hpp>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "constants.h"
#include "density_shares.h"
#include "half_axis.h"
#include "kubo.h"
#include "lagrange.h"
#include "simd.h"
#include "slabs.h"

namespace {

using density_build::tile_columns;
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


// Adds a column of one in-plane row (kz plane j, kx index x, the ky indices
// y0 <= y < y0 + tile_columns with y >= x) to the node buffer of a share of
// the component C, in vectors V: the buffer holds the cells lo .. hi (the
// nodes lo - 1 .. hi + 2). The arrays a, b and f (the f-sum rule's weight,
// sum_rule.h) are interleaved in aligned blocks of four, abf[4 i] = a[i],
// abf[4 i + 1] = b[i], abf[4 i + 2] = f[i] (abf[4 i + 3] unused), so that
// the four nodes of a point are two or three cache lines, not six, and each
// node one vector: points close in |d| then update the very same vectors,
// whose stores the processor forwards to the next load, where vectors of
// the nodes at other offsets partly overlapping them would wait for the
// stores to reach the cache. The points scatter in the order of y, whatever
// the width (tile_columns is a multiple of each).
template <Component C, class V>
OPTCOND_BODY void row_body(const HalfAxis& ax, int j, int x, int y0, double inv_h, long lo, long hi,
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
    const V first_cell = round_shift + static_cast<double>(lo);
    const V last_cell = round_shift + static_cast<double>(hi);
    long shift_bits;
    __builtin_memcpy(&shift_bits, &shift, sizeof shift);
    shift_bits += lo;  // cells counted from the buffer's first, lo
    const int y_end = std::min(ax.R, y0 + tile_columns);
    // The column's cells, positions and weights first, and the nodes' cache
    // lines asked for as each is found; then the scatter, in the order of y.
    // Neighbouring points lie hundreds of nodes apart at fine broadenings: a
    // scatter right behind each point waits for its lines one after the
    // other, where the lines of the whole column are then on their way at
    // once.
    alignas(64) long cells[tile_columns];
    alignas(64) double ts[tile_columns], was[tile_columns], wbs[tile_columns], wfs[tile_columns];
    int m = 0;
    for (int y = y0; y < y_end; y += W, m += W) {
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
        // gives the same weights. The buffer's cells lo .. hi hold every
        // cell of the tile (tile_cells), so that clamping to them is the
        // clamp to [0, Nd - 1] and keeps every store inside the buffer.
        V big = (pos - 0.5) + round_shift;
        big = big < first_cell ? first_cell : big;
        big = big > last_cell ? last_cell : big;
        const V t = pos - (big - round_shift);
        for (int l = 0; l < W; ++l) {
            const double cell = big[l];
            long bits;
            __builtin_memcpy(&bits, &cell, sizeof cell);
            const long n = bits - shift_bits;  // cell lo + n
            // Its four nodes, 128 bytes from abf + 4 n: two or three lines.
            __builtin_prefetch(abf + 4 * n, 1);
            __builtin_prefetch(abf + 4 * n + 8, 1);
            __builtin_prefetch(abf + 4 * n + 12, 1);
            cells[m + l] = n;
            ts[m + l] = t[l];
            was[m + l] = wa[l];
            wbs[m + l] = wb[l];
            wfs[m + l] = wf[l];
        }
    }
    for (int k = 0; k < m; ++k) {
        const double tl = ts[k];
        const v4d p = ((C3 * tl + C2) * tl + C1) * tl + C0;
        const v4d w = {was[k], wbs[k], wfs[k], 0.0};
        // Node lo + n - 1 sits at index n.
        v4d_u* node = reinterpret_cast<v4d_u*>(abf + 4 * cells[k]);
        node[0] += w * p[0];
        node[1] += w * p[1];
        node[2] += w * p[2];
        node[3] += w * p[3];
    }
}

using AddRow = void (*)(const HalfAxis&, int, int, int, double, long, long, double*);

// The version of each body for each instruction set (simd.h), and the one
// the running machine takes.
#define OPTCOND_ROW_PARAMETERS \
    (const HalfAxis& ax, int j, int x, int y0, double inv_h, long lo, long hi, double* abf)
OPTCOND_VERSIONS(void, zz_row, OPTCOND_ROW_PARAMETERS,
                 row_body<Component::zz, V>(ax, j, x, y0, inv_h, lo, hi, abf))
OPTCOND_VERSIONS(void, xx_row, OPTCOND_ROW_PARAMETERS,
                 row_body<Component::xx, V>(ax, j, x, y0, inv_h, lo, hi, abf))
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

using namespace density_build;

// What a thread's try at a tile of a share did.
enum class Step { added, busy, none };

inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}


// A share as the threads work on it: its buffer once a thread has taken it,
// its tiles added one at a time by whichever thread holds it (`busy`), in
// their order, and its buffer added to the densities once every share before
// it has been.
struct alignas(64) Share {
    std::atomic<bool> busy{false};
    std::atomic<bool> open{false};      // its buffer set up
    std::atomic<bool> complete{false};  // every tile added
    std::atomic<long> done{0};          // tiles added so far
    long size = 0;                      // its tiles, set before it is open
    Buffer abf;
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
    std::vector<ShareTiles> parts = share_out(ax, tiles, lattice_.d_max(), inv_h, Nd_, T);
    const long S = static_cast<long>(parts.size());
    std::unique_ptr<Share[]> shares(new Share[S]);
    Spares spares;
    // Shares taken and not yet added to the densities: at most `most_open`,
    // and their buffers at most the cells of the densities (unless one share
    // alone is wider). A thread that would open one more helps an open share
    // instead, so that a core that stalls holds up the buffers of a few
    // shares, not of all, and the build never holds more than the nodes
    // twice.
    const long most_open = 2L * T, most_cells = Nd_ + 3;
    const auto cells_of = [&](long v) { return parts[v].hi - parts[v].lo + 4; };
    std::atomic<long> next{0}, merged{0}, open_cells{0};
    std::atomic<bool> merging{false}, no_room{false};
    std::atomic<long> finished{0};
    const auto add_tile = [&](long i, const ShareTiles& part, double* abf) {
        int j0, x0, c0;
        tiles.at(i, j0, x0, c0);
        const int j1 = std::min(first + count, j0 + tiles.planes), x1 = std::min(R, x0 + tiles.rows);
        for (int j = j0; j < j1; ++j)
            for (int x = x0; x < x1; ++x)
                if (x + c0 < R) add_row(ax, j, x, x + c0, inv_h, part.lo, part.hi, abf);
    };
    // The completed shares from `merged` on, in share order, into a, b and f,
    // by one thread at a time; a share completed while another thread merged
    // is seen by that thread's second look (sequentially consistent, so that
    // one of the two sees the other), or else by a waiting thread.
    const auto merge = [&] {
        for (;;) {
            if (merging.exchange(true)) return;
            long m = merged.load(std::memory_order_relaxed);
            for (; m < S && shares[m].complete.load(); ++m) {
                const ShareTiles& part = parts[m];
                double* abf = shares[m].abf.data();
                // Only the pages the scatter touched hold anything: the others
                // are zero, and reading them would map them.
                const long cells = part.hi - part.lo + 4;
                for (const auto& [first, last] : shares[m].abf.touched(4 * cells))
                    for (long n = first / 4; n < std::min(cells, last / 4); ++n) {
                        const std::size_t i = static_cast<std::size_t>(part.lo + n);
                        a_[i] += abf[4 * n];
                        b_[i] += abf[4 * n + 1];
                        f_[i] += abf[4 * n + 2];
                        abf[4 * n] = abf[4 * n + 1] = abf[4 * n + 2] = abf[4 * n + 3] = 0;
                    }
                spares.give(std::move(shares[m].abf));
                open_cells -= cells_of(m);
                std::vector<std::uint32_t>().swap(parts[m].tiles);
                merged.store(m + 1, std::memory_order_release);
            }
            merging.store(false);
            if (!(m < S && shares[m].complete.load())) return;
        }
    };
    if (progress) progress(0.0);
#pragma omp parallel num_threads(T)
    {
        const int id = omp_get_thread_num();
        // One tile of share v if no other thread holds it and it has one left.
        const auto step = [&](long v) {
            Share& sh = shares[v];
            if (sh.busy.load(std::memory_order_relaxed) || sh.busy.exchange(true, std::memory_order_acquire))
                return Step::busy;
            const long k = sh.done.load(std::memory_order_relaxed);
            const long size = sh.size;
            const bool left = k < size;
            if (left) {
                add_tile(parts[v].tiles[k], parts[v], sh.abf.data());
                sh.done.store(k + 1, std::memory_order_relaxed);
                if (k + 1 == size) sh.complete.store(true);
            }
            sh.busy.store(false, std::memory_order_release);
            if (left && progress) {
                const long f = ++finished;
                if (id == 0) progress(static_cast<double>(f) / static_cast<double>(n_tiles));
            }
            if (left && k + 1 == size) merge();
            return left ? Step::added : Step::none;
        };
        for (;;) {
            // A share of its own, the next in order, while few are open:
            // its cells reserved, then the share taken (or the cells given
            // back when another thread took it first).
            long v = next.load();
            bool mine = false;
            if (v < S && v - merged.load() < most_open) {
                const long w = cells_of(v);
                long c = open_cells.load();
                if ((c == 0 || c + w <= most_cells) && open_cells.compare_exchange_strong(c, c + w)) {
                    mine = next.compare_exchange_strong(v, v + 1);
                    if (!mine) open_cells -= w;
                }
            }
            if (mine) {
                ShareTiles& part = parts[v];
                // Its tiles in the order of |d|: the next tile then scatters
                // mostly into the cells the last one left in the cache.
                share_in_order(ax, tiles, part);
                shares[v].abf = spares.take(4 * static_cast<std::size_t>(part.hi - part.lo + 4));
                if (!shares[v].abf.data()) {
                    no_room.store(true);
                    break;
                }
                shares[v].size = static_cast<long>(part.tiles.size());
                shares[v].open.store(true, std::memory_order_release);
                // The owner waits out a helper's tile rather than leave its
                // share: owners that left would turn helpers of each other.
                for (Step s; (s = step(v)) != Step::none;)
                    if (s == Step::busy) spin_pause();
                continue;
            }
            // Else a tile of the open share with the most left; done when
            // every share is taken and none has a tile left.
            const long taken = std::min(S, next.load(std::memory_order_acquire));
            long best = -1, most = 0;
            for (long u = merged.load(std::memory_order_acquire); u < taken; ++u) {
                // A share counts once its owner has set up its buffer.
                if (!shares[u].open.load(std::memory_order_acquire) || shares[u].complete.load()) continue;
                const long left = shares[u].size - shares[u].done.load(std::memory_order_relaxed);
                if (left > most) most = left, best = u;
            }
            if (best >= 0) {
                if (step(best) != Step::added) spin_pause();
            } else if ((taken == S && merged.load(std::memory_order_acquire) == S) || no_room.load()) {
                break;
            } else {
                merge();  // a completion that raced with another thread's merge
                spin_pause();
            }
        }
    }
    if (no_room.load()) {
        std::ostringstream msg;
        msg << "density: no memory left for a buffer of the build (" << Nd_ << " nodes, " << T
            << " thread(s)); set a smaller \"Nd\" or use fewer threads";
        throw std::runtime_error(msg.str());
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
