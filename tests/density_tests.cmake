# The density road's distributed build under mpirun, from one process to more
# processes than kz planes. Two threads per process, so that the threads'
# node arrays are combined too.
add_executable(density_mpi_tests test_density_mpi.cpp mpi_main.cpp)
target_link_libraries(density_mpi_tests PRIVATE optcond_core GTest::gtest)
foreach(np 1 2 3 5 8)
  add_test(NAME density_build_np${np}
    COMMAND ${MPIEXEC_EXECUTABLE} --oversubscribe --bind-to none ${MPIEXEC_NUMPROC_FLAG} ${np}
            $<TARGET_FILE:density_mpi_tests>)
  set_tests_properties(density_build_np${np} PROPERTIES
    ENVIRONMENT OMP_NUM_THREADS=2 TIMEOUT 300 LABELS mpi)
endforeach()

# The continuum densities' distributed build: the same bits on 1 .. 4
# processes of two threads each as on one process alone.
add_executable(continuum_density_mpi_tests test_continuum_density_mpi.cpp mpi_main.cpp)
target_link_libraries(continuum_density_mpi_tests PRIVATE optcond_core GTest::gtest)
foreach(np 1 2 3 4)
  add_test(NAME continuum_density_build_np${np}
    COMMAND ${MPIEXEC_EXECUTABLE} --oversubscribe --bind-to none ${MPIEXEC_NUMPROC_FLAG} ${np}
            $<TARGET_FILE:continuum_density_mpi_tests>)
  set_tests_properties(continuum_density_build_np${np} PROPERTIES
    ENVIRONMENT OMP_NUM_THREADS=2 TIMEOUT 300 LABELS mpi)
endforeach()
