// The density build's work and its memory: the tiles of the reduced grid,
// their shares in |d| (which tiles each holds, in which order, the cells its
// buffer covers), and the shares' node buffers. Only the grid and the nodes
// fix the shares, never the thread count, so that every node's sum is formed
// in the same order on any number of threads (density.cpp adds the points).
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "half_axis.h"

namespace density_build {

// The build walks the reduced grid in tiles of a few kz planes, a few kx
// rows and `tile_columns` ky points of each row (counted from the row's start
// y = x). Neighbouring grid points lie some hundred nodes apart at the node
// spacings of fine broadenings, so a row taken whole touches a new stretch of
// the node array (tens of MB) at every point; a tile of 32 x 32 x 32 points
// varies little in |d| and scatters into a stretch of the nodes that stays
// in the caches while it runs.
constexpr int tile_columns = 32;

// The tiles of a band of kz planes: for each block of `planes` planes, the
// blocks of `rows` rows, each with the columns of its longest row. Tiles of
// 32 planes by 32 rows, made smaller on small grids until there are some
// thousand of them (whatever the thread count: the tiles fix the order of
// each node's sum).
constexpr int tile_planes = 32, tile_rows = 32;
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

// The shares of the build: the tiles cut by the |d| at their centres into
// runs of |d| (bins of a histogram of the points), each share's tiles added
// in the order of |d| into a buffer of the share's cells, the buffers added
// to the densities in share order. Which tiles a share holds and their order
// depend on the grid and the nodes alone, so each node's sum is formed in
// the same order on every thread count. A share holds about 1/share_target
// of the points, and at least points_per_cell points per cell of its buffer,
// so that clearing and adding the buffer costs little beside its points.
constexpr long share_target = 256, points_per_cell = 4;
constexpr long most_bins = 1 << 14;  // of |d| on [0, d_max], for the cut

struct ShareTiles {
    long lo, hi;                       // the buffer's cells
    std::vector<std::uint32_t> tiles;  // in the order of |d| once the share is opened
};

// The shares of the tiles, in share order (the order of |d|), their tiles in
// the order of the grid; share_in_order puts a share's tiles in the order of
// |d| at their centres.
std::vector<ShareTiles> share_out(const HalfAxis& ax, const Tiles& tiles, double d_max, double inv_h,
                                  long Nd, int threads);
void share_in_order(const HalfAxis& ax, const Tiles& tiles, ShareTiles& share);

// A share's buffer: zeroed pages of their own, given back to the system
// when freed. From the heap, buffers of every size freed by other threads
// than their own stay in the threads' arenas: 15 threads held five times the
// buffers they used at once.
class Buffer {
public:
    Buffer() = default;
    // false when the system has no room for `count` doubles
    bool allocate(std::size_t count);
    void release();
    ~Buffer() { release(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& o) noexcept : data_(o.data_), bytes_(o.bytes_) { o.data_ = nullptr, o.bytes_ = 0; }
    Buffer& operator=(Buffer&& o) noexcept
    {
        std::swap(data_, o.data_);
        std::swap(bytes_, o.bytes_);
        return *this;
    }
    double* data() const { return data_; }
    std::size_t size() const { return bytes_ / sizeof(double); }
    // The runs [first, last) of the first `count` doubles that lie on pages
    // in memory (a page never written to is zero); all of them when the
    // system cannot tell.
    std::vector<std::pair<long, long>> touched(std::size_t count) const;

private:
    double* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// The buffers of merged shares, zero again, for the next shares to take:
// fresh pages cost two faults each (the scatter reads a node before it
// writes it), a quarter of the build at Nk 2048.
class Spares {
public:
    // A zero buffer of at least `count` doubles; empty when there is no room.
    Buffer take(std::size_t count);
    void give(Buffer b);

private:
    std::mutex lock_;
    std::vector<Buffer> spare_;
};

}  // namespace density_build
