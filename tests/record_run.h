// Runs read back through their record: key/value inputs, a run expected to
// work (its record) or to fail (its result).
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "run_fixture.h"

namespace e2e {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// kv with `more` after it (a later key wins in param.dat).
inline Pairs plus(Pairs kv, const Pairs& more)
{
    kv.insert(kv.end(), more.begin(), more.end());
    return kv;
}

class RecordRun : public Run {
protected:
    using json = nlohmann::json;
    int failing_np = 1;  // processes of a run expected to fail (0: the program alone)

    json record() { return json::parse(slurp(dir / "test.json")); }
    // Two threads per process; the record, or null when the run failed.
    json run_ok(const Pairs& kv, int np = 1)
    {
        write("param.dat", params(kv));
        const Result r = run(np, 2);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? record() : json();
    }
    Result run_failing(const Pairs& kv)
    {
        write("param.dat", params(kv));
        const Result r = run(failing_np, 1);
        EXPECT_NE(r.status, 0) << r.out;
        return r;
    }
};

}  // namespace e2e
