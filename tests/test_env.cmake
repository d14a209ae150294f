# Read by CTest before it runs any test (TEST_INCLUDE_FILES): the environment
# of every test process, mpirun and its children included.
#
# One thread per test process unless a test asks for more itself: tests run
# in parallel under ctest -j must not each take every core.
set(ENV{OMP_NUM_THREADS} 1)
# Tests with threads of their own run beside others: idle threads sleep
# instead of spinning, or a busy machine slows them down many times.
set(ENV{OMP_WAIT_POLICY} passive)
# Open MPI refuses to run as root without these (CI runs as root), and the
# process counts of the tests may exceed the cores.
set(ENV{OMPI_ALLOW_RUN_AS_ROOT} 1)
set(ENV{OMPI_ALLOW_RUN_AS_ROOT_CONFIRM} 1)
set(ENV{OMPI_MCA_rmaps_base_oversubscribe} 1)
# No binding: Open MPI would pin the ranks of a small job to cores 0 and 1,
# whatever cores the caller (ctest -j, taskset, a batch system) was given,
# and crowd them beside other tests there.
set(ENV{OMPI_MCA_hwloc_base_binding_policy} none)
# Open MPI keeps its components loaded to the end, so that the leak checker
# of a sanitizer build can name (and suppress) what they keep.
set(ENV{OMPI_MCA_mca_base_component_disable_dlclose} 1)
