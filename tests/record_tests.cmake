# The command line, the run record and restarts: unit tests of the library,
# and the real binary run, killed and restarted under mpirun.
add_executable(record_tests test_record.cpp)
target_link_libraries(record_tests PRIVATE optcond_core GTest::gtest_main)
gtest_discover_tests(record_tests DISCOVERY_TIMEOUT 60)
