// main() of the test executables run under mpirun. The coordinator prints
// the usual report; a worker prints only its failures, every line marked
// with its rank, on standard error: without that a failure seen only on a
// worker would show nothing but the exit status. A failure on any rank sets
// that rank's exit status, and mpirun returns it.
#include <gtest/gtest.h>

#include "private_cache.h"

#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <cstdio>

namespace {

class WorkerFailurePrinter : public ::testing::EmptyTestEventListener {
public:
    explicit WorkerFailurePrinter(int rank) : rank_(rank) {}

    void OnTestPartResult(const ::testing::TestPartResult& r) override
    {
        if (!r.failed()) return;
        std::fprintf(stderr, "[rank %d] %s:%d: Failure\n%s\n", rank_,
                     r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
        std::fflush(stderr);
    }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (!info.result()->Failed()) return;
        std::fprintf(stderr, "[rank %d] [  FAILED  ] %s.%s\n", rank_, info.test_suite_name(),
                     info.name());
        std::fflush(stderr);
    }

private:
    int rank_;
};

}  // namespace

int main(int argc, char** argv)
{
    boost::mpi::environment env(true);
    ::testing::InitGoogleTest(&argc, argv);
    boost::mpi::communicator world;
    if (world.rank() != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new WorkerFailurePrinter(world.rank()));
    }
    return RUN_ALL_TESTS();
}
