#include "lattice.h"

#include <algorithm>
#include <cmath>
#include <utility>

Trig trig(double kx, double ky, double kz)
{
    return {std::sin(kx), std::cos(kx), std::sin(ky), std::cos(ky), std::sin(kz), std::cos(kz)};
}

namespace {

// Whether tz cos kz = x for some kz.
bool reached(double tz, double x) { return std::abs(x) <= std::abs(tz) || (tz == 0 && x == 0); }

}  // namespace

std::vector<double> Lattice::van_hove() const
{
    // |d|^2 / 4 = F = sin^2 kx + sin^2 ky + S^2, S = cos kx + cos ky + Z, Z =
    // tz cos kz - mass: grad F = -2 (sin kx (cos ky + Z), sin ky (cos kx + Z),
    // tz S sin kz) vanishes
    std::vector<double> v;
    const auto add = [&v](double d) {
        if (d > 0) v.push_back(d);
    };
    // on the points of {0, pi}^3 (every sine 0), F = S^2;
    for (double cx : {1.0, -1.0})
        for (double cy : {1.0, -1.0})
            for (double cz : {1.0, -1.0}) add(2 * std::abs((cx + cy) + plane(cz)));
    // on S = 0, where sin kx cos kx = sin ky cos ky = 0: cos kx = cos ky = 0
    // (Z = 0, F = 2), or one cosine 0 and the other sine 0 (Z = -+1, F = 1);
    if (reached(tz_, mass_)) add(2 * std::sqrt(2.0));
    if (reached(tz_, mass_ - 1) || reached(tz_, mass_ + 1)) add(2);
    // on the planes sin kz = 0 (or every plane at tz = 0) with S != 0:
    // cos kx = cos ky = -Z (F = 2 - Z^2) or cos ky = -Z = -+1 along a line in
    // kx (F = 1).
    for (double cz : {1.0, -1.0}) {
        const double Z = plane(cz);
        if (std::abs(Z) < 1 && Z != 0) add(2 * std::sqrt(2 - Z * Z));
        if (std::abs(Z) == 1) add(2);
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

std::vector<double> Lattice::line_van_hove() const
{
    if (tz_ == 0) return {};
    for (double cz : {1.0, -1.0})
        if (std::abs(plane(cz)) == 1) return {2.0};
    return {};
}

bool Lattice::has_nodes() const
{
    // d_x = d_y = 0 on kx, ky in {0, pi}; d_z = 0 there when tz cos kz =
    // mass - (cos kx + cos ky), cos kx + cos ky in {2, 0, -2}.
    return reached(tz_, mass_ - 2) || reached(tz_, mass_) || reached(tz_, mass_ + 2);
}

std::vector<WeylNode> Lattice::nodes() const
{
    std::vector<WeylNode> out;
    if (tz_ == 0) return out;
    constexpr double pi = 3.141592653589793;
    // (kx, ky) and cos kx + cos ky, in the order of the pairs' kz0 = 0 .. pi.
    const struct {
        double kx, ky, cxy;
    } columns[] = {{0, pi, 0}, {pi, 0, 0}, {0, 0, 2}, {pi, pi, -2}};
    for (const auto& c : columns) {
        const double x = (mass_ - c.cxy) / tz_;  // cos kz0
        if (!(std::abs(x) <= 1)) continue;
        const double kz0 = std::acos(x), s = std::sqrt((1 - x) * (1 + x));
        // dd/dk at the node: diag(2 cos kx, 2 cos ky, 2 tz sin kz), the
        // kx and ky columns of d_z (2 sin kx, 2 sin ky) vanish there.
        const double cx = std::cos(c.kx), cy = std::cos(c.ky), vz = 2 * std::abs(tz_) * s;
        const int sign = (cx * cy * tz_ > 0) ? 1 : -1;
        if (kz0 == 0 || kz0 == pi || s == 0) {
            out.push_back({c.kx, c.ky, kz0, 0, 2, 2, vz});
            continue;
        }
        out.push_back({c.kx, c.ky, kz0, sign, 2, 2, vz});
        out.push_back({c.kx, c.ky, 2 * pi - kz0, -sign, 2, 2, vz});
    }
    return out;
}

std::vector<std::pair<double, double>> Lattice::node_lines() const
{
    constexpr double pi = 3.141592653589793;
    if (tz_ != 0) return {};
    if (mass_ == 0) return {{0, pi}, {pi, 0}};
    if (mass_ == 2) return {{0, 0}};
    if (mass_ == -2) return {{pi, pi}};
    return {};
}

bool Lattice::merging() const
{
    if (tz_ == 0) return false;
    const double t = std::abs(tz_);
    return std::abs(mass_) == t || std::abs(mass_ - 2) == t || std::abs(mass_ + 2) == t;
}

double Lattice::gap() const
{
    if (has_nodes()) return 0;
    // The minimum of |d| is a critical value, and every critical value is
    // among the van Hove energies (d_max, the largest, is one too).
    return 2 * van_hove().front();
}
