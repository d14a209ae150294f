#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "memory.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t MB = 1000 * 1000;

// A fake /proc and /sys/fs/cgroup in a temporary directory.
class FakeSystem : public testdir::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        fs::create_directories(dir / "proc/self");
        fs::create_directories(dir / "cgroup");
    }
    std::uint64_t available()
    {
        return memory::node_available_bytes((dir / "proc").string(), (dir / "cgroup").string());
    }
};

const std::string meminfo =
    "MemTotal:       24680644 kB\nMemFree:         1000000 kB\nMemAvailable:    4000000 kB\n";

TEST_F(FakeSystem, MemAvailableWithoutCgroup)
{
    write("proc/meminfo", meminfo);
    EXPECT_EQ(available(), 4000000ull * 1024);
}

TEST_F(FakeSystem, NothingReadable)
{
    EXPECT_EQ(available(), unknown);
}

TEST_F(FakeSystem, CgroupV1LimitBelowMemAvailable)
{
    write("proc/meminfo", meminfo);
    write("proc/self/cgroup", "5:devices:/\n4:memory:/job/42\n0::/\n");
    write("cgroup/memory/job/42/memory.limit_in_bytes", std::to_string(1000 * MB));
    write("cgroup/memory/job/42/memory.usage_in_bytes", std::to_string(600 * MB));
    // Page cache that can be dropped counts as free.
    write("cgroup/memory/job/42/memory.stat", "cache 150000000\ntotal_inactive_file 100000000\n");
    // The unlimited root, written as a huge number.
    write("cgroup/memory/memory.limit_in_bytes", "9223372036854771712");
    write("cgroup/memory/memory.usage_in_bytes", std::to_string(9000 * MB));
    EXPECT_EQ(available(), 500 * MB);
}

TEST_F(FakeSystem, CgroupV1UnlimitedLeavesMemAvailable)
{
    write("proc/meminfo", meminfo);
    write("proc/self/cgroup", "4:memory:/job\n");
    write("cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712");
    write("cgroup/memory/job/memory.usage_in_bytes", "123456");
    EXPECT_EQ(available(), 4000000ull * 1024);
}

// The own group has no limit ("max"); its parent's limit binds.
TEST_F(FakeSystem, CgroupV2ParentLimitBinds)
{
    write("proc/meminfo", meminfo);
    write("proc/self/cgroup", "0::/user/session\n");
    write("cgroup/user/session/memory.max", "max\n");
    write("cgroup/user/session/memory.current", std::to_string(300 * MB));
    write("cgroup/user/memory.max", std::to_string(2000 * MB));
    write("cgroup/user/memory.current", std::to_string(1500 * MB));
    EXPECT_EQ(available(), 500 * MB);
}

// Inside a container the process's group is the root of the mount.
TEST_F(FakeSystem, OwnGroupIsTheMountRoot)
{
    write("proc/meminfo", meminfo);
    write("proc/self/cgroup", "4:memory:/docker/abc\n");
    write("cgroup/memory/memory.limit_in_bytes", std::to_string(800 * MB));
    write("cgroup/memory/memory.usage_in_bytes", std::to_string(900 * MB));
    EXPECT_EQ(available(), 0u) << "over its limit already";
}

// /proc/self/limits with the given soft address-space limit ("unlimited" or bytes).
std::string limits(const std::string& soft)
{
    return "Limit                     Soft Limit           Hard Limit           Units     \n"
           "Max file size             unlimited            unlimited            bytes     \n"
           "Max address space         " + soft + "           unlimited            bytes     \n"
           "Max file locks            unlimited            unlimited            locks     \n";
}

// The address-space limit (ulimit -v) bounds one process, not the node:
// what it leaves beside what the process maps already (VmSize), when that
// is less than the node's share. The status file's lines before VmSize
// hold words, not numbers.
TEST_F(FakeSystem, AddressSpaceLimitLessWhatIsMappedBindsWhenLower)
{
    const std::string status_of_250_mb =
        "Name:\toptcond\nState:\tR (running)\nVmPeak:\t  260000 kB\nVmSize:\t  250000 kB\n"
        "VmRSS:\t   27000 kB\n";
    const struct {
        const char* name;
        std::string limits, status;
        int processes;
        std::uint64_t bytes;  // the room
        bool address_space;   // the address-space limit binds
    } cases[] = {
        {"no limit: the node's share", limits("unlimited"), status_of_250_mb, 2,
         4000000ull * 1024 / 2, false},
        {"no limits file: the node's share", "", status_of_250_mb, 1, 4000000ull * 1024, false},
        {"2 GiB less 250 MB mapped", limits("2147483648"), status_of_250_mb, 1,
         2147483648ull - 250000ull * 1024, true},
        {"a limit per process, not shared", limits("2147483648"), status_of_250_mb, 2,
         2147483648ull - 250000ull * 1024, true},
        {"a limit above the node's share", limits("9000000000"), status_of_250_mb, 2,
         4000000ull * 1024 / 2, false},
        {"a limit below what is mapped", limits("200000000"), status_of_250_mb, 1, 0, true},
    };
    write("proc/meminfo", meminfo);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "proc/self/limits");
        if (!c.limits.empty()) write("proc/self/limits", c.limits);
        write("proc/self/status", c.status);
        const memory::Room room =
            memory::room_per_process(c.processes, (dir / "proc").string(), (dir / "cgroup").string());
        EXPECT_EQ(room.bytes, c.bytes);
        EXPECT_EQ(room.address_limit != unknown, c.address_space);
    }
}

TEST(Memory, RoomTextNamesWhatBinds)
{
    EXPECT_EQ(memory::room_text({4000 * MB, 2}),
              "4 GB is available to each of the 2 process(es) on this node");
    EXPECT_EQ(memory::room_text({1900 * MB, 2, 2150 * MB, 250 * MB}),
              "1.9 GB is left to this process by its address-space limit (ulimit -v) of 2.15 GB, "
              "of which it maps 250 MB already");
}

TEST(Memory, BytesText)
{
    EXPECT_EQ(memory::bytes_text(512), "512 B");
    EXPECT_EQ(memory::bytes_text(12e3), "12 kB");
    EXPECT_EQ(memory::bytes_text(1.5e9), "1.5 GB");
    EXPECT_EQ(memory::bytes_text(30.0123e9), "30 GB");
    EXPECT_EQ(memory::bytes_text(2.5e12), "2.5 TB");
}

TEST(Memory, RunMemoryNamesTheHeaviestKey)
{
    Parameters p{0, 8, 81, 201, 128, 0.05, 0, false, 0.3, 20};
    // The shipped example needs well under a megabyte.
    EXPECT_EQ(memory::check_run_memory(p, {1 * MB, 2}), "");
    // Nk = 100000: about Nk^2/8 table points of 24 bytes, some 30 GB.
    p.Nk = 100000;
    EXPECT_GT(memory::closed_form_bytes(p.Nk), 30e9);
    EXPECT_LT(memory::closed_form_bytes(p.Nk), 31e9);
    EXPECT_EQ(memory::check_run_memory(p, {4000 * MB, 2}),
              "param.dat: key \"Nk\" has value 100000; the run needs about 30 GB per process, "
              "but 4 GB is available to each of the 2 process(es) on this node");
    // A frequency grid of two thousand million points: its results and
    // their record, some 650 bytes a frequency, not the 8 of the grid alone.
    p.Nk = 16;
    p.Ne = 2000000000;
    EXPECT_EQ(memory::check_run_memory(p, {8000 * MB, 1}),
              "param.dat: key \"Ne\" has value 2000000000; the run needs about 1.4 TB per process, "
              "but 8 GB is available to each of the 1 process(es) on this node");
    p.Ne = 10;
    p.Nw = 1000000001;
    EXPECT_NE(memory::check_run_memory(p, {8000 * MB, 1}).find("key \"Nw\""), std::string::npos);
}

}  // namespace
