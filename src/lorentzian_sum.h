// A sum of Lorentzians read at many points,
//
//   S(x) = sum_k c_k q_k / ((y_k - x)^2 + q_k^2) = Im sum_k c_k / (z_k - x),  z_k = y_k - i q_k,
//
// the energy integral of an interacting occupation on its Gauss points
// (sum_rule.h). Read directly it costs every point each time; here the
// points, in their order, are held in a binary tree of blocks, and a block
// whose points all lie within r of its centre c is taken, at |x - c| >= 4 r,
// by its multipole series
//
//   sum_k c_k / (z_k - x) = -sum_m M_m / (x - c)^(m + 1),  M_m = sum_k c_k (z_k - c)^m,
//
// cut after P = 24 terms: an error below 4^-24 = 3.6e-15 of the block's
// share |sum c_k| / (|x - c| - r). Near blocks are summed point by point.
// A read costs the near points and a few blocks per level (microseconds
// for millions of points) instead of all of them.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

#include "types.h"

class LorentzianSum {
public:
    // y, q > 0 and c of each point (all of one length).
    LorentzianSum(d_vector y, d_vector q, d_vector c);
    double operator()(double x) const;
    std::size_t points() const { return y_.size(); }

    static constexpr int terms = 24;
    static constexpr double ratio = 4;    // |x - c| / r at which a block is far
    static constexpr std::size_t leaf = 64;  // points of a block of the lowest level

private:
    struct Block {
        std::complex<double> centre;
        double radius;
        std::size_t begin, end;  // its points
        std::array<std::complex<double>, terms> M;
    };
    double direct(std::size_t begin, std::size_t end, double x) const;
    double of(std::size_t level, std::size_t b, double x) const;
    d_vector y_, q_, c_;
    std::vector<std::vector<Block>> levels_;  // levels_[0] the leaves, the last a single block
};
