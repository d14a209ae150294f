#include "Sigma.h"

#include <algorithm>
#include <cmath>

namespace {

// Column of npoints entries, entry i = value(i).
template <typename Value>
arma::vec column(int npoints, Value value)
{
    const arma::uword n = static_cast<arma::uword>(npoints);
    arma::vec out(n, arma::fill::none);
    for (arma::uword i = 0; i < n; ++i)
        out[i] = value(i);
    return out;
}

// Sigma at the query points: Re and Im are interpolated separately, which is
// linear interpolation of the complex function itself. Points outside the
// table get not-a-number in both parts.
cd_vector interpolate(const Sigma& table, const arma::vec& query, const char* method)
{
    const arma::vec grid(table.frequencies());
    arma::vec re, im;
    arma::interp1(grid, table.convert_SR_to_arma(), query, re, method, arma::datum::nan);
    arma::interp1(grid, table.convert_SI_to_arma(), query, im, method, arma::datum::nan);

    const cx_dl I(0.0, 1.0);
    cd_vector out;
    out.reserve(query.n_elem);
    for (arma::uword k = 0; k < query.n_elem; ++k)
        out.push_back(re[k] + I * im[k]);
    return out;
}

}  // namespace

arma::vec Sigma::convert_freq_to_arma() const
{
    return column(npoints, [this](arma::uword i) { return wgrid[i]; });
}

arma::vec Sigma::convert_SR_to_arma() const
{
    return column(npoints, [this](arma::uword i) { return S[i].real(); });
}

arma::vec Sigma::convert_SI_to_arma() const
{
    return column(npoints, [this](arma::uword i) { return S[i].imag(); });
}

// Without an early exit the loop vectorises: the whole check costs less than
// one scan of the library's interpolation.
bool Sigma::strictly_ascending(const d_vector& x)
{
    bool ascending = x.size() >= 2;
    for (std::size_t j = 1; j < x.size(); ++j) ascending &= x[j] > x[j - 1];
    return ascending;
}

namespace {

// interp1's "*linear" rule on a strictly ascending grid, found by bisection
// instead of a scan and without copying the table: the grid point a nearest
// to w (the left one on a tie), its neighbour b on the other side of w, and
// the weight |x_a - w| / (|x_a - w| + |x_b - w|). Same operations, same
// rounding, so the same values.
cx_dl ascending_linear(const d_vector& x, const cd_vector& y, double w)
{
    const std::size_t n = x.size();
    if (w < x.front() || w > x.back()) return {arma::datum::nan, arma::datum::nan};
    std::size_t a = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), w) - x.begin()) - 1;
    if (a + 1 < n && std::abs(x[a + 1] - w) < std::abs(x[a] - w)) ++a;
    std::size_t b = x[a] - w <= 0 ? (a + 1 < n ? a + 1 : a) : (a >= 1 ? a - 1 : a);
    double a_err = std::abs(x[a] - w), b_err = std::abs(x[b] - w);
    if (a > b) {
        std::swap(a, b);
        std::swap(a_err, b_err);
    }
    const double t = a_err > 0 ? a_err / (a_err + b_err) : 0.0;
    const double re = (1 - t) * y[a].real() + t * y[b].real();
    const double im = (1 - t) * y[a].imag() + t * y[b].imag();
    return re + cx_dl(0.0, 1.0) * im;
}

}  // namespace

// "*linear" trusts the grid to be ascending and skips the sort and the
// duplicate removal of "linear". This is the lookup of the energy loop, so a
// well-formed table (at least two points, strictly ascending: known since the
// load) takes the direct route; anything else, and a NaN query, goes through
// the library.
cx_dl Sigma::at(double w) const
{
    if (ascending_ && !std::isnan(w)) return ascending_linear(wgrid, S, w);
    const arma::vec query{w};
    return interpolate(*this, query, "*linear")[0];
}

cd_vector Sigma::interpolation(d_vector points) const
{
    const arma::vec query(points);
    return interpolate(*this, query, "linear");
}

void Sigma::make_blocks()
{
    const std::size_t n = S.size(), blocks = (n + block - 1) / block;
    block_im_.assign(blocks, -HUGE_VAL);
    block_re_.assign(blocks, 0.0);
    block_at_.assign(blocks, npos);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i / block;
        if (S[i].imag() > block_im_[k]) {
            block_im_[k] = S[i].imag();
            block_at_[k] = i;
        }
        block_re_[k] = std::max(block_re_[k], std::abs(S[i].real()));
    }
}

namespace {

// The points strictly inside (lo, hi), as the index range [first, last).
std::pair<std::size_t, std::size_t> inside_range(const d_vector& x, double lo, double hi)
{
    const std::size_t first = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), lo) - x.begin());
    std::size_t last = static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), hi) - x.begin());
    return {first, std::max(first, last)};
}

}  // namespace

Sigma::Inside Sigma::inside(double lo, double hi) const
{
    Inside r;
    const auto take = [&](std::size_t i) {
        if (S[i].imag() > r.im) {
            r.im = S[i].imag();
            r.at = i;
        }
        r.abs_re = std::max(r.abs_re, std::abs(S[i].real()));
    };
    if (!ascending_) {
        for (std::size_t i = 0; i < wgrid.size(); ++i)
            if (wgrid[i] > lo && wgrid[i] < hi) take(i);
        return r;
    }
    const auto [first, last] = inside_range(wgrid, lo, hi);
    std::size_t i = first;
    for (; i < last && i % block != 0; ++i) take(i);
    for (; i + block <= last; i += block) {
        const std::size_t k = i / block;
        if (block_im_[k] > r.im) {
            r.im = block_im_[k];
            r.at = block_at_[k];
        }
        r.abs_re = std::max(r.abs_re, block_re_[k]);
    }
    for (; i < last; ++i) take(i);
    return r;
}

std::size_t Sigma::first_imag_at_least(double lo, double hi, double bound) const
{
    if (!ascending_) {
        for (std::size_t i = 0; i < wgrid.size(); ++i)
            if (wgrid[i] > lo && wgrid[i] < hi && S[i].imag() >= bound) return i;
        return npos;
    }
    const auto [first, last] = inside_range(wgrid, lo, hi);
    for (std::size_t i = first; i < last;) {
        const std::size_t k = i / block;
        if (i % block == 0 && i + block <= last && !(block_im_[k] >= bound)) {
            i += block;
            continue;
        }
        if (S[i].imag() >= bound) return i;
        ++i;
    }
    return npos;
}
