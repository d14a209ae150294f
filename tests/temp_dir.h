// A fresh temporary directory for each test, kept and named when the test
// failed so that its files can be looked at.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace testdir {

namespace fs = std::filesystem;

// The whole file, byte for byte ("" when it cannot be read).
inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/optcond-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!HasFailure()) fs::remove_all(dir);
        else std::cerr << "test directory kept: " << dir << "\n";
    }

    // `rel` (below the directory, its parents made) holds exactly `text`.
    void write(const fs::path& rel, const std::string& text)
    {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
    std::string read(const fs::path& rel) const { return slurp(dir / rel); }
};

}  // namespace testdir
