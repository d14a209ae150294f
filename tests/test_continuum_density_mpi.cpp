// Run under mpirun with several process counts: the continuum densities
// built with the mesh planes shared out over the processes are the bits of
// the one-process build, also with more processes than planes.
#include <gtest/gtest.h>

#include <boost/mpi/communicator.hpp>
#include <string>

#include "continuum_density.h"
#include "mpi_test.h"

namespace {

TEST(DistributedContinuumDensities, AreTheBitsOfTheOneProcessBuild)
{
    boost::mpi::communicator world;
    const boost::mpi::communicator alone(MPI_COMM_SELF, boost::mpi::comm_attach);
    // 2, 3 and 24 mesh planes.
    for (int Nt : {8, 12, 96}) {
        SCOPED_TRACE(where(world) + ", Nt = " + std::to_string(Nt));
        const ContinuumDensities shared = build_continuum_densities(world, Nt);
        const ContinuumDensities own = build_continuum_densities(alone, Nt);
        for (double eps = 0; eps < 6; eps += 0.0093) {
            double a1, b1, a2, b2;
            shared.at(eps, a1, b1);
            own.at(eps, a2, b2);
            ASSERT_EQ(a1, a2) << "eps = " << eps;
            ASSERT_EQ(b1, b2) << "eps = " << eps;
        }
        EXPECT_EQ(shared.predicted_error(), own.predicted_error());
    }
}

}  // namespace
