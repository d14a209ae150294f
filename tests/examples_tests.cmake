# Every input the documentation shows, run as shipped (the long ones with
# fewer frequencies or a smaller grid): the docs cannot drift from the
# program. examples/weyl and examples/weyl-clean are run by their end-to-end
# test (ContinuumRun.WeylNodes...), examples/slurm by slurm_job_script.
set(_optcond_examples
  "free 2"
  "interacting 3 Ne 9"
  "density-study 2 Nk 96 Ne 7"
  "mass-family 2 Ne 9"
  "scan-temperature 2 Ne 6"
  "scan-tables 3 Ne 5"
  "optics 2 Ne 11")
foreach(_case IN LISTS _optcond_examples)
  string(REPLACE " " ";" _args "${_case}")
  list(POP_FRONT _args _name _np)
  add_test(NAME example_${_name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/run_example.sh $<TARGET_FILE:optcond>
            ${PROJECT_SOURCE_DIR}/examples/${_name} ${_np} ${_args})
  set_tests_properties(example_${_name} PROPERTIES TIMEOUT 600 LABELS "mpi;e2e;examples")
endforeach()

# The docs: every input they show is a shipped example that a test runs, and
# their links lead somewhere.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME docs COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_docs.py)
  set_tests_properties(docs PROPERTIES ENVIRONMENT OPTCOND_SOURCE_DIR=${PROJECT_SOURCE_DIR})
endif()
