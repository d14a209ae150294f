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
#include "slabs.h"
#include "tools.h"

namespace {

using optcond::four_pi;
using optcond::two_pi;

constexpr double eps_max = 6;  // |d| <= 6, reached at k = 0

typedef double v4d __attribute__((vector_size(32)));
typedef long v4l __attribute__((vector_size(32)));
// The same, at any address of a double (the node arrays are scattered into
// at every offset).
typedef double v4d_u __attribute__((vector_size(32), aligned(8), may_alias));

// Cubic Lagrange weights of the nodes n - 1, n, n + 1, n + 2 for a point at
// n + t, 0 <= t < 1, as a polynomial in t: w(t) = ((C3 t + C2) t + C1) t + C0.
constexpr v4d C0 = {0, 1, 0, 0};
constexpr v4d C1 = {-1.0 / 3, -0.5, 1, -1.0 / 6};
constexpr v4d C2 = {0.5, -1, 0.5, 0};
constexpr v4d C3 = {-1.0 / 6, 0.5, -0.5, 1.0 / 6};

// One axis of the periodic grid reduced by k -> 2 pi - k: the values j of
// 0 .. Nk/2 with 4 sin^2 k_j, 2 cos k_j and twice the multiplicity (the
// factor 2 of an in-plane pair x < y), padded by 3 copies of the last value
// at weight 0 so that rows can be read four at a time.
struct HalfAxis {
    int R;
    d_vector s4, c2, w2, s2, mult;
    explicit HalfAxis(int Nk)
    {
        const d_vector K = linspace(0, two_pi, Nk, false);
        R = Nk / 2 + 1;
        for (int j = 0; j < R + 3; ++j) {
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
    }
};

// Four doubles from any address (by reference: no vector crosses a call).
const v4d_u& load(const double* p) { return *reinterpret_cast<const v4d_u*>(p); }

// Adds one in-plane row (kz plane j, kx index x, every ky index y >= x) to
// the node arrays a, b.
template <Component C>
void add_row(const HalfAxis& ax, int j, int x, double inv_h, long Nd, double* a, double* b)
{
    // Plane multiplicity, times sin^2 kz for sigma_zz.
    const double az = C == Component::zz ? ax.mult[j] * ax.s2[j] : ax.mult[j];
    if (az == 0) return;
    const double cz2 = ax.c2[j];
    const double s4x = ax.s4[x], c2x = ax.c2[x], s2x = ax.s2[x];
    const double wx = ax.mult[x] * az;
    const v4d half_first = {0.5, 1, 1, 1};  // y = x counts once, not twice
    const double shift = 6755399441055744.0;  // 1.5 2^52
    const v4d round_shift = {shift, shift, shift, shift};
    const v4d last_cell = round_shift + static_cast<double>(Nd - 1);
    const v4l round_shift_bits = reinterpret_cast<v4l>(round_shift);
    for (int y = x; y < ax.R; y += 4) {
        const v4d dxy2 = s4x + load(&ax.s4[y]);
        // 2 (cos kx + cos ky) + 2 cos kz, rounded as the direct sum rounds it.
        const v4d cc = (c2x + load(&ax.c2[y])) + cz2;
        const v4d dz2 = cc * cc;
        const v4d d2 = dxy2 + dz2;
        v4d wa = wx * load(&ax.w2[y]);
        if (y == x) wa *= half_first;
        // sigma_xx: 4 [sin^2 kx (cos ky + cos kz)^2 + sin^2 ky (cos kx + cos kz)^2] - r.
        v4d bk;
        if (C == Component::zz) {
            bk = dz2 - dxy2;
        } else {
            const v4d cyz = load(&ax.c2[y]) + cz2;
            const double cxz = c2x + cz2;
            bk = (s2x * (cyz * cyz) + load(&ax.s2[y]) * (cxz * cxz)) - d2;
        }
        const v4d wb = wa * bk;
        v4d eps;
        for (int l = 0; l < 4; ++l) eps[l] = __builtin_sqrt(d2[l]);
        const v4d pos = eps * inv_h;
        // Cell n = floor(pos) within [0, Nd - 1] (eps = 6 up to rounding is
        // the last), found in the vector registers: adding 1.5 2^52 rounds to
        // an integer, whose bits then sit at the bottom of the mantissa. A
        // point on a node may land in the cell below it with t = 1, which
        // gives the same weights.
        v4d big = (pos - 0.5) + round_shift;
        big = big < round_shift ? round_shift : big;
        big = big > last_cell ? last_cell : big;
        const v4d t = pos - (big - round_shift);
        const v4l cell = reinterpret_cast<v4l>(big) - round_shift_bits;
        for (int l = 0; l < 4; ++l) {
            const long n = cell[l];
            const v4d wt = ((C3 * t[l] + C2) * t[l] + C1) * t[l] + C0;
            // Node n - 1 sits at index n.
            *reinterpret_cast<v4d_u*>(a + n) += wa[l] * wt;
            *reinterpret_cast<v4d_u*>(b + n) += wb[l] * wt;
        }
    }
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

void LatticeDensities::add_planes(int first, int count, const std::function<void(double)>& progress)
{
    if (count <= 0) return;
    const HalfAxis ax(Nk_);
    const double inv_h = 1 / h_;
    const int R = ax.R;
    const long tasks = static_cast<long>(count) * R;  // (plane, row) pairs
    const int T = std::max(1, omp_get_max_threads());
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
            if (c_ == Component::zz) add_row<Component::zz>(ax, j, x, inv_h, Nd_, a, b);
            else add_row<Component::xx>(ax, j, x, inv_h, Nd_, a, b);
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
    const double *a = a_.data(), *b = b_.data(), *r = r_.data();
    auto add_term = [&](v4d& acc, std::size_t i) {
        const v4d ri = load(r + i);
        const v4d Xe = Ce - ri, Xw = Cw - ri;
        const v4d num = load(a + i) * ((Re2 + ri) * (Rw2 + ri)) + P4 * load(b + i);
        acc += num / ((Xe * Xe + Ye2) * (Xw * Xw + Yw2));
    };
    // Two independent accumulators keep the divider busy; fixed order.
    v4d acc0{}, acc1{};
    std::size_t i = 0;
    for (; i + 8 <= len_; i += 8) {
        add_term(acc0, i);
        add_term(acc1, i + 4);
    }
    if (i < len_) add_term(acc0, i);
    const v4d acc = acc0 + acc1;
    return 32 * qe * qw * ((acc[0] + acc[1]) + (acc[2] + acc[3]));
}

BandParts LatticeDensities::node_sum_parts(const Resolvents& z) const
{
    const double pe = z.pe, qe = z.qe, pw = z.pw, qw = z.qw;
    const double Ce = pe * pe - qe * qe, Ye2 = 4 * pe * pe * qe * qe, Re2 = pe * pe + qe * qe;
    const double Cw = pw * pw - qw * qw, Yw2 = 4 * pw * pw * qw * qw, Rw2 = pw * pw + qw * qw;
    const double P4 = 4 * pe * pw;
    const double *a = a_.data(), *c = ratio_.data();
    // One division per node for the three sums. With E = (|zeta_e|^2 + r)
    // (|zeta_w|^2 + r), F = 4 p_e p_w r and c = b/r (0 at the node eps = 0),
    // the parts of component.h are (a +- c)(E +- F) over the denominator, so
    //   intra, inter = 16 q_e q_w (X +- Y),  total = 32 q_e q_w X,
    //   X = (a E + c F) / |D_e|^2 |D_w|^2,  Y = (a F + c E) / |D_e|^2 |D_w|^2,
    // X node_sum's terms with c r for b, multiplied by the reciprocal of the
    // denominator rather than divided by it.
    const double* r = r_.data();
    v4d X{}, Y{};
    for (std::size_t i = 0; i < len_; i += 4) {
        const v4d ri = load(r + i), ai = load(a + i), ci = load(c + i);
        const v4d Xe = Ce - ri, Xw = Cw - ri;
        const v4d inv = 1 / ((Xe * Xe + Ye2) * (Xw * Xw + Yw2));
        const v4d E = (Re2 + ri) * (Rw2 + ri), F = P4 * ri;
        X += (ai * E + ci * F) * inv;
        Y += (ai * F + ci * E) * inv;
    }
    auto h = [](const v4d& v) { return (v[0] + v[1]) + (v[2] + v[3]); };
    const double x = h(X), y = h(Y);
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
