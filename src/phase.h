// The record's word on the model a run computes: its parameters and its
// phase, from the lattice (lattice.h).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "lattice.h"

// "Weyl semimetal" (its nodes), "merging nodes" (a pair met at kz = 0 or
// pi: semi-Dirac), "nodal lines" (tz 0 with a node in the plane) or
// "insulator" (its gap).
std::string phase_name(const Lattice& lattice);

// {"mass", "tz", "phase", "d_max", then "nodes" (each k, chirality and the
// cone's velocities), "node_lines" or "gap", and "van_hove"}.
nlohmann::ordered_json model_record(const Lattice& lattice);
