# The cluster job script, with stand-ins for the Slurm commands.
add_test(NAME slurm_job_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_slurm_script.sh
          ${PROJECT_SOURCE_DIR}/examples/slurm/optcond.sbatch $<TARGET_FILE:optcond>)
set_tests_properties(slurm_job_script PROPERTIES TIMEOUT 300 LABELS "mpi;e2e")

# The convergence script, on a one-line parameter file.
add_test(NAME convergence_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_convergence_script.sh
          ${PROJECT_SOURCE_DIR}/scripts/check-convergence.sh $<TARGET_FILE:optcond>)
set_tests_properties(convergence_script PROPERTIES TIMEOUT 300 LABELS "mpi;e2e")

# The build script, with a stand-in for cmake: the word that it is building,
# its progress, the log of a failed build.
add_test(NAME build_script
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_build_script.sh ${PROJECT_SOURCE_DIR}/scripts/build.sh)
set_tests_properties(build_script PROPERTIES TIMEOUT 60)
