/*
 * Keeps computed continuum densities on disk so that a later run with the same inputs and the same
 * build can load them instead of building them. On process 0, densities() picks a directory,
 * derives a file name and a key, and tries to read; the key names the inputs and the build, and a
 * file holding another key is refused. A hit is sent to the other processes as encoded bytes,
 * while a miss makes the processes build together, after which process 0 writes the result.
 * Failures to read or write the file are told as text and do not stop the run.
 */
#include "density_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/crc.hpp>
#include <boost/mpi/collectives/broadcast.hpp>
#include <boost/serialization/string.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "version.h"

namespace density_cache {

namespace {

// Exactly eight characters with no terminating zero, so it has to be written and compared by its
// size, not as a C string.
constexpr char magic[8] = {'o', 'p', 't', 'c', 'o', 'n', 'd', 'D'};
// A file larger than this is not one of ours (the three densities of a
// mesh hold about 200 kB).
constexpr std::size_t largest_file = 64u << 20;

std::uint32_t crc32(const char* data, std::size_t n)
{
    boost::crc_32_type crc;
    crc.process_bytes(data, n);
    return crc.checksum();
}

// Hexadecimal floating point shows a double exactly, so two masses that differ in the last bit
// give different keys; 0.5 becomes 0x1p-1.
std::string hex(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

// What made the program: its version, and for a build from uncommitted
// sources (or none), the executable's size and time, since the version
// alone cannot tell two such builds apart.
std::string build_identity()
{
    std::string id = program_version();
    if (id.find("+git.") == std::string::npos || id.find("dirty") != std::string::npos) {
        // /proc/self/exe leads to the running executable. If stat fails, the identity is the
        // version alone.
        struct stat st;
        if (stat("/proc/self/exe", &st) == 0)
            id += " exe " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                  std::to_string(st.st_mtim.tv_nsec);
    }
    return id;
}

// Call it right after the failing call, since a later library call may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

// The first setting that applies wins: the key, then OPTCOND_CACHE, XDG_CACHE_HOME and HOME. An
// empty return means no cache, and only then is why set.
std::string directory(bool key_on, std::string& why)
{
    if (!key_on) {
        why = "off: key Cache F";
        return "";
    }
    const char* own = std::getenv("OPTCOND_CACHE");
    if (own && *own) {
        if (std::string(own) == "off") {
            why = "off: OPTCOND_CACHE=off";
            return "";
        }
        // Taken as it stands, so a relative path counts from the working directory; the two
        // fallbacks below accept absolute paths only.
        return own;
    }
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/optcond";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache/optcond";
    why = "off: neither OPTCOND_CACHE, XDG_CACHE_HOME nor HOME is set";
    return "";
}

// Whatever changes the stored numbers has to appear in this text, because decode() accepts a file
// on the strength of it. A new input to the densities needs a new entry here, or old files would
// pass for current ones.
std::string key(Component c, int Nt, const Lattice& lattice)
{
    return "continuum densities, format " + std::to_string(format_version) + "; component " +
           (c == Component::xx ? "xx" : "zz") + "; Nt " + std::to_string(Nt) + "; mass " + hex(lattice.mass()) +
           "; tz " + hex(lattice.tz()) + "; built by " + build_identity();
}

// The checksum of the whole key is part of the name, so different builds normally use different
// files side by side. Should two keys share a name, the full key inside the file still tells them
// apart.
std::string file_name(Component c, int Nt, const Lattice& lattice)
{
    const std::string k = key(c, Nt, lattice);
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", crc32(k.data(), k.size()));
    char m[32], t[32];
    std::snprintf(m, sizeof m, "%.17g", lattice.mass());
    std::snprintf(t, sizeof t, "%.17g", lattice.tz());
    return std::string("continuum-") + (c == Component::xx ? "xx" : "zz") + "-Nt" + std::to_string(Nt) + "-mass" +
           m + "-tz" + t + "-f" + std::to_string(format_version) + "-" + tag + ".bin";
}

// Layout: magic (8 bytes), format (4), key size (4), key, body size (8), body, checksum (4). A key
// of 200 bytes and a body of 1000 make 1228 bytes. Integers go out in the machine's own byte
// order. e.rho must hold densities; a change of layout needs a new format_version.
std::string encode(const std::string& key, const Entry& e)
{
    std::string out(magic, sizeof magic);
    const auto put32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put32(format_version);
    put32(static_cast<std::uint32_t>(key.size()));
    out += key;
    std::string body;
    e.rho->write(body);
    // One byte tells whether the optional fine densities follow; decode() reads it back before it
    // tries them.
    body += e.f_sum.fine ? '\1' : '\0';
    if (e.f_sum.fine) e.f_sum.fine->write(body);
    const std::uint64_t n = body.size();
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += body;
    const std::uint32_t crc = crc32(out.data(), out.size());
    out.append(reinterpret_cast<const char*>(&crc), sizeof crc);
    return out;
}

std::optional<Entry> decode(const std::string& bytes, const std::string& key, std::string& why)
{
    // A view of what is still unread: get() copies from its front and shortens it, and leaves it
    // alone when too few bytes remain.
    std::string_view in(bytes);
    const auto get = [&](void* v, std::size_t n) {
        if (in.size() < n) return false;
        std::memcpy(v, in.data(), n);
        in.remove_prefix(n);
        return true;
    };
    char m[sizeof magic];
    std::uint32_t format, key_size;
    if (!get(m, sizeof m) || std::memcmp(m, magic, sizeof magic) != 0) {
        why = bytes.size() < sizeof magic ? "short" : "not a densities file";
        return std::nullopt;
    }
    if (!get(&format, sizeof format) || !get(&key_size, sizeof key_size)) {
        why = "short";
        return std::nullopt;
    }
    // Tested before the key, since the fields after this one may be laid out differently in
    // another format.
    if (format != static_cast<std::uint32_t>(format_version)) {
        why = "stale: format " + std::to_string(format) + ", not " + std::to_string(format_version);
        return std::nullopt;
    }
    if (in.size() < key_size) {
        why = "short";
        return std::nullopt;
    }
    if (in.substr(0, key_size) != key) {
        why = "stale: of another key (" + std::string(in.substr(0, std::min<std::size_t>(key_size, 200))) + ")";
        return std::nullopt;
    }
    in.remove_prefix(key_size);
    std::uint64_t n;
    if (!get(&n, sizeof n) || in.size() < n + sizeof(std::uint32_t)) {
        why = "short";
        return std::nullopt;
    }
    // The body and its checksum must fill the rest exactly. With n = 1000, 1004 bytes must remain:
    // fewer is short, more is corrupt.
    if (in.size() != n + sizeof(std::uint32_t)) {
        why = "corrupt: bytes past its end";
        return std::nullopt;
    }
    std::uint32_t stored;
    std::memcpy(&stored, in.data() + n, sizeof stored);
    // The checksum covers everything before itself, header and key included, just as encode()
    // computed it.
    if (stored != crc32(bytes.data(), bytes.size() - sizeof stored)) {
        why = "corrupt: its checksum fails";
        return std::nullopt;
    }
    std::string_view body = in.substr(0, n);
    Entry e;
    e.rho = ContinuumDensities::read(body);
    // Absent densities are a valid outcome and leave d empty; a missing flag byte, or a set flag
    // whose densities cannot be read, is a failure.
    const auto optional_one = [&](std::optional<ContinuumDensities>& d) {
        if (body.empty()) return false;
        const bool there = body.front() == '\1';
        body.remove_prefix(1);
        if (there) d = ContinuumDensities::read(body);
        return !there || d.has_value();
    };
    // The order matters: the flag byte is looked for only once rho has been read from the front of
    // body, and nothing may be left over at the end.
    if (!e.rho || !optional_one(e.f_sum.fine) || !body.empty()) {
        why = "corrupt: its densities do not fit together";
        return std::nullopt;
    }
    return e;
}

std::optional<Entry> read(const std::string& path, const std::string& key, std::string& why)
{
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting on a FIFO, which the test for a regular file then turns away.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ENOENT ? "not there" : "cannot be opened: " + errno_text();
        return std::nullopt;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > largest_file) {
        why = "not a regular file of a densities' size";
        close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t r = ::read(fd, &bytes[got], bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    close(fd);
    // If reading ended early, only the bytes received are kept, and decode() reports the file as
    // short.
    bytes.resize(got);
    return decode(bytes, key, why);
}

std::string write(const std::string& dir, const std::string& name, const std::string& key, const Entry& e)
{
    std::error_code ec;
    // create_directories returns true only when it made the directory, so the mode of an existing
    // one is left alone.
    if (std::filesystem::create_directories(dir, ec)) chmod(dir.c_str(), 0700);  // new: the user's own
    if (ec) return "cannot create the directory " + dir + ": " + ec.message();
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is not a directory";
    const std::string bytes = encode(key, e);
    std::random_device rd;
    // The temporary file lies in the target directory so that the rename stays within one file
    // system and replaces the old file in one step: a reader finds the old file or the complete
    // new one. Process id and random number keep concurrent writers apart.
    const std::string tmp = dir + "/." + name + "." + std::to_string(getpid()) + "." + std::to_string(rd()) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot create " + tmp + ": " + errno_text();
    std::size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + put, bytes.size() - put);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        put += static_cast<std::size_t>(w);
    }
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    const bool whole = put == bytes.size() && fsync(fd) == 0;
    // The text is made here because close and unlink may change errno.
    const std::string failed = whole ? "" : "cannot write " + tmp + ": " + errno_text();
    close(fd);
    if (!whole) {
        unlink(tmp.c_str());
        return failed;
    }
    if (rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0) {
        const std::string why = "cannot rename " + tmp + ": " + errno_text();
        unlink(tmp.c_str());
        return why;
    }
    return "";
}

// Every process of world must call this, with the same arguments. Only process 0 touches the disk
// and fills record.
ContinuumDensities densities(const boost::mpi::communicator& world, int Nt, Component c, const Lattice& lattice,
                             bool key_on, const std::function<void(double)>& progress, SumRuleDensities& f_sum,
                             nlohmann::ordered_json& record)
{
    std::string why, dir, name, k;
    std::optional<Entry> e;
    if (world.rank() == 0) {
        dir = directory(key_on, why);
        if (!dir.empty()) {
            name = file_name(c, Nt, lattice);
            k = key(c, Nt, lattice);
            const auto t0 = std::chrono::steady_clock::now();
            e = read(dir + "/" + name, k, why);
            if (e)
                record = {{"densities", "read"},
                          {"file", dir + "/" + name},
                          {"read_s", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()}};
        }
    }
    // The other processes have no entry yet, so process 0's answer is broadcast: all must take the
    // same branch, or some would wait in the shared build for processes that had already returned.
    bool hit = e.has_value();
    if (world.size() > 1) {
        // The others take process 0's densities as bytes, the bits it read.
        boost::mpi::broadcast(world, hit, 0);
        if (hit) {
            // The others take process 0's key instead of forming their own, so decode() compares
            // the bytes with the key they were encoded under.
            boost::mpi::broadcast(world, k, 0);
            std::string bytes = world.rank() == 0 ? encode(k, *e) : std::string();
            boost::mpi::broadcast(world, bytes, 0);
            if (world.rank() != 0) {
                std::string bad;
                e = decode(bytes, k, bad);
                // Thrown rather than treated as a miss, because the other processes are already
                // past the point of building together.
                if (!e) throw std::logic_error("density cache: the densities sent do not decode: " + bad);
            }
        }
    }
    if (hit) {
        f_sum = std::move(e->f_sum);
        if (progress) progress(1.0);
        return std::move(*e->rho);
    }
    Entry built;
    built.rho = build_continuum_densities(world, Nt, progress, c, lattice, &built.f_sum);
    if (world.rank() == 0) {
        record = {{"densities", "built"}};
        if (dir.empty()) {
            record["cache"] = why;
        } else {
            record["file"] = dir + "/" + name;
            // Here why holds read()'s reason for the miss; in the branch above it holds
            // directory()'s reason for having no cache.
            record["cache_miss"] = why;
            const std::string failed = write(dir, name, k, built);
            record["written"] = failed.empty();
            if (!failed.empty()) record["write_failed"] = failed;
        }
    }
    f_sum = std::move(built.f_sum);
    return std::move(*built.rho);
}

}  // namespace density_cache
