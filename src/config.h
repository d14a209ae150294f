// Run parameters, read from the key/value file "param.dat".
#pragma once

#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "component.h"
#include "constants.h"
#include "lattice.h"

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
    // Road of the momentum sum: "direct", "density" or "continuum" (optional).
    std::string Method = "direct";
    int Nd = 0;  // density nodes on [0, |d|max], 0: chosen from the broadening (optional)
    int Nt = 0;  // continuum mesh points per axis over the zone, 0: default (optional)
    // Energy integral: "window" (the window grid and Simpson rule) or
    // "adaptive" (to the tolerance tol); empty: the road's default, adaptive
    // on the continuum road, window on the grid roads.
    std::string Quadrature = "";
    double tol = optcond::default_tol;  // relative tolerance of the adaptive energy integral (optional)
    // Tensor component, "zz" or "xx" (optional).
    std::string Component = "zz";
    // The intraband and interband parts beside sigma, in "bands.dat" (optional).
    bool Bands = false;
    // The model's mass and z-hopping (lattice.h; optional keys): 0 and 1 are
    // the Weyl semimetal of Model.h.
    double mass = 0;
    double tz = 1;
    // The spectra at every point of "scan.dat" (optional key; scan.h).
    bool Scan = false;
    // The dc kinetic coefficients, in transport.dat (optional), and the
    // physical units of its outputs: a in Angstrom, the model's energy unit
    // in eV (0: unset), the spin degeneracy the model leaves out.
    bool Transport = false;
    bool Cache = true;  // keep the continuum densities between runs (density_cache.h)
    double lattice_constant = 0;
    double energy_unit = 0;
    double spin_factor = 1;
    // Electrons per cell in the two bands minus one (optional key, instead
    // of mu; filling.h): mu is solved for it.
    double filling = 0;
    // The spacing of the run's frequencies, "linear" or "log"
    // (frequency_grid.h; optional).
    std::string Grid = "linear";
    // Im sigma by Kramers-Kronig and the optical constants, in optics.dat
    // (optics.h; optional), with the background dielectric constant eps_inf.
    bool Optics = false;
    double eps_inf = 1;
    std::vector<std::string> given = {};  // the keys the file set, in the order read

    bool has(const std::string& key) const;
    // At a given filling, not at a given mu.
    bool fixed_filling() const { return has("filling"); }
    // Quadrature adaptive, given or by the road's default (road_keys.h).
    bool adaptive() const;
    ::Component component() const { return Component == "xx" ? ::Component::xx : ::Component::zz; }
    // The lattice of the run (lattice.h), of the keys mass and tz.
    Lattice lattice() const { return Lattice(mass, tz); }
    // Free at eta = 0 on a road whose eta -> 0 limit is in closed form (the
    // infinite lattice): no energy integral is left.
    bool clean_limit() const;
};

// Reads "param.dat" in the working directory. Prints "param.dat file found",
// or "param.dat file not found" and ends the process with status 1, the
// reason on standard error (for a missing file, with the working directory
// it was looked for in). A missing
// key, or a value that is not a number of its type, or a value the run cannot
// use, ends the process with status 1 and one line on standard error naming
// the key and the value.
// Kept: the documented interface names it; the run does not call it.
Parameters get_params();
// The same, but a malformed or unusable file is returned as `error` (empty
// when the record is good) instead of ending the process: in an MPI run the
// processes first agree on whether any of them failed.
Parameters read_params(std::string& error);

// The parsing behind get_params, for a stream of whitespace-separated
// key/value tokens. Returns an empty string on success, else the message.
// Conversions are lenient as std::stod/std::stoi are ("2.7" gives 2 for an
// integer key), but a token that goes on past its number is warned about
// (warn()); a value with no leading number, with a comma, or out of range is
// an error. A UTF-8 byte-order mark before the first key is skipped; '#'
// starts a comment; a non-breaking space between tokens is an error naming
// its line. An unknown key is warned about, with the nearest known key (or,
// for T or temperature, that beta is the inverse temperature), but a near
// miss of a key that chooses what is computed (Interaction, Restart, Method,
// Quadrature, Component, Bands, Scan) is an error; a last key without a value is
// an error. Missing grid keys are named with the roads that need none.
std::string parse_params(std::istream& in, Parameters& p);

// The key/value pairs of a parameter file in the order written: '#' starts a
// comment to the end of its line, a UTF-8 byte-order mark before the first
// key is skipped; a last key without a value is `dangling`.
struct ParamTokens {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string dangling;
    // The first non-breaking space between tokens, said with its line and
    // the key it stands by; empty when there is none.
    std::string error;
};
ParamTokens read_param_tokens(std::istream& in);
// Its pairs alone.
std::vector<std::pair<std::string, std::string>> key_value_tokens(std::istream& in);

// The known key that `word` most likely meant: the same but for case, or one
// letter inserted, dropped, changed or swapped with its neighbour while two
// letters or more stay alike (a one-letter word matches only by case); empty
// when none is that close.
std::string nearest_key(const std::string& word);

// Every key of the table the parser reads, one line each: the key, what it
// sets, its default (or "required", and when), the values it takes.
std::string key_reference();

// Every value of the record that a key sets, in the order of the key table
// (integers and the flag as doubles, exactly): two records read from the
// same file give the same list. A new key is in it once it is in the table.
std::vector<double> parameter_values(const Parameters& p);

// Checks the values the driver relies on: Nk >= 1, Nw >= 3, Ne >= 0,
// 0 < beta < inf, 0 < cut < inf; emin, emax, eta, mu finite; eta >= 0, and
// eta > 0 without interaction (eta = 0 is the clean limit of the continuum
// road), there at least the road's floor (broadening.h); finite frequencies
// and energy windows; Method direct, density or
// continuum, Nd 0 (automatic) or at least 4, Nt 0 or even and at least 4, Quadrature
// window or adaptive, optcond::smallest_tol <= tol < 1, Component zz or xx,
// mass and tz finite and within optcond::largest_model_term, tz not 0 for
// Component zz (v_z = 2 tz sin kz vanishes). Nk is required on the grid roads, Nw with
// the window quadrature. Keys a run does not use are warned about when given.
// Returns an empty string when usable, else the message.
std::string check_params(const Parameters& p);
