// The continuum densities kept between runs. They depend on the lattice
// (mass, tz), the component and the mesh Nt only (the cells, angles and
// check meshes are the program's constants), so a run finds them in a file
// named by those, under
//
//   $OPTCOND_CACHE (a directory; "off" turns the cache off),
//   else $XDG_CACHE_HOME/optcond, else $HOME/.cache/optcond,
//
// or with the key Cache F not at all. The file holds a header (magic, the
// format version, the whole key: what the densities depend on and the build
// of the program that made them), the densities' bytes and a CRC-32 of all
// before it. A file that is short, of another key or format, or whose
// checksum fails is rebuilt and replaced, never read. It is written to a
// temporary file of its own (O_CREAT | O_EXCL, never through a link) and
// renamed over the old one, so that a run reading it while another writes
// sees the old file or the new one whole. The bits read are the bits built:
// a run's results do not depend on whether the cache had them.
#pragma once

#include <boost/mpi/communicator.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>

#include "component.h"
#include "continuum_density.h"
#include "lattice.h"

namespace density_cache {

// Its format: moves on with every change of what the file holds or of how
// the densities are built.
constexpr int format_version = 1;

// The cache directory, or empty (with `why`) when it is off.
std::string directory(bool key_on, std::string& why);

// The key of the densities (its text is checked against the file's) and
// the file name it gives.
std::string key(Component c, int Nt, const Lattice& lattice);
std::string file_name(Component c, int Nt, const Lattice& lattice);

// The densities and the f-sum rule's beside them, as one file's content.
struct Entry {
    std::optional<ContinuumDensities> rho;
    SumRuleDensities f_sum;
};
std::string encode(const std::string& key, const Entry& e);
// The entry, or std::nullopt and why not ("short", "of another key", ...).
std::optional<Entry> decode(const std::string& bytes, const std::string& key, std::string& why);

// Reads the file at `path` (a regular file, not through a link); std::nullopt
// and why not.
std::optional<Entry> read(const std::string& path, const std::string& key, std::string& why);
// Writes it atomically, creating the directory (0700) if need be; "" or what failed.
std::string write(const std::string& dir, const std::string& name, const std::string& key, const Entry& e);

// The run's densities on the mesh Nt (and the f-sum rule's beside them):
// read by process 0 and sent to all, or built over every process (a
// collective) and written by process 0. `record` gets where they came from.
ContinuumDensities densities(const boost::mpi::communicator& world, int Nt, Component c, const Lattice& lattice,
                             bool key_on, const std::function<void(double)>& progress, SumRuleDensities& f_sum,
                             nlohmann::ordered_json& record);

}  // namespace density_cache
