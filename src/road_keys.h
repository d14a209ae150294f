// What each road of the momentum sum asks of "param.dat": the keys it reads
// and leaves unused, its default quadrature, whether eta 0 is its clean
// limit, the array of it that weighs most in memory, and how it is made.
// The key table and its checks (config.h) and the memory check (memory.h)
// ask the road the key Method names; a new road is one more description.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Road;
struct Parameters;

struct RoadKeys {
    const char* method;     // its value of the key Method
    double value;           // Method among the record's parameter values
    bool momentum_grid;     // it sums over the grid of Nk points per axis
    const char* own_key;    // the key it alone reads ("" for none)
    bool adaptive_default;  // Quadrature adaptive unless the key says otherwise
    // Free at eta 0 it is the eta -> 0 limit, with no energy integral left.
    bool clean_limit;
    // Its integrals grade their panels towards the spectral peaks: any width
    // the doubles can place is resolved (broadening.h's resolution floor).
    bool graded_peaks;
    // Its largest arrays per process of the run: the key that sizes them,
    // the value said for it, and their bytes.
    struct Memory {
        const char* key;
        std::string value;
        double bytes;
    };
    Memory (*memory)(const Parameters& p);
    std::unique_ptr<Road> (*make)(const Parameters& p);
};

// Every road, in the order of the key Method's values.
const std::vector<const RoadKeys*>& road_list();
// The road that `method` names; null for none.
const RoadKeys* road_keys(const std::string& method);
// The names of every road as a message lists them: "direct, density or continuum".
std::string road_names();
