# Tests that start MPI jobs; their environment (Open MPI as root, process
# counts above the cores) comes from test_env.cmake.
add_executable(mpi_tests test_distributed.cpp mpi_main.cpp)
target_link_libraries(mpi_tests PRIVATE optcond_core GTest::gtest)
foreach(np 1 2 3 4 5 7)
  add_test(NAME distributed_trace_np${np}
    COMMAND ${MPIEXEC_EXECUTABLE} --oversubscribe --bind-to none ${MPIEXEC_NUMPROC_FLAG} ${np}
            $<TARGET_FILE:mpi_tests>)
  set_tests_properties(distributed_trace_np${np} PROPERTIES TIMEOUT 300 LABELS mpi)
endforeach()

# The real binary, run end to end by mpirun from a test executable. Every
# launch of the tests comes from MPIEXEC, unbound: Open MPI would pin a small
# job's ranks to cores 0 and 1 whatever cores the tests were given.
add_executable(e2e_tests test_e2e.cpp test_e2e_mends.cpp test_e2e_accuracy.cpp test_e2e_continuum.cpp
  test_e2e_density.cpp test_e2e_threads.cpp test_e2e_record.cpp test_e2e_quadrature.cpp test_e2e_bands.cpp
  test_e2e_model.cpp test_e2e_scan.cpp test_e2e_transport.cpp
  test_e2e_optics.cpp)
target_link_libraries(e2e_tests PRIVATE optcond_core GTest::gtest_main)
# Preloaded into a run to log its fsync, fdatasync and rename calls.
add_library(sync_log MODULE sync_log.cpp)
target_compile_options(sync_log PRIVATE -Wall -Wextra)
target_link_libraries(sync_log PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(e2e_tests PRIVATE
  MPIEXEC="${MPIEXEC_EXECUTABLE} --bind-to none" OPTCOND_BIN="$<TARGET_FILE:optcond>"
  OPTCOND_EXAMPLES="${PROJECT_SOURCE_DIR}/examples" SYNC_LOG_LIB="$<TARGET_FILE:sync_log>")
add_dependencies(e2e_tests optcond sync_log)
# The discovered tests take one value per property (a list loses all but its
# first entry): their environment comes from test_env.cmake, and the one label
# mpi-e2e answers both ctest -L mpi and -L e2e.
gtest_discover_tests(e2e_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 600 LABELS mpi-e2e)
