# The command line, the run record and restarts: unit tests of the library,
# and the real binary run, killed and restarted under mpirun.
add_executable(record_tests test_record.cpp)
target_link_libraries(record_tests PRIVATE optcond_core GTest::gtest_main)
gtest_discover_tests(record_tests DISCOVERY_TIMEOUT 60)

add_executable(e2e_record_tests test_e2e_record.cpp)
target_link_libraries(e2e_record_tests PRIVATE optcond_core GTest::gtest_main)
target_compile_definitions(e2e_record_tests PRIVATE
  MPIEXEC="${MPIEXEC_EXECUTABLE}" OPTCOND_BIN="$<TARGET_FILE:optcond>")
add_dependencies(e2e_record_tests optcond)
gtest_discover_tests(e2e_record_tests DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 600 LABELS mpi-e2e)

# The cluster job script, with stand-ins for the Slurm commands.
add_test(NAME slurm_job_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_slurm_script.sh
          ${PROJECT_SOURCE_DIR}/examples/slurm/optcond.sbatch $<TARGET_FILE:optcond>)
set_tests_properties(slurm_job_script PROPERTIES
  ENVIRONMENT "${OPTCOND_MPI_ENV};OMP_NUM_THREADS=1" TIMEOUT 300 LABELS "mpi;e2e")
