// The density cache: what it reads back is the bits it was given; a file
// cut short, damaged, of another format or key, or reached through a link
// is rebuilt, never read; a place where nothing can be written leaves the
// run its built densities; readers beside writers see whole files only.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>

#include <boost/crc.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "density_cache.h"
#include "private_cache.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testdir::slurp;

const boost::mpi::communicator& world()
{
    static boost::mpi::environment env;
    static boost::mpi::communicator w;
    return w;
}

// A small mesh, with a third mesh (and so a difference density) of its own.
constexpr int Nt = 16;

const density_cache::Entry& built(Component c)
{
    static density_cache::Entry zz, xx;
    density_cache::Entry& e = c == Component::xx ? xx : zz;
    if (!e.rho) e.rho = build_continuum_densities(world(), Nt, {}, c, Lattice::weyl(), &e.f_sum);
    return e;
}

// Every value at() and error_at() give, to the bit, and the record's description.
void expect_same_bits(const ContinuumDensities& a, const ContinuumDensities& b)
{
    nlohmann::ordered_json da = a.describe(), db = b.describe();
    da.erase("build_seconds");  // two builds of the same densities differ in their time only
    db.erase("build_seconds");
    EXPECT_EQ(da.dump(), db.dump());
    for (int i = 0; i <= 6000; ++i) {
        const double eps = 0.001 * i + 0.0003;
        double a1, b1, a2, b2;
        a.at(eps, a1, b1);
        b.at(eps, a2, b2);
        ASSERT_EQ(std::memcmp(&a1, &a2, sizeof a1), 0) << eps;
        ASSERT_EQ(std::memcmp(&b1, &b2, sizeof b1), 0) << eps;
        a.error_at(eps, a1, b1);
        b.error_at(eps, a2, b2);
        ASSERT_EQ(a1, a2) << eps;
        ASSERT_EQ(b1, b2) << eps;
    }
}

void expect_same_entry(const density_cache::Entry& a, const density_cache::Entry& b)
{
    expect_same_bits(*a.rho, *b.rho);
    ASSERT_TRUE(a.f_sum.fine && b.f_sum.fine);
    expect_same_bits(*a.f_sum.fine, *b.f_sum.fine);
}

class DensityCache : public testdir::TempDir {};

TEST_F(DensityCache, ReadsBackTheBitsItWrote)
{
    for (const Component c : {Component::zz, Component::xx}) {
        SCOPED_TRACE(c == Component::xx ? "xx" : "zz");
        const std::string key = density_cache::key(c, Nt, Lattice::weyl());
        const std::string name = density_cache::file_name(c, Nt, Lattice::weyl());
        ASSERT_EQ(density_cache::write((dir / "cache").string(), name, key, built(c)), "");
        std::string why;
        const auto e = density_cache::read((dir / "cache" / name).string(), key, why);
        ASSERT_TRUE(e) << why;
        expect_same_entry(built(c), *e);
    }
    // What the name and key tell apart.
    EXPECT_NE(density_cache::file_name(Component::zz, Nt, Lattice::weyl()),
              density_cache::file_name(Component::xx, Nt, Lattice::weyl()));
    EXPECT_NE(density_cache::file_name(Component::zz, Nt, Lattice::weyl()),
              density_cache::file_name(Component::zz, Nt + 2, Lattice::weyl()));
    EXPECT_NE(density_cache::key(Component::zz, Nt, Lattice(0.5, 1)),
              density_cache::key(Component::zz, Nt, Lattice(0, 1)));
    EXPECT_NE(density_cache::key(Component::zz, Nt, Lattice(0, 0.7)),
              density_cache::key(Component::zz, Nt, Lattice(0, 1)));
}

// Every damage of a good file, each refused with its reason.
TEST_F(DensityCache, RefusesShortStaleAndCorruptFiles)
{
    const std::string key = density_cache::key(Component::zz, Nt, Lattice::weyl());
    const std::string good = density_cache::encode(key, built(Component::zz));
    std::string why;
    ASSERT_TRUE(density_cache::decode(good, key, why)) << why;
    const auto patched = [&](std::size_t at, char to) {
        std::string s = good;
        s[at] = to;
        return s;
    };
    const std::size_t body = 16 + key.size() + 8;  // magic, format, key length, key, body length
    const struct {
        const char* what;
        std::string bytes, key, reason;
    } cases[] = {
        {"empty", "", key, "short"},
        {"cut in the magic", good.substr(0, 5), key, "short"},
        {"cut in the key", good.substr(0, 20), key, "short"},
        {"cut in the densities", good.substr(0, good.size() / 2), key, "short"},
        {"without its checksum's last byte", good.substr(0, good.size() - 1), key, "short"},
        {"with bytes past its end", good + "x", key, "corrupt: bytes past its end"},
        {"a bit flipped in the densities", patched(body + 1000, good[body + 1000] ^ 1), key,
         "corrupt: its checksum fails"},
        {"a bit flipped in the checksum", patched(good.size() - 2, good[good.size() - 2] ^ 4), key,
         "corrupt: its checksum fails"},
        {"another format", patched(8, static_cast<char>(density_cache::format_version + 1)), key, "stale: format"},
        {"another key", good, density_cache::key(Component::zz, Nt + 2, Lattice::weyl()), "stale: of another key"},
        {"not ours", std::string(4096, 'z'), key, "not a densities file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string reason;
        EXPECT_FALSE(density_cache::decode(c.bytes, c.key, reason));
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
    }
    // A file whose checksum is right but whose densities do not fit is refused too.
    std::string unfit = good;
    std::memset(&unfit[body], 0xff, 64);
    const std::uint32_t crc = [&] {
        boost::crc_32_type k;
        k.process_bytes(unfit.data(), unfit.size() - 4);
        return k.checksum();
    }();
    std::memcpy(&unfit[unfit.size() - 4], &crc, 4);
    EXPECT_FALSE(density_cache::decode(unfit, key, why));
    EXPECT_EQ(why, "corrupt: its densities do not fit together");
}

// The file itself through a link is not read; no directory to write in
// (a path through a regular file: root writes through permissions, and a
// read-only mount is tried end to end) is a reason, not an exception.
TEST_F(DensityCache, NeitherFollowsLinksNorFailsWhereItCannotWrite)
{
    const std::string key = density_cache::key(Component::zz, Nt, Lattice::weyl());
    const std::string name = density_cache::file_name(Component::zz, Nt, Lattice::weyl());
    ASSERT_EQ(density_cache::write((dir / "real").string(), name, key, built(Component::zz)), "");
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "real" / name, dir / "linked" / name);
    std::string why;
    EXPECT_FALSE(density_cache::read((dir / "linked" / name).string(), key, why));
    EXPECT_NE(why.find("cannot be opened"), std::string::npos) << why;
    EXPECT_FALSE(density_cache::read((dir / "real" / "none.bin").string(), key, why));
    EXPECT_EQ(why, "not there");

    write("plain", "a regular file");
    const std::string failed = density_cache::write((dir / "plain" / "cache").string(), name, key, built(Component::zz));
    EXPECT_NE(failed.find("cannot create the directory"), std::string::npos) << failed;
}

// The run's entry point, on one process: built and written, then read to
// the same bits; turned off by the key and by OPTCOND_CACHE=off; a damaged
// file rebuilt and replaced.
TEST_F(DensityCache, BuildsOnceThenReads)
{
    const std::string cache = (dir / "moved").string();
    setenv("OPTCOND_CACHE", cache.c_str(), 1);
    const auto run = [&](bool key_on, nlohmann::ordered_json& record) {
        density_cache::Entry e;
        e.rho = density_cache::densities(world(), Nt, Component::xx, Lattice::weyl(), key_on, {}, e.f_sum, record);
        return e;
    };
    nlohmann::ordered_json first, second, off, damaged, again;
    const density_cache::Entry cold = run(true, first);
    EXPECT_EQ(first["densities"], "built");
    EXPECT_EQ(first["written"], true) << first.dump();
    const std::string file = first["file"].get<std::string>();
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(cache));
    const density_cache::Entry warm = run(true, second);
    EXPECT_EQ(second["densities"], "read") << second.dump();
    expect_same_entry(cold, warm);
    expect_same_entry(built(Component::xx), warm);

    const std::string before = slurp(file);
    run(false, off);
    EXPECT_EQ(off["densities"], "built");
    EXPECT_EQ(off["cache"], "off: key Cache F");
    setenv("OPTCOND_CACHE", "off", 1);
    run(true, off);
    EXPECT_EQ(off["cache"], "off: OPTCOND_CACHE=off");
    EXPECT_TRUE(slurp(file) == before);  // neither touched the file
    setenv("OPTCOND_CACHE", cache.c_str(), 1);

    std::string bad = before;
    bad[bad.size() / 2] ^= 0x10;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    run(true, damaged);
    EXPECT_EQ(damaged["densities"], "built");
    EXPECT_EQ(damaged["cache_miss"], "corrupt: its checksum fails");
    run(true, again);  // replaced by the rebuilt one
    EXPECT_EQ(again["densities"], "read") << again.dump();
    unsetenv("OPTCOND_CACHE");
}

// Writers replacing the file while readers read it: every read finds no
// file or a whole one, never a part.
TEST_F(DensityCache, ReadersBesideWritersSeeWholeFilesOnly)
{
    const std::string key = density_cache::key(Component::zz, Nt, Lattice::weyl());
    const std::string name = density_cache::file_name(Component::zz, Nt, Lattice::weyl());
    const std::string where = (dir / "shared").string();
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0}, missing{0}, broken{0}, failed_writes{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i)
                if (!density_cache::write(where, name, key, built(Component::zz)).empty()) ++failed_writes;
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!stop) {
                std::string why;
                if (density_cache::read(where + "/" + name, key, why)) ++whole;
                else if (why == "not there") ++missing;
                else ++broken;
            }
        });
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(whole, 0);
    // No temporary file is left behind.
    int files = 0;
    for (const auto& f : fs::directory_iterator(where)) {
        ++files;
        EXPECT_EQ(f.path().filename(), name);
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
