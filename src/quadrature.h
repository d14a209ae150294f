// The energy integral of one frequency,
//
//   sigma(w) = int de g(e, w) T(e, w),
//
// by one of two quadratures:
// - window: the grid of frequency_window (Nw points on [Wmin, Wmax), end
//   excluded), the composite Simpson rule and the clamped Fermi function;
//   its estimated error is the sum of the magnitudes of the grid's error
//   (Richardson, or the measured worst case of a step too coarse for it)
//   and of what the window and the clamp leave out (accuracy::window_loss).
// - adaptive: the unclamped thermal weight (fermi.h) on the interval where
//   its tails fall below 1e-4 tol, cut into Gauss-Kronrod (7, 15) panels
//   nested in powers of two around the energies where the integrand has its
//   structure (the thermal steps at e = 0 and e = -w on the scale 1/beta;
//   the spectral peaks of width q at e = -mu, -mu - w/2, -mu - w), none
//   wider than 8 q, then bisected where the panel's |K15 - G7| is above its
//   share, until
//
//     2 sum |K15 - G7| + 2 (tail weights) x |T at the ends| <= tol max(|sigma|, floor),
//
//   floor = sigma_floor (below). That sum is the estimated error: |K15 - G7|
//   is the error of G7, so it bounds K15's by a wide margin on any panel that
//   resolves its integrand, and the panels are nested so that every peak is;
//   the factor 2 covers a panel only just resolved. The tails count twice
//   the weight beyond the interval times T at its ends, as T may go on
//   growing past them (seen: 1.07 times weight x T at w = 0, continuum road).
#pragma once

#include <boost/mpi/communicator.hpp>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>

#include "Sigma.h"
#include "accuracy.h"
#include "channels.h"
#include "config.h"
#include "momentum_sum.h"
#include "types.h"

namespace quadrature {

// Absolute floor of the adaptive tolerance: 1e-3 of 1/(12 pi), the interband
// conductivity of the model's four Weyl cones (speed 2) at w = 1, so that a
// sigma near 0 (Pauli blocked) is asked for tol * 2.7e-5 absolute, not for
// digits it does not have.
constexpr double sigma_floor = 1e-3 / (12 * 3.141592653589793);

// Energy points after which a frequency stops refining, its estimate then
// above the tolerance (said by a warning): far beyond what any resolved
// integrand takes. It bounds what the integral holds.
constexpr std::size_t max_points = 2000000;

struct Interval {
    double lo, hi;
};

// The window quadrature's interval, get_boundary(beta, w, ., ., cut).
Interval window_interval(double beta, double w, double cut);
// The adaptive interval, [min(0, -w) - X, max(0, -w) + X] with
// X = ln(1e4 / tol) / beta: the thermal weight beyond it is below 1e-4 tol.
Interval adaptive_interval(double beta, double w, double tol);

// The energies e and e + w an interval makes the integrand look up.
Interval looked_up(Interval energies, double w);

// Calls visit(x, w) at the energies that decide what an interacting run
// meets in the self-energy table, for every frequency w of `freqs`. Window:
// every energy x = e + w, then x = e, of every window grid, in the order of
// the loop. Adaptive: the ends of the range looked up (looked_up of the
// adaptive interval) and the table's frequencies inside it, where the linear
// interpolation has its extremes: the points fall anywhere in the range.
void for_each_looked_up_energy(const Parameters& p, const d_vector& freqs, const Sigma& table,
                               const std::function<void(double x, double w)>& visit);
// The span of those energies at the frequency w: the ends of its window
// grid (e and e + w), or the adaptive range looked up.
Interval looked_up_range(const Parameters& p, double w);
// The same from the quadrature's settings: adaptive to tol, or the window
// grid of Nw energies and half-width cut.
Interval looked_up_range(double beta, double w, bool adaptive, double tol, int Nw, double cut);

// What the energies the frequency w looks up hold (those of
// for_each_looked_up_energy): the smallest total broadening q = eta - Im Sigma
// (eta less the largest Im Sigma) and the first energy x where Im Sigma is
// that largest; the largest |Re Sigma|; the first energy where q is not
// positive (NaN when none) and Im Sigma there. Adaptive: the table's points
// inside the range from its block maxima (Sigma::inside), the values a pass
// over them gives.
struct LookedUp {
    double q = HUGE_VAL, x = NAN, im = -HUGE_VAL;
    double shift = 0;
    double bad_x = NAN, bad_im = NAN;
};
LookedUp looked_up_broadening(const Parameters& p, const Sigma& table, double w);
// The same over the whole of `range`, its ends and the table's points inside
// (the linear interpolation's extremes): what the adaptive quadrature looks
// up, and on a window grid also what falls between its energies.
LookedUp range_broadening(double eta, const Sigma& table, Interval range);

// One frequency's integral, on the coordinator (a worker's is not used).
// `sigma`, `error`, `reached` and `window` are those of the channel sigma.
struct Integral {
    double sigma = 0;
    double error = 0;  // estimated error; NaN when there is none
    std::size_t points = 0;  // energies at which T was evaluated
    bool reached = true;     // adaptive: the estimate met the tolerance
    accuracy::WindowLoss window;  // window: the parts of `error`
    // Every channel the window sums gave, integrated by the same rule on the
    // same energies (adaptive: on the panels sigma's refinement chose);
    // sigma among them, the value above.
    ChannelIntegrals channels;
    // A coarser rule on the same panels, sum_i weights[i] f(energies[i]) ~
    // int de g(e, w) f(e), for integrands as smooth as T that only need
    // their size (a road's error of T propagated to sigma): adaptive, the
    // Gauss 7 nodes of the final panels; window, the trapezoid on every
    // other energy of the grid. The weights hold g.
    d_vector rule_energies, rule_weights;
    // The road's error of T propagated through rule (the densities' mesh on
    // the continuum road; 0 where the road has none), included in `error`.
    double densities = 0;
};

// What the adaptive integral of one frequency needs to know.
struct Problem {
    double beta, mu, w;
    double q;    // smallest broadening eta - Im Sigma over the interval
    double tol;  // relative tolerance
    // The widest panel in units of q: 8 catches the levels of a coarse
    // momentum grid anywhere in the interval; a road whose T has structure
    // only at the centres may afford wider first panels.
    double widest = 8;
    // How far the interval reaches beyond the thermal steps, in units of
    // 1/beta; 0: thermal::reach(tol). An integrand weighted by powers of e
    // beyond g needs more.
    double reach = 0;
};

// The interval of a problem: adaptive_interval, or the problem's own reach.
Interval problem_interval(const Problem& problem);

// The problem of the frequency w of a run: q is eta, or the smallest
// eta - Im Sigma over the energies the frequency looks up; no panel need be
// narrower than `widest_panel`, an energy (0: none), where the road's T
// allows it (Road::widest_first_panel).
Problem adaptive_problem(const Parameters& p, const Sigma& table, double w, double widest_panel = 0);

// The refinement, decided by one process: the energies to evaluate next and,
// given T at them, the next round, until done. Every round is one batch.
class Adaptive {
public:
    explicit Adaptive(const Problem& problem);

    Interval interval() const { return interval_; }
    // The energies of this round (empty once finished).
    const d_vector& energies() const { return pending_; }
    // T(e, w) of every channel at energies(); computes the panels' sums and
    // the next round. Sigma steers the refinement, the other channels ride
    // on its panels. std::invalid_argument for values at other energies, or
    // of other channels than the first round's.
    void take(const ChannelValues& T);
    bool finished() const { return pending_.empty(); }
    Integral result() const { return result_; }
    // The coarser rule of the final panels (Integral::rule_energies).
    void coarse_rule(d_vector& energies, d_vector& weights) const;
    // The rounds evaluated so far.
    int rounds() const { return rounds_; }

    // The first panels' breakpoints (ends included, ascending).
    static d_vector breakpoints(const Problem& problem, Interval interval);
    // The energies of the first round, counted without making them: a
    // broadening far below the interval's span makes more than memory holds.
    static double first_round_energies(const Problem& problem);

private:
    // The breakpoints graded towards the structure, before the widest cap.
    static d_vector graded(const Problem& problem, Interval interval);
    struct Panel {
        double a, b;
        double kronrod = 0, error = 0;
        d_vector others;  // the Kronrod sums of the channels after sigma
    };
    void queue(double a, double b);
    void decide();

    Problem problem_;
    Interval interval_;
    Channels channels_;           // those of the first round's values
    std::vector<Panel> panels_;   // evaluated panels
    std::vector<Panel> waiting_;  // panels whose nodes are in pending_
    d_vector pending_;
    double tail_ = 0;             // tail weights x |T| at the ends
    bool ends_pending_ = true;    // the first round also evaluates the ends
    int rounds_ = 0;
    Integral result_;
};

// Told the fraction of the frequency done.
using Report = std::function<void(double)>;

// The adaptive integral over `world`: process 0 refines and broadcasts each
// round's energies, every process evaluates them through `sums` (one
// collective call per round).
Integral adaptive_integral(const boost::mpi::communicator& world, const WindowSums& sums,
                           const Problem& problem, const Report& report);

// The window integral over `world`: one call of `sums` on the window grid,
// Simpson and its estimate (accuracy::window_loss, the step weighed against
// the smallest broadening q when it is given) on the coordinator.
Integral window_integral(const boost::mpi::communicator& world, const WindowSums& sums,
                         double beta, double w, int Nw, double cut, const Report& report,
                         double q = std::numeric_limits<double>::quiet_NaN());

}  // namespace quadrature
