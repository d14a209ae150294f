// The window quadrature's warnings against the truth: for a table of runs
// (the three cases an audit found silent and off by 1.6 to 8 %, and runs on
// either side of each rule), every run either warns or is within 1e-3 of its
// value converged in every parameter (Quadrature adaptive at tol 1e-8 on a
// momentum grid of Nk q >= 25). The run's own checks and window integral on
// the density road's momentum sums, as a run computes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Model.h"
#include "accuracy.h"
#include "density.h"
#include "density_plan.h"
#include "quadrature.h"
#include "tools.h"
#include "window.h"

namespace {

// What a run of the table must do beside warning or being right.
enum Expect { silent, warns, warns_and_is_off };

struct AuditRun {
    const char* name;
    Expect expect;
    double beta, eta, mu;
    int Nk, Nw;
    double cut;
    d_vector ws;
};

std::ostream& operator<<(std::ostream& os, const AuditRun& r)
{
    return os << r.name << ": beta " << r.beta << " eta " << r.eta << " mu " << r.mu << " Nk " << r.Nk
              << " Nw " << r.Nw << " cut " << r.cut;
}

LatticeDensities densities(int Nk, double q)
{
    LatticeDensities rho(Nk, nodes_for_broadening(q));
    rho.add_planes(0, rho.planes());
    return rho;
}

TEST(WarningAudit, EveryRunWarnsOrIsWithinOnePerMille)
{
    const AuditRun runs[] = {
        // Silent before, off by 8 % from the window alone.
        {"window at beta 2.42", warns_and_is_off, 2.42, 0.0653, 0.43, 200, 780, 5.5, {0, 0.5}},
        // Silent before, off by 1.6 % from the grid at low temperature.
        {"grid at beta 217", warns_and_is_off, 217, 0.236, -0.181, 44, 400, 5.5, {0, 0.5}},
        // Silent before, off by 0.6 % from the missing end point at cut 5.5;
        // with cut 9 the loss is 7e-4, and the warning on the safe side.
        {"end point at Nw 32", warns, 26, 0.2, 0.1, 130, 32, 9, {0, 0.3}},
        // Resolved in every rule: silent, and right.
        {"resolved", silent, 20, 0.1, 0.3, 130, 401, 10, {0, 0.6, 2}},
        {"resolved, cold", silent, 300, 0.2, 0.0, 100, 101, 10, {0, 0.3}},
        {"resolved, hot", silent, 2, 0.3, -0.5, 40, 401, 10, {0, 1}},
        // Each rule just crossed.
        {"cut 9 at a steep T", warns_and_is_off, 5, 0.5, 0.3, 40, 310, 9, {0, 1}},
        {"coarse step", warns_and_is_off, 20, 0.05, 0.3, 250, 101, 10, {0, 2}},
        {"grid at beta 100", warns, 100, 0.1, 0.5, 110, 201, 10, {0, 1}},
    };
    for (const AuditRun& r : runs) {
        SCOPED_TRACE(::testing::Message() << r);
        const model m{r.beta, r.mu, r.eta, false};
        const LatticeDensities rho = densities(r.Nk, r.eta);
        const int Nk_ref = std::max(r.Nk, static_cast<int>(std::ceil(25 / r.eta)));
        const LatticeDensities ref = densities(Nk_ref, r.eta);

        std::vector<std::string> warnings =
            accuracy::grid_warnings({r.beta, r.eta, r.Nw, r.Nk, r.cut, r.ws}, nullptr);
        d_vector sigma, converged;
        std::vector<accuracy::WindowLoss> losses;
        for (const double w : r.ws) {
            const FrequencyWindow win = frequency_window(r.beta, w, r.Nw, r.cut);
            d_vector T, y;
            for (const double e : win.energies) {
                T.push_back(rho.trace(m, e, w));
                y.push_back((w == 0 ? dnFdw(r.beta, e) : diff_nF(r.beta, e, w)) * T.back());
            }
            sigma.push_back(simps(y, win.energies));
            losses.push_back(accuracy::window_loss(r.beta, w, r.cut, win.energies, T, y));

            quadrature::Adaptive plan({r.beta, r.mu, w, r.eta, 1e-8});
            while (!plan.finished()) {
                d_vector values;
                for (const double e : plan.energies()) values.push_back(ref.trace(m, e, w));
                plan.take(ChannelValues(Channels(), values.size(), values));
            }
            converged.push_back(plan.result().sigma);
        }
        const std::string late = accuracy::quadrature_warning(r.ws, sigma, losses, r.cut, r.Nw);
        if (!late.empty()) warnings.push_back(late);

        const double largest = *std::max_element(converged.begin(), converged.end());
        double error = 0;
        for (std::size_t i = 0; i < sigma.size(); ++i)
            error = std::max(error, std::abs(sigma[i] - converged[i]) / std::max(converged[i], 1e-3 * largest));
        std::ostringstream said;
        for (const std::string& text : warnings) said << "\n  " << text;
        EXPECT_TRUE(!warnings.empty() || error <= 1e-3) << "silent, but off by " << error;
        if (r.expect == silent) {
            EXPECT_TRUE(warnings.empty()) << said.str();
        } else {
            EXPECT_FALSE(warnings.empty()) << "off by " << error;
        }
        if (r.expect == warns_and_is_off) {
            EXPECT_GT(error, 1e-3) << said.str();
        }
    }
}

}  // namespace
