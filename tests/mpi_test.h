// Shared by the test executables that run under mpirun (mpi_main.cpp).
#pragma once

#include <boost/mpi/communicator.hpp>
#include <string>

// Where an assertion failed, for its message.
inline std::string where(const boost::mpi::communicator& world)
{
    return "observed on rank " + std::to_string(world.rank()) + " of " +
           std::to_string(world.size());
}
