// Run parameters, read from the key/value file "param.dat".
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "constants.h"

struct Parameters {
    double emin;       // first frequency of the spectrum
    double emax;       // last frequency of the spectrum (included)
    int Ne;            // number of frequencies (lines of "test.dat")
    int Nw;            // energy points per integration window
    int Nk;            // momentum points per axis
    double eta;        // broadening
    int q;             // read and checked, unused
    bool Interaction;  // dress the electrons with the tabulated self-energy
    double mu;         // chemical potential
    double beta;       // inverse temperature
    bool Restart = false;  // continue the earlier run's test.dat (optional key)
    // Half-width of every energy window in units of 1/beta (optional key).
    double cut = optcond::default_window_cut;
    std::string Method = "direct";  // road of the momentum sum, "direct" or "density" (optional)
    int Nd = 0;  // density nodes on [0, 6], 0: chosen from the broadening (optional)
};

// Reads "param.dat" in the working directory. Prints "param.dat file found",
// or "param.dat file not found" and ends the process with status 1. A missing
// key, or a value that is not a number of its type, or a value the run cannot
// use, ends the process with status 1 and one line on standard error naming
// the key and the value.
Parameters get_params();
// The same, but a malformed or unusable file is returned as `error` (empty
// when the record is good) instead of ending the process: in an MPI run the
// processes first agree on whether any of them failed.
Parameters read_params(std::string& error);

// The parsing behind get_params, for a stream of whitespace-separated
// key/value tokens. Returns an empty string on success, else the message.
// Conversions are lenient as std::stod/std::stoi are ("2.7" gives 2 for an
// integer key), but a token that goes on past its number is warned about
// (warn()); a value with no leading number, or out of range, is an error.
// A UTF-8 byte-order mark before the first key is skipped.
std::string parse_params(std::istream& in, Parameters& p);

// The key/value pairs of a parameter file in the order written: a UTF-8
// byte-order mark before the first key skipped, a last key without a value
// dropped.
std::vector<std::pair<std::string, std::string>> key_value_tokens(std::istream& in);

// Every value of the record that a key sets, in the order of the key table
// (integers and the flag as doubles, exactly): two records read from the
// same file give the same list. A new key is in it once it is in the table.
std::vector<double> parameter_values(const Parameters& p);

// Checks the values the driver relies on: Nk >= 1, Nw >= 3, Ne >= 0,
// 0 < beta < inf, 0 < cut < inf; emin, emax, eta, mu finite; eta >= 0, and
// eta > 0 without interaction; finite frequencies and energy windows; Method
// direct or density, Nd 0 (automatic) or at least 4. Returns an empty string
// when usable, else the message.
std::string check_params(const Parameters& p);
