/*
 * Evaluates a sum of Lorentzians through a tree built once in the constructor and only read
 * afterwards. Construction goes upwards: runs of consecutive points become leaves, then
 * neighbouring blocks are merged level by level until one is left. A read starts at that last
 * block and goes down, stopping where a block's series is accurate enough and otherwise ending in
 * the plain sum over a leaf's points.
 */
#include "lorentzian_sum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

LorentzianSum::LorentzianSum(d_vector y, d_vector q, d_vector c) : y_(std::move(y)), q_(std::move(q)), c_(std::move(c))
{
    // The arguments have been moved from, so the lengths are read from the members.
    if (q_.size() != y_.size() || c_.size() != y_.size())
        throw std::invalid_argument("LorentzianSum: y, q and c of different lengths");
    const std::size_t n = y_.size();
    if (n == 0) return;
    // The leaves: centre of the points' bounding box, moments directly.
    std::vector<Block> leaves;
    // Points are grouped in the order given, without sorting: a scattered order keeps the sum
    // right but makes the radii large, so fewer blocks count as far. 70 points give the leaves [0,
    // 64) and [64, 70).
    for (std::size_t b = 0; b < n; b += leaf) {
        Block B;
        B.begin = b;
        B.end = std::min(n, b + leaf);
        double ylo = y_[b], yhi = y_[b], qlo = q_[b], qhi = q_[b];
        for (std::size_t k = b; k < B.end; ++k) {
            ylo = std::min(ylo, y_[k]);
            yhi = std::max(yhi, y_[k]);
            qlo = std::min(qlo, q_[k]);
            qhi = std::max(qhi, q_[k]);
        }
        // The imaginary part is negative because z_k = y_k - i q_k.
        B.centre = {0.5 * (ylo + yhi), -0.5 * (qlo + qhi)};
        // Spelled out in real and imaginary parts: std::complex's product
        // checks for infinities at every step.
        double r2 = 0, Mr[terms] = {}, Mi[terms] = {};
        for (std::size_t k = b; k < B.end; ++k) {
            const double dr = y_[k] - B.centre.real(), di = -q_[k] - B.centre.imag();
            r2 = std::max(r2, dr * dr + di * di);
            // pr + i pi runs through c_k (z_k - centre)^m, starting from c_k at m = 0.
            double pr = c_[k], pi = 0;
            for (int m = 0; m < terms; ++m) {
                Mr[m] += pr;
                Mi[m] += pi;
                const double t = pr * dr - pi * di;
                pi = pr * di + pi * dr;
                pr = t;
            }
        }
        B.radius = std::sqrt(r2);
        for (int m = 0; m < terms; ++m) B.M[m] = {Mr[m], Mi[m]};
        leaves.push_back(B);
    }
    levels_.push_back(std::move(leaves));
    // Pairs of blocks up to one: the children's moments shifted to the
    // parent's centre, M'_m = sum_j binom(m, j) (c - c')^(m - j) M_j.
    while (levels_.back().size() > 1) {
        // This reference is valid only until the push_back on levels_ below, which may move the
        // levels.
        const std::vector<Block>& below = levels_.back();
        std::vector<Block> up;
        for (std::size_t b = 0; b < below.size(); b += 2) {
            // With an odd count the last parent has a single child: 5 blocks become 3, then 2,
            // then 1.
            const std::size_t last = std::min(below.size(), b + 2);
            double ylo = HUGE_VAL, yhi = -HUGE_VAL, ilo = HUGE_VAL, ihi = -HUGE_VAL;
            for (std::size_t k = b; k < last; ++k) {
                const Block& C = below[k];
                ylo = std::min(ylo, C.centre.real() - C.radius);
                yhi = std::max(yhi, C.centre.real() + C.radius);
                ilo = std::min(ilo, C.centre.imag() - C.radius);
                ihi = std::max(ihi, C.centre.imag() + C.radius);
            }
            Block P;
            P.begin = below[b].begin;
            P.end = below[last - 1].end;
            P.centre = {0.5 * (ylo + yhi), 0.5 * (ilo + ihi)};
            P.radius = 0;
            P.M.fill(0);
            for (std::size_t k = b; k < last; ++k) {
                const Block& C = below[k];
                const std::complex<double> d = C.centre - P.centre;
                // An upper bound by the triangle inequality, so the distance test in of() errs
                // towards going down.
                P.radius = std::max(P.radius, std::abs(d) + C.radius);
                // Pascal's rule row by row: the shifted moments of C.
                std::array<std::complex<double>, terms> powers;  // d^i
                powers[0] = 1;
                for (int i = 1; i < terms; ++i) powers[i] = powers[i - 1] * d;
                double binom[terms] = {1};
                for (int m = 0; m < terms; ++m) {
                    if (m > 0) {
                        binom[m] = 1;
                        // Descending j keeps binom[j - 1] from the previous row: 1 2 1 becomes 1 3
                        // 3 1.
                        for (int j = m - 1; j > 0; --j) binom[j] += binom[j - 1];
                    }
                    std::complex<double> s = 0;
                    // Moment m needs only the child's moments up to m, so the shift adds no
                    // truncation error.
                    for (int j = 0; j <= m; ++j) s += binom[j] * powers[m - j] * C.M[j];
                    P.M[m] += s;
                }
            }
            up.push_back(P);
        }
        levels_.push_back(std::move(up));
    }
}

double LorentzianSum::direct(std::size_t begin, std::size_t end, double x) const
{
    double s = 0;
    for (std::size_t k = begin; k < end; ++k) {
        // At x = y_k the term is c_k / q_k, finite because q > 0.
        const double d = y_[k] - x;
        s += c_[k] * q_[k] / (d * d + q_[k] * q_[k]);
    }
    return s;
}

double LorentzianSum::of(std::size_t level, std::size_t b, double x) const
{
    const Block& B = levels_[level][b];
    const std::complex<double> u = x - B.centre;
    // A block of radius 0 would pass the distance test at every x; the second condition sends it
    // down to its points.
    if (std::abs(u) >= ratio * B.radius && B.radius > 0) {
        const std::complex<double> t = 1.0 / u;
        std::complex<double> s = 0;
        // Horner's scheme from the highest moment; three terms would give ((M2 t + M1) t + M0) t.
        for (int m = terms - 1; m >= 0; --m) s = (s + B.M[m]) * t;
        return -s.imag();
    }
    if (level == 0) return direct(B.begin, B.end, x);
    double s = of(level - 1, 2 * b, x);
    // The second child is absent under the last parent of an odd level.
    if (2 * b + 1 < levels_[level - 1].size()) s += of(level - 1, 2 * b + 1, x);
    return s;
}

double LorentzianSum::operator()(double x) const
{
    if (levels_.empty()) return 0;
    return of(levels_.size() - 1, 0, x);
}
