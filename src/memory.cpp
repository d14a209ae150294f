#include "memory.h"

#include "quadrature.h"
#include "road_keys.h"

#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace memory {

namespace {

constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

// The number in the file, or `unknown` ("max", absent, unreadable). cgroup v1
// writes an unlimited limit as a huge number, which comes out the same.
std::uint64_t number_in(const std::string& path)
{
    std::ifstream in(path);
    unsigned long long x = 0;
    if (!(in >> x)) return unknown;
    return x;
}

// The number after `key` on its line of a "key value" file (memory.stat,
// /proc/meminfo and /proc/self/status with "key:"), or 0. Lines whose value
// is no number ("Name:\toptcond") are passed over.
std::uint64_t field_of(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string k;
        unsigned long long x;
        if (fields >> k >> x && k == key) return x;
    }
    return 0;
}

// The soft address-space limit in a /proc/<pid>/limits file ("Max address
// space  <soft>  <hard>  bytes"), or `unknown` ("unlimited", unreadable).
std::uint64_t address_space_limit(const std::string& path)
{
    std::ifstream in(path);
    const std::string name = "Max address space";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, name.size(), name) != 0) continue;
        std::istringstream fields(line.substr(name.size()));
        unsigned long long soft;
        return fields >> soft ? soft : unknown;
    }
    return unknown;
}

// What the memory cgroups from `dir` up to `root` leave this process.
std::uint64_t cgroup_room(std::string dir, const std::string& root, const char* limit_file,
                          const char* usage_file, const char* cache_key)
{
    std::uint64_t room = unknown;
    for (;;) {
        const std::uint64_t limit = number_in(dir + "/" + limit_file);
        const std::uint64_t usage = number_in(dir + "/" + usage_file);
        if (limit != unknown && usage != unknown && limit < (std::uint64_t(1) << 62)) {
            const std::uint64_t used = usage - std::min(usage, field_of(dir + "/memory.stat", cache_key));
            room = std::min(room, limit > used ? limit - used : 0);
        }
        if (dir.size() <= root.size()) break;
        dir = dir.substr(0, dir.find_last_of('/'));
        if (dir.size() < root.size()) dir = root;
    }
    return room;
}

}  // namespace

std::uint64_t node_available_bytes(const std::string& proc_root, const std::string& cgroup_root)
{
    std::uint64_t avail = unknown;
    if (const std::uint64_t kb = field_of(proc_root + "/meminfo", "MemAvailable:"); kb > 0)
        avail = kb * 1024;

    // /proc/self/cgroup: "0::/path" (v2), "4:memory:/path" (v1).
    std::ifstream groups(proc_root + "/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const auto a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        std::string path = line.substr(b + 1);
        if (path == "/") path.clear();
        std::string root;
        const char *limit, *usage, *cache;
        if (controllers.empty()) {
            root = cgroup_root;
            limit = "memory.max", usage = "memory.current", cache = "inactive_file";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            root = cgroup_root + "/memory";
            limit = "memory.limit_in_bytes", usage = "memory.usage_in_bytes",
            cache = "total_inactive_file";
        } else {
            continue;
        }
        // Inside a container the own group is often the root of the mount.
        std::string dir = root + path;
        if (!std::ifstream(dir + "/" + limit)) dir = root;
        avail = std::min(avail, cgroup_room(dir, root, limit, usage, cache));
    }
    return avail;
}

int processes_on_node(const boost::mpi::communicator& comm)
{
    MPI_Comm node;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    int n = 1;
    MPI_Comm_size(node, &n);
    MPI_Comm_free(&node);
    return n;
}

Room room_per_process(int processes, const std::string& proc_root, const std::string& cgroup_root)
{
    Room room;
    room.processes = std::max(processes, 1);
    const std::uint64_t avail = node_available_bytes(proc_root, cgroup_root);
    if (avail != unknown) room.bytes = avail / static_cast<std::uint64_t>(room.processes);
    const std::uint64_t limit = address_space_limit(proc_root + "/self/limits");
    if (limit == unknown) return room;
    const std::uint64_t mapped = field_of(proc_root + "/self/status", "VmSize:") * 1024;
    const std::uint64_t left = limit > mapped ? limit - mapped : 0;
    if (left < room.bytes) {
        room.bytes = left;
        room.address_limit = limit;
        room.mapped = mapped;
    }
    return room;
}

std::string room_text(const Room& room)
{
    const double bytes = static_cast<double>(room.bytes);
    if (room.address_limit != unknown)
        return bytes_text(bytes) + " is left to this process by its address-space limit (ulimit -v) of " +
               bytes_text(static_cast<double>(room.address_limit)) + ", of which it maps " +
               bytes_text(static_cast<double>(room.mapped)) + " already";
    return bytes_text(bytes) + " is available to each of the " + std::to_string(room.processes) +
           " process(es) on this node";
}

std::string bytes_text(double bytes)
{
    const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 1000 && u < 6) {
        bytes /= 1000;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.3g %s", bytes, units[u]);
    return buf;
}

double closed_form_bytes(int Nk, Component c)
{
    const double n = Nk, r = n / 2 + 1;           // distinct in-plane values per axis
    const double points = r * (r + 1) / 2 + 3;     // kx <= ky pairs, padded to packs of 4
    const double columns = c == Component::xx ? 5 : 3;  // sigma_xx's weight takes two more
    // The kz axis counted whole (Nk planes): more than the Nk/2 + 1 distinct
    // planes a lattice without the k -> pi - k pairing (mass != 0) sums.
    return 8 * columns * points + 3 * 8 * n + 2 * 8 * n;  // table; axis; the grid and its copy
}

double frequency_bytes(const Parameters&)
{
    // Measured: peak 645 MB at Ne 1e6 (Nk 2, Nw 3), 108 and 172 MB at 2e5 and
    // 4e5: the grid and its copies, sigma and its error estimate, and above
    // all the record's results (a JSON object each) and their text while it
    // is saved, grown by doubling. A road or quadrature that keeps more per
    // frequency (energy points of its own, their errors) adds its share here.
    return 700;
}

double energy_point_bytes(const Parameters&)
{
    // The integrand, the energy grid and the copies the quadrature takes of
    // both. A road or quadrature that keeps more per energy point adds it here.
    return 6 * 8;
}

std::string check_run_memory(const Parameters& p, const Room& room)
{
    struct Term {
        const char* key;
        std::string value;
        double bytes;
    };
    // The adaptive integral holds its energies, their sums and its panels,
    // at most quadrature::max_points of them per frequency; the road its own
    // arrays (road_keys.h).
    std::vector<Term> terms = {
        {"Ne", std::to_string(p.Ne), frequency_bytes(p) * std::max(p.Ne, 0)},
        {"Nw", std::to_string(p.Nw), p.adaptive() ? 0.0 : energy_point_bytes(p) * std::max(p.Nw, 0)},
        {"Quadrature", "\"adaptive\"",
         p.adaptive() ? 4 * 8.0 * static_cast<double>(quadrature::max_points) : 0.0},
    };
    if (const RoadKeys* road = road_keys(p.Method)) {
        const RoadKeys::Memory own = road->memory(p);
        terms.push_back({own.key, own.value, own.bytes});
    }
    double total = 0;
    const Term* largest = &terms[0];
    for (const Term& t : terms) {
        total += t.bytes;
        if (t.bytes > largest->bytes) largest = &t;
    }
    if (total <= static_cast<double>(room.bytes)) return "";
    std::ostringstream msg;
    msg << "param.dat: key \"" << largest->key << "\" has value " << largest->value
        << "; the run needs about " << bytes_text(total) << " per process, but " << room_text(room);
    return msg.str();
}

}  // namespace memory
