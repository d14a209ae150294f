// Run under mpirun with several process counts: the densities built with the
// kz planes shared out over the processes and combined by one reduction give
// the one-process values, also with more processes than planes.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <string>

#include "mpi_test.h"
#include "density.h"

namespace {

TEST(DistributedDensities, EqualTheOneProcessBuild)
{
    boost::mpi::communicator world;
    const model m{10.0, 0.1, 0.02, true};
    // 2, 3, 5, 7 and 12 distinct kz planes: fewer and more than the processes.
    for (int Nk : {3, 4, 8, 13, 22}) {
        SCOPED_TRACE(where(world) + ", Nk = " + std::to_string(Nk));
        const long Nd = 30001;
        const LatticeDensities shared = build_densities(world, Nk, Nd);
        LatticeDensities alone(Nk, Nd);
        alone.add_planes(0, alone.planes());
        for (double w : {0.0, 0.4, -0.7}) {
            const double e = 0.15;
            const double free_shared = shared.trace(m, e, w), free_alone = alone.trace(m, e, w);
            EXPECT_NEAR(free_shared, free_alone, 1e-12 * free_alone) << "w = " << w;
            const cx_dl S_e(0.1, -0.05), S_ew(-0.2, -0.01);
            const double int_shared = shared.traceInt(m, e, w, S_e, S_ew);
            const double int_alone = alone.traceInt(m, e, w, S_e, S_ew);
            EXPECT_NEAR(int_shared, int_alone, 1e-12 * int_alone) << "w = " << w;
        }
    }
}

}  // namespace
