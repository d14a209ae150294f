#include "density_shares.h"

#include <sys/mman.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace density_build {

namespace {

// The cells a tile's points can fall in, lo .. hi, and its number of points.
// |d|^2 = d_xy^2 + (c_xy + 2 Z)^2 is bounded by the extremes of each axis's
// terms over the tile's ranges, rounded as the rows round them: rounding is
// monotone, so no point of the tile leaves the bound's cells; one cell more
// on either side covers the choice of the cell below a point on a node.
struct TileCells {
    long lo, hi, points;
};

TileCells tile_cells(const HalfAxis& ax, const Tiles& tiles, long i, double inv_h, long Nd)
{
    int j0, x0, c0;
    tiles.at(i, j0, x0, c0);
    const int R = ax.R;
    const int j1 = std::min(tiles.first + tiles.count, j0 + tiles.planes);
    const int x1 = std::min({R, x0 + tiles.rows, R - c0});  // rows with columns in the tile
    TileCells out{0, 0, 0};
    if (x1 <= x0) return out;
    const auto range = [](const d_vector& v, int b, int e, double& lo, double& hi) {
        const auto [mn, mx] = std::minmax_element(v.begin() + b, v.begin() + e);
        lo = *mn;
        hi = *mx;
    };
    double s4x[2], c2x[2], s4y[2], c2y[2], z2[2];
    const int y0 = x0 + c0, y1 = std::min(R, x1 - 1 + c0 + tile_columns);
    range(ax.s4, x0, x1, s4x[0], s4x[1]);
    range(ax.c2, x0, x1, c2x[0], c2x[1]);
    range(ax.s4, y0, y1, s4y[0], s4y[1]);
    range(ax.c2, y0, y1, c2y[0], c2y[1]);
    range(ax.z2, j0, j1, z2[0], z2[1]);
    const double cc_lo = (c2x[0] + c2y[0]) + z2[0], cc_hi = (c2x[1] + c2y[1]) + z2[1];
    const double dz2_lo = cc_lo <= 0 && cc_hi >= 0 ? 0.0 : std::min(cc_lo * cc_lo, cc_hi * cc_hi);
    const double dz2_hi = std::max(cc_lo * cc_lo, cc_hi * cc_hi);
    const double pos_lo = std::sqrt((s4x[0] + s4y[0]) + dz2_lo) * inv_h;
    const double pos_hi = std::sqrt((s4x[1] + s4y[1]) + dz2_hi) * inv_h;
    const auto cell = [Nd](double pos) {
        return std::clamp(static_cast<long>(std::floor(pos)), 0L, Nd - 1);
    };
    out.lo = std::max(0L, cell(pos_lo) - 1);
    out.hi = std::min(Nd - 1, cell(pos_hi) + 1);
    long columns = 0;
    for (int x = x0; x < x1; ++x) columns += std::min(R, x + c0 + tile_columns) - (x + c0);
    out.points = columns * (j1 - j0);
    return out;
}

// |d|^2 at a tile's centre: the order of the tiles in a share.
double centre_key(const HalfAxis& ax, const Tiles& tiles, long i)
{
    int j0, x0, c0;
    tiles.at(i, j0, x0, c0);
    const int j = std::min(tiles.first + tiles.count - 1, j0 + tiles.planes / 2);
    const int x = std::min(ax.R - 1, x0 + tiles.rows / 2);
    const int y = std::min(ax.R - 1, x + c0 + tile_columns / 2);
    const double cc = ax.c2[x] + ax.c2[y] + ax.z2[j];
    return ax.s4[x] + ax.s4[y] + cc * cc;
}

}  // namespace

std::vector<ShareTiles> share_out(const HalfAxis& ax, const Tiles& tiles, double d_max, double inv_h,
                                  long Nd, int threads)
{
    const long n_tiles = tiles.size();
    if (n_tiles > static_cast<long>(UINT32_MAX)) throw std::length_error("density: too many tiles");
    // No more bins than tiles: on a small grid the histogram would cost more
    // than the points.
    const int bins = static_cast<int>(std::clamp<long>(n_tiles, 64, most_bins));
    const double per_bin = bins / d_max;
    const auto bin_of = [per_bin, bins](double key) {
        return std::min(bins - 1, static_cast<int>(std::sqrt(key) * per_bin));
    };
    // Each bin's points and the cells of its tiles; the tiles' bins.
    std::vector<long> points(bins, 0), lo(bins, Nd), hi(bins, -1);
    std::vector<std::uint16_t> bin(static_cast<std::size_t>(n_tiles));
#pragma omp parallel num_threads(threads) if (n_tiles >= 4096)
    {
        std::vector<long> p(bins, 0), l(bins, Nd), h(bins, -1);
#pragma omp for schedule(static)
        for (long i = 0; i < n_tiles; ++i) {
            const int b = bin_of(centre_key(ax, tiles, i));
            bin[i] = static_cast<std::uint16_t>(b);
            const TileCells c = tile_cells(ax, tiles, i, inv_h, Nd);
            p[b] += c.points;
            l[b] = std::min(l[b], c.lo);
            h[b] = std::max(h[b], c.hi);
        }
#pragma omp critical(density_share_bins)
        for (int b = 0; b < bins; ++b) {
            points[b] += p[b];
            lo[b] = std::min(lo[b], l[b]);
            hi[b] = std::max(hi[b], h[b]);
        }
    }
    long total = 0;
    for (long x : points) total += x;
    const long target = std::max(1L, total / share_target);
    std::vector<ShareTiles> shares;
    std::vector<int> share_of(bins);
    long held = 0;
    for (int b = 0; b < bins; ++b) {
        if (points[b] > 0) {
            if (shares.empty() ||
                (held >= target && held >= points_per_cell * (shares.back().hi - shares.back().lo + 1))) {
                shares.push_back({lo[b], hi[b], {}});
                held = 0;
            }
            shares.back().lo = std::min(shares.back().lo, lo[b]);
            shares.back().hi = std::max(shares.back().hi, hi[b]);
            held += points[b];
        }
        share_of[b] = std::max(0, static_cast<int>(shares.size()) - 1);
    }
    std::vector<long> sizes(shares.size(), 0);
    for (long i = 0; i < n_tiles; ++i) ++sizes[share_of[bin[i]]];
    for (std::size_t s = 0; s < shares.size(); ++s) shares[s].tiles.reserve(sizes[s]);
    for (long i = 0; i < n_tiles; ++i) shares[share_of[bin[i]]].tiles.push_back(static_cast<std::uint32_t>(i));
    return shares;
}

void share_in_order(const HalfAxis& ax, const Tiles& tiles, ShareTiles& share)
{
    std::vector<double> key(share.tiles.size());
    for (std::size_t k = 0; k < key.size(); ++k) key[k] = centre_key(ax, tiles, share.tiles[k]);
    std::vector<std::uint32_t> by(share.tiles.size());
    for (std::size_t k = 0; k < by.size(); ++k) by[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(by.begin(), by.end(), [&](std::uint32_t p, std::uint32_t q) { return key[p] < key[q]; });
    for (std::size_t k = 0; k < by.size(); ++k) by[k] = share.tiles[by[k]];
    share.tiles.swap(by);
}

bool Buffer::allocate(std::size_t count)
{
    release();
    const std::size_t bytes = count * sizeof(double);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    // Large pages where the system gives them on request: a buffer wider
    // than the points that fill it (a coarse grid on fine nodes) would
    // otherwise fault at nearly every point.
    madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<double*>(p);
    bytes_ = bytes;
    return true;
}

void Buffer::release()
{
    if (data_) munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

std::vector<std::pair<long, long>> Buffer::touched(std::size_t count) const
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t per_page = page / sizeof(double), pages = (count + per_page - 1) / per_page;
    std::vector<unsigned char> in(pages);
    std::vector<std::pair<long, long>> runs;
    if (pages == 0) return runs;
    if (page % (4 * sizeof(double)) != 0 || mincore(data_, pages * page, in.data()) != 0) {
        runs.emplace_back(0, static_cast<long>(count));
        return runs;
    }
    for (std::size_t p = 0; p < pages; ++p) {
        if (!(in[p] & 1)) continue;
        const long a = static_cast<long>(p * per_page), b = static_cast<long>(std::min(count, (p + 1) * per_page));
        if (!runs.empty() && runs.back().second == a) runs.back().second = b;
        else runs.emplace_back(a, b);
    }
    return runs;
}

Buffer Spares::take(std::size_t count)
{
    Buffer b;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!spare_.empty()) {
            auto it = std::max_element(spare_.begin(), spare_.end(),
                                       [](const Buffer& x, const Buffer& y) { return x.size() < y.size(); });
            b = std::move(*it);
            spare_.erase(it);
        }
    }
    if (b.size() < count && !b.allocate(count)) b.release();
    return b;
}

void Spares::give(Buffer b)
{
    std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(b));
}

}  // namespace density_build
