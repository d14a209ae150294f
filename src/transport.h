// The dc transport of a run (Transport T): the kinetic coefficients
//
//   L_n = int de (-dnF/de) e^n T(e, 0),   n = 0, 1, 2,
//
// e measured from the chemical potential, and what they give:
//
//   sigma_dc = L_0                             (e^2/(hbar a), as sigma(w))
//   S        = -beta L_1 / L_0                 (k_B/e)
//   kappa    = beta (L_2 - L_1^2 / L_0)        (k_B E/(hbar a), E the energy unit)
//   Lorenz   = beta^2 (L_2/L_0 - (L_1/L_0)^2)  ((k_B/e)^2; pi^2/3 in a degenerate metal)
//
// All three by one adaptive integral at w = 0 to the run's tolerance, on
// every road: the road's window sums give T(e, 0), and the quadrature's
// channels carry e T and e^2 T on the panels that the steering integrand
// T (1 + (beta e)^2) chooses, so that the e^2 weight, which the window's
// clamp would cut, is resolved as well as L_0.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "Model.h"
#include "Sigma.h"
#include "config.h"
#include "road.h"

namespace transport {

// Physical constants (CODATA 2018, exact where SI fixes them).
constexpr double e2_over_hbar = 2.434135e-4;        // S
constexpr double kB_over_e = 8.617333262e-5;        // V/K
constexpr double kB = 1.380649e-23;                 // J/K
constexpr double eV = 1.602176634e-19;              // J
constexpr double hbar = 1.054571817e-34;            // J s
constexpr double eps0 = 8.8541878128e-12;           // F/m

// sigma in S/cm of a value in the model's units e^2/(hbar a), times the
// spin factor; NaN without lattice_constant.
double siemens_per_cm(const Parameters& p, double sigma);
// The dimensionless 4 pi e^2/(a E) (Gaussian; e^2/(eps0 a E) in SI), times
// the spin factor: 4 pi sigma/w of the model's sigma and w, a in Angstrom,
// E the energy unit in eV (180.95 at a = 1 A, E = 1 eV); NaN without both keys.
double dielectric_scale(const Parameters& p);

// The three integrals and their estimated errors: the integral's, scaled to
// each, the road's own, and a bound on the tails beyond the interval from T
// sampled there.
struct Coefficients {
    double L[3] = {0, 0, 0};
    double error[3] = {0, 0, 0};
    std::size_t points = 0;  // energies at which T(e, 0) was evaluated
    bool reached = true;     // the estimate met the tolerance
};

// What they give, with the errors carried through to first order.
struct Values {
    double sigma_dc, seebeck, thermal_conductivity, lorenz_ratio;
    double sigma_dc_error, seebeck_error, thermal_conductivity_error, lorenz_ratio_error;
};
Values derive(const Coefficients& c, double beta);

// Empty, or why the run cannot compute its transport: the table of an
// interacting run must cover the energies of the w = 0 integral. Said
// before anything is written.
std::string check(const Parameters& p, const Sigma& self_energy);

// The coefficients by the road's window sums at w = 0. Collective; the
// values are process 0's.
Coefficients compute(const boost::mpi::communicator& world, const Road& road, const Parameters& p,
                     const Sigma& self_energy, const model& m);

// The record's "transport": the coefficients, the values and their errors in
// the model's units, and in physical units beside them where the units keys
// are set.
nlohmann::ordered_json section(const Parameters& p, const Coefficients& c);

// "transport.dat": a header line naming the columns and their units, and
// the run's line.
std::string table_header(const Parameters& p);
std::string table_line(const Parameters& p, const Coefficients& c);

// A scan's transport.dat: one line per point, its number (from 1) in front
// of the single run's columns.
std::string scan_table_header(const Parameters& p);
// The coefficients a record's section holds (its doubles read back exactly):
// a restart's kept points give their lines again.
Coefficients from_section(const nlohmann::ordered_json& section);

}  // namespace transport
