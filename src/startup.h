// What a run does before MPI starts, to start sooner.
//
// Open MPI chooses its point-to-point layer (pml) in MPI_Init by trying the
// interconnect layers it was built for: on a machine without an
// interconnect their probes are most of MPI_Init (0.25 s against 0.05 s
// with ob1 here, bench/startup.sh). A job
// whose processes all run on one node needs no interconnect: its messages go
// through shared memory, which ob1 (with its vader transport) is made for.
// So when mpirun says every process is on this node and no pml was chosen
// (the environment, --mca, or an MCA parameter file naming one or leaving
// out ob1), ob1 is taken; on several nodes, under another launcher, or with
// a pml chosen, nothing changes.
#pragma once

void prefer_shared_memory_transport();
