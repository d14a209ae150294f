#include "quadrature.h"

#include <algorithm>
#include <boost/math/quadrature/gauss.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/mpi/collectives/broadcast.hpp>
#include <boost/serialization/vector.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "accuracy.h"
#include "fermi.h"
#include "tools.h"
#include "window.h"

namespace quadrature {

namespace {

using Kronrod = boost::math::quadrature::gauss_kronrod<double, 15>;
using Gauss = boost::math::quadrature::gauss<double, 7>;
constexpr std::size_t nodes_per_panel = 15;

// Rounds and points after which a frequency stops refining, its estimate
// then above the tolerance (said by a warning): far beyond what any
// resolved integrand takes.
constexpr int max_rounds = 60;

// The 15 Kronrod nodes of [a, b], ascending.
void append_nodes(double a, double b, d_vector& out)
{
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    const auto& x = Kronrod::abscissa();
    for (std::size_t i = x.size() - 1; i > 0; --i) out.push_back(c - h * x[i]);
    out.push_back(c);
    for (std::size_t i = 1; i < x.size(); ++i) out.push_back(c + h * x[i]);
}

// Whether [a, b] can still be halved into two panels with distinct nodes.
bool splittable(double a, double b)
{
    return b - a > 1e3 * std::numeric_limits<double>::epsilon() * std::max(std::abs(a), std::abs(b));
}

}  // namespace

Interval window_interval(double beta, double w, double cut)
{
    Interval i{0, 0};
    get_boundary(beta, w, i.lo, i.hi, cut);
    return i;
}

Interval adaptive_interval(double beta, double w, double tol)
{
    // The weight beyond a distance x of the steps is below exp(-beta x).
    const double X = thermal::reach(tol) / beta;
    return {std::min(0.0, -w) - X, std::max(0.0, -w) + X};
}

Interval problem_interval(const Problem& pr)
{
    if (!(pr.reach > 0)) return adaptive_interval(pr.beta, pr.w, pr.tol);
    const double X = pr.reach / pr.beta;
    return {std::min(0.0, -pr.w) - X, std::max(0.0, -pr.w) + X};
}

Interval looked_up(Interval energies, double w)
{
    return {energies.lo + std::min(0.0, w), energies.hi + std::max(0.0, w)};
}

void for_each_looked_up_energy(const Parameters& p, const d_vector& freqs, const Sigma& table,
                               const std::function<void(double x, double w)>& visit)
{
    if (!p.adaptive()) {
        for_each_visited_energy(freqs, p.beta, p.cut, p.Nw, visit);
        return;
    }
    const d_vector& nodes = table.frequencies();
    for (const double w : freqs) {
        const Interval r = looked_up(adaptive_interval(p.beta, w, p.tol), w);
        visit(r.lo, w);
        for (auto it = std::upper_bound(nodes.begin(), nodes.end(), r.lo);
             it != nodes.end() && *it < r.hi; ++it)
            visit(*it, w);
        visit(r.hi, w);
    }
}

Interval looked_up_range(const Parameters& p, double w)
{
    return looked_up_range(p.beta, w, p.adaptive(), p.tol, p.Nw, p.cut);
}

Interval looked_up_range(double beta, double w, bool adaptive, double tol, int Nw, double cut)
{
    if (adaptive) return looked_up(adaptive_interval(beta, w, tol), w);
    // e + w rounds monotonically in e: the grid's ends hold the extremes.
    const d_vector& e = frequency_window(beta, w, Nw, cut).energies;
    return {std::min(e.front(), e.front() + w), std::max(e.back(), e.back() + w)};
}

namespace {

// Takes Sigma = s at the energy x into r: the first largest Im Sigma, the
// largest |Re Sigma|, the first energy where eta - Im Sigma is not positive.
void take(LookedUp& r, double eta, double x, cx_dl s)
{
    if (s.imag() > r.im) {
        r.im = s.imag();
        r.x = x;
    }
    r.shift = std::max(r.shift, std::abs(s.real()));
    if (std::isnan(r.bad_x) && !(eta - s.imag() > 0)) {
        r.bad_x = x;
        r.bad_im = s.imag();
    }
}

}  // namespace

LookedUp range_broadening(double eta, const Sigma& table, Interval range)
{
    LookedUp r;
    take(r, eta, range.lo, table.at(range.lo));
    const d_vector& x = table.frequencies();
    const cd_vector& S = table.values();
    if (std::isnan(r.bad_x)) {
        // eta - Im Sigma <= 0 where Im Sigma >= eta.
        const std::size_t k = table.first_imag_at_least(range.lo, range.hi, eta);
        if (k != Sigma::npos) take(r, eta, x[k], S[k]);
    }
    const Sigma::Inside in = table.inside(range.lo, range.hi);
    if (in.at != Sigma::npos) take(r, eta, x[in.at], S[in.at]);
    r.shift = std::max(r.shift, in.abs_re);
    take(r, eta, range.hi, table.at(range.hi));
    r.q = eta - r.im;
    return r;
}

LookedUp looked_up_broadening(const Parameters& p, const Sigma& table, double w)
{
    if (p.adaptive()) return range_broadening(p.eta, table, looked_up_range(p, w));
    // The window grid's own energies: what the run meets, not what lies
    // between them.
    LookedUp r;
    for_each_visited_energy({w}, p.beta, p.cut, p.Nw,
                            [&](double x, double) { take(r, p.eta, x, table.at(x)); });
    r.q = p.eta - r.im;
    return r;
}

Problem adaptive_problem(const Parameters& p, const Sigma& table, double w, double widest_panel)
{
    const double q = p.Interaction ? looked_up_broadening(p, table, w).q : p.eta;
    Problem pr{p.beta, p.mu, w, q, p.tol, 8};
    if (widest_panel > 0) pr.widest = std::max(pr.widest, widest_panel / q);
    return pr;
}

d_vector Adaptive::graded(const Problem& pr, Interval iv)
{
    struct Centre {
        double at, scale;
    };
    const double thermal = 1 / pr.beta, q = pr.q > 0 ? pr.q : thermal;
    const Centre centres[] = {{0, thermal},     {-pr.w, thermal},          {-pr.mu, q},
                              {-pr.mu - pr.w, q}, {-pr.mu - 0.5 * pr.w, q}};
    // The panel width wanted at x: its distance from the nearest centre, but
    // no less than that centre's scale.
    const auto width = [&](double x) {
        double h = iv.hi - iv.lo;
        for (const Centre& c : centres) h = std::min(h, std::max(c.scale, std::abs(x - c.at)));
        return h;
    };
    d_vector forced = {iv.lo, iv.hi}, candidates;
    const double span = iv.hi - iv.lo;
    for (const Centre& c : centres) {
        if (c.at > iv.lo && c.at < iv.hi) forced.push_back(c.at);
        for (double d = c.scale; d < span; d *= 2)
            for (const double x : {c.at - d, c.at + d})
                if (x > iv.lo && x < iv.hi) candidates.push_back(x);
    }
    std::sort(forced.begin(), forced.end());
    forced.erase(std::unique(forced.begin(), forced.end()), forced.end());
    std::sort(candidates.begin(), candidates.end());
    // Between two forced points, the candidates that keep every panel at
    // least half as wide as wanted.
    d_vector out = {forced.front()};
    auto c = candidates.begin();
    for (std::size_t k = 1; k < forced.size(); ++k) {
        const double next = forced[k];
        for (; c != candidates.end() && *c < next; ++c) {
            const double h = 0.5 * width(*c);
            if (*c - out.back() >= h && next - *c >= h) out.push_back(*c);
        }
        if (splittable(out.back(), next) || k + 1 == forced.size()) out.push_back(next);
    }
    return out;
}

d_vector Adaptive::breakpoints(const Problem& pr, Interval iv)
{
    const d_vector out = graded(pr, iv);
    const double q = pr.q > 0 ? pr.q : 1 / pr.beta;
    // No panel wider than `widest` broadenings: a peak of width q away from
    // the centres (a band edge, a van Hove energy, a grid level) then falls
    // on nodes of its panel, so that |K15 - G7| sees it. At 8 q the nodes are
    // at most 0.17 x 8 / 2 = 0.7 q apart; at 16 q a level of the Nk = 64 sum
    // at q = 0.1 slipped between them (1e-6 off, estimated 5e-7).
    d_vector capped = {out.front()};
    for (std::size_t k = 1; k < out.size(); ++k) {
        const double a = capped.back(), b = out[k];
        const double pieces = std::ceil((b - a) / (pr.widest * q));
        for (double i = 1; i < pieces; ++i) capped.push_back(a + (b - a) * (i / pieces));
        capped.push_back(b);
    }
    return capped;
}

double Adaptive::first_round_energies(const Problem& pr)
{
    const Interval iv = problem_interval(pr);
    const d_vector out = graded(pr, iv);
    const double q = pr.q > 0 ? pr.q : 1 / pr.beta;
    // As breakpoints() caps them, and the two ends.
    double panels = 0;
    for (std::size_t k = 1; k < out.size(); ++k)
        panels += std::max(1.0, std::ceil((out[k] - out[k - 1]) / (pr.widest * q)));
    return 2 + static_cast<double>(nodes_per_panel) * panels;
}

Adaptive::Adaptive(const Problem& problem)
    : problem_(problem), interval_(problem_interval(problem))
{
    const d_vector b = breakpoints(problem_, interval_);
    for (std::size_t i = 0; i + 1 < b.size(); ++i) queue(b[i], b[i + 1]);
    pending_.push_back(interval_.lo);
    pending_.push_back(interval_.hi);
}

void Adaptive::queue(double a, double b)
{
    waiting_.push_back({a, b, 0, 0, {}});
    append_nodes(a, b, pending_);
}

void Adaptive::take(const ChannelValues& values)
{
    const double beta = problem_.beta, w = problem_.w;
    const auto& wk = Kronrod::weights();
    const auto& wg = Gauss::weights();
    const std::size_t half = wk.size() - 1;  // nodes on either side of the centre
    const std::size_t N = pending_.size();
    if (values.energies() != N)
        throw std::invalid_argument("the adaptive quadrature asked for " + std::to_string(N) +
                                    " energies, not " + std::to_string(values.energies()));
    if (rounds_ == 0) channels_ = values.channels();
    require_channels(channels_, values.channels(), "the adaptive quadrature");
    const double* T = values.of(channel::sigma);
    const std::size_t others = channels_.size() - 1;
    std::size_t at = 0;
    for (Panel& p : waiting_) {
        double g[nodes_per_panel], f[nodes_per_panel];
        for (std::size_t i = 0; i < nodes_per_panel; ++i) {
            g[i] = thermal::weight(beta, pending_[at + i], w);
            f[i] = g[i] * T[at + i];
        }
        const double h = 0.5 * (p.b - p.a);
        // The other channels by the same Kronrod rule on the same nodes.
        p.others.assign(others, 0.0);
        for (std::size_t c = 0; c < others; ++c) {
            const double* t = values.of(c + 1) + at;
            double k = wk[0] * g[half] * t[half];
            for (std::size_t i = 1; i <= half; ++i)
                k += wk[i] * (g[half - i] * t[half - i] + g[half + i] * t[half + i]);
            p.others[c] = k * h;
        }
        at += nodes_per_panel;
        // f[half] is the centre, f[half -+ i] the pair at abscissa i; the
        // Gauss nodes are the even abscissae.
        double k = wk[0] * f[half], g7 = wg[0] * f[half];
        for (std::size_t i = 1; i <= half; ++i) {
            const double pair = f[half - i] + f[half + i];
            k += wk[i] * pair;
            if (i % 2 == 0) g7 += wg[i / 2] * pair;
        }
        p.kronrod = k * h;
        p.error = std::abs(k - g7) * h;
        panels_.push_back(p);
    }
    if (ends_pending_) {
        // T goes on growing beyond an end where the band density does
        // (seen: the tail 1.07 times weight x T at the end, at w = 0): twice
        // the weight times T there, as the window's loss is counted.
        tail_ = 2 * (thermal::weight_below(beta, interval_.lo, w) * std::abs(T[at]) +
                     thermal::weight_above(beta, interval_.hi, w) * std::abs(T[at + 1]));
        ends_pending_ = false;
    }
    result_.points += pending_.size();
    waiting_.clear();
    pending_.clear();
    ++rounds_;
    decide();
}

void Adaptive::decide()
{
    // Summed in the order of the energies, so that the value does not depend
    // on the order the panels were refined in beyond their set.
    std::sort(panels_.begin(), panels_.end(), [](const Panel& x, const Panel& y) { return x.a < y.a; });
    double sigma = 0, error = 0;
    d_vector others(channels_.size() - 1, 0.0);
    for (const Panel& p : panels_) {
        sigma += p.kronrod;
        error += p.error;
        for (std::size_t c = 0; c < others.size(); ++c) others[c] += p.others[c];
    }
    result_.sigma = sigma;
    result_.channels = ChannelIntegrals(channels_);
    result_.channels.at(0) = sigma;
    for (std::size_t c = 0; c < others.size(); ++c) result_.channels.at(c + 1) = others[c];
    // Twice the panels' sum: a panel only just resolved can have K15 off by
    // as much as its |K15 - G7|.
    result_.error = 2 * error + tail_;
    const double allowed = problem_.tol * std::max(std::abs(sigma), sigma_floor);
    if (result_.error <= allowed) {
        result_.reached = true;
        return;
    }
    result_.reached = false;
    if (tail_ >= 0.5 * allowed || rounds_ >= max_rounds || result_.points >= max_points) return;
    // The largest errors first, until what is left is half the panels' share.
    std::vector<std::size_t> order(panels_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return panels_[x].error > panels_[y].error; });
    double left = 2 * error;
    std::vector<bool> split(panels_.size(), false);
    for (const std::size_t i : order) {
        if (left <= 0.5 * (allowed - tail_)) break;
        const Panel& p = panels_[i];
        if (!splittable(p.a, p.b)) continue;
        split[i] = true;
        left -= 2 * p.error;
    }
    std::vector<Panel> kept;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        const Panel& p = panels_[i];
        if (!split[i]) {
            kept.push_back(p);
            continue;
        }
        const double m = 0.5 * (p.a + p.b);
        queue(p.a, m);
        queue(m, p.b);
    }
    panels_ = std::move(kept);
}

void Adaptive::coarse_rule(d_vector& energies, d_vector& weights) const
{
    energies.clear();
    weights.clear();
    const auto& x = Gauss::abscissa();
    const auto& wg = Gauss::weights();
    for (const Panel& p : panels_) {
        const double c = 0.5 * (p.a + p.b), h = 0.5 * (p.b - p.a);
        for (std::size_t i = 0; i < x.size(); ++i)
            for (const double side : {-1.0, 1.0}) {
                if (i == 0 && x[0] == 0 && side > 0) continue;  // the centre once
                const double e = c + side * h * x[i];
                energies.push_back(e);
                weights.push_back(h * wg[i] * thermal::weight(problem_.beta, e, problem_.w));
            }
    }
}

Integral adaptive_integral(const boost::mpi::communicator& world, const WindowSums& sums,
                           const Problem& problem, const Report& report)
{
    const bool coordinator = world.rank() == 0;
    Adaptive plan(problem);
    for (int round = 0;; ++round) {
        d_vector energies;
        if (coordinator) energies = plan.energies();
        if (world.size() > 1) boost::mpi::broadcast(world, energies, 0);
        if (energies.empty()) break;
        // Each round's share of what is left: 1/2, 3/4, 7/8, ... of the
        // frequency at the ends of the rounds.
        const double before = 1 - std::ldexp(1.0, -round);
        const ChannelValues T = sums(energies, problem.w, [&](std::size_t done) {
            report(before + (1 - before) * 0.5 * double(done) / double(energies.size()));
        });
        if (coordinator) plan.take(T);
    }
    if (!coordinator) return Integral{};
    Integral r = plan.result();
    plan.coarse_rule(r.rule_energies, r.rule_weights);
    return r;
}

Integral window_integral(const boost::mpi::communicator& world, const WindowSums& sums,
                         double beta, double w, int Nw, double cut, const Report& report, double q)
{
    const FrequencyWindow win = frequency_window(beta, w, Nw, cut);
    const d_vector& energies = win.energies;
    const ChannelValues T = sums(energies, w, [&](std::size_t done) {
        report(double(done) / energies.size());
    });
    Integral r;
    r.points = energies.size();
    if (world.rank() != 0) return r;
    const std::size_t N = energies.size();
    if (T.energies() != N)
        throw std::invalid_argument("the window quadrature asked for " + std::to_string(N) +
                                    " energies, not " + std::to_string(T.energies()));
    d_vector g(N);
    for (std::size_t i = 0; i < N; ++i) {
        const double e = energies[i];
        g[i] = w == 0.0 ? dnFdw(beta, e) : diff_nF(beta, e, w);
    }
    // Every channel by the same rule; sigma's integrand also gives the estimate.
    r.channels = ChannelIntegrals(T.channels());
    d_vector integrand(N, 0.0), weighted(N);
    for (std::size_t c = 0; c < T.channels().size(); ++c) {
        d_vector& y = c == 0 ? integrand : weighted;
        const double* t = T.of(c);
        for (std::size_t i = 0; i < N; ++i) y[i] = g[i] * t[i];
        r.channels.at(c) = simps(y, energies);
    }
    r.sigma = r.channels[channel::sigma];
    const double* sigma_T = T.of(channel::sigma);
    r.window = accuracy::window_loss(beta, w, cut, energies, d_vector(sigma_T, sigma_T + N), integrand, q);
    r.error = r.window.total();
    // The trapezoid on every other energy.
    const double h2 = N > 1 ? 2 * (energies.back() - energies.front()) / double(N - 1) : 0;
    for (std::size_t i = 0; i < N; i += 2) {
        const bool end = i == 0 || i + 2 >= N;
        r.rule_energies.push_back(energies[i]);
        r.rule_weights.push_back((end ? 0.5 : 1.0) * h2 * g[i]);
    }
    return r;
}

}  // namespace quadrature
