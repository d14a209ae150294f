# Tests of scripts/plot_spectrum.py and plot_bands.py, and of the script that
# draws the free example's bands, with the interpreter the scripts use
# (scripts/python.sh: $PYTHON, else /usr/bin/python3 with matplotlib, else the
# first python3 on PATH with it). -DOPTCOND_PLOT_PYTHON=... overrides it.
if(NOT OPTCOND_PLOT_PYTHON)
  execute_process(COMMAND bash -c ". '${PROJECT_SOURCE_DIR}/scripts/python.sh' 2>/dev/null; printf %s \"$PYTHON\""
    OUTPUT_VARIABLE _optcond_found_python)
  set(OPTCOND_PLOT_PYTHON "${_optcond_found_python}" CACHE FILEPATH
    "Python 3 with matplotlib, used by the plotting script and its test")
endif()

set(_optcond_plot_ok FALSE)
if(OPTCOND_PLOT_PYTHON)
  execute_process(COMMAND ${OPTCOND_PLOT_PYTHON} -c "import matplotlib"
    RESULT_VARIABLE _optcond_plot_rc OUTPUT_QUIET ERROR_QUIET)
  if(_optcond_plot_rc EQUAL 0)
    set(_optcond_plot_ok TRUE)
  endif()
endif()

if(_optcond_plot_ok)
  add_test(NAME plot_spectrum
    COMMAND ${OPTCOND_PLOT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_plot.py)
  # MPLCONFIGDIR keeps matplotlib's cache out of the home directory on CI.
  set_tests_properties(plot_spectrum PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "OPTCOND_PLOT_SCRIPT=${PROJECT_SOURCE_DIR}/scripts/plot_spectrum.py;MPLCONFIGDIR=${CMAKE_CURRENT_BINARY_DIR}/mplconfig")
  add_test(NAME scan_scripts
    COMMAND ${OPTCOND_PLOT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_scan_scripts.py)
  set_tests_properties(scan_scripts PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "OPTCOND_SCRIPTS=${PROJECT_SOURCE_DIR}/scripts;MPLCONFIGDIR=${CMAKE_CURRENT_BINARY_DIR}/mplconfig")
  add_test(NAME plot_optics
    COMMAND ${OPTCOND_PLOT_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/test_plot_optics.py)
  set_tests_properties(plot_optics PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "OPTCOND_PLOT_OPTICS=${PROJECT_SOURCE_DIR}/scripts/plot_optics.py;MPLCONFIGDIR=${CMAKE_CURRENT_BINARY_DIR}/mplconfig")
  # Two runs of the free example, twice, in a copy of the scripts.
  add_test(NAME bands_script
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_bands_script.sh ${PROJECT_SOURCE_DIR}/scripts
            $<TARGET_FILE:optcond> ${OPTCOND_PLOT_PYTHON})
  set_tests_properties(bands_script PROPERTIES TIMEOUT 300 LABELS "mpi;e2e")
  # The mass-family example's runs and figure, in a copy of the tree.
  add_test(NAME mass_family_script
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_mass_family_script.sh ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:optcond> ${OPTCOND_PLOT_PYTHON})
  set_tests_properties(mass_family_script PROPERTIES TIMEOUT 300 LABELS "mpi;e2e")
else()
  message(WARNING "No python3 with matplotlib (Debian package python3-matplotlib, "
    "or set PYTHON): tests plot_spectrum, plot_optics, bands_script and mass_family_script not registered")
endif()

# The filling solver against an independent evaluation (NumPy and SciPy's
# digamma over the whole grid), cheap: Nk 16, three temperatures.
execute_process(COMMAND /usr/bin/python3 -c "import numpy, scipy"
  RESULT_VARIABLE _optcond_scipy_rc OUTPUT_QUIET ERROR_QUIET)
if(_optcond_scipy_rc EQUAL 0)
  add_test(NAME filling_reference
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/bench/filling_reference.py $<TARGET_FILE:optcond> --quick)
  set_tests_properties(filling_reference PROPERTIES TIMEOUT 120 LABELS "mpi;e2e")
endif()

# The dc transport against an independent lattice sum (NumPy over the whole
# grid, its own energy rule): two cheap cases, one with a level of the
# coarse grid just past the interval's end, where the errors must count the
# e^2 weight's tail.
execute_process(COMMAND /usr/bin/python3 -c "import numpy"
  RESULT_VARIABLE _optcond_numpy_rc OUTPUT_QUIET ERROR_QUIET)
if(_optcond_numpy_rc EQUAL 0)
  add_test(NAME transport_reference
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/bench/transport_reference.py $<TARGET_FILE:optcond> --quick)
  set_tests_properties(transport_reference PROPERTIES TIMEOUT 120 LABELS "mpi;e2e")
endif()

# The temperature scan's runs and figures, in a copy of the tree.
if(_optcond_plot_ok)
  add_test(NAME scan_temperature_script
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/test_scan_temperature_script.sh ${PROJECT_SOURCE_DIR}
            $<TARGET_FILE:optcond> ${OPTCOND_PLOT_PYTHON})
  set_tests_properties(scan_temperature_script PROPERTIES TIMEOUT 300 LABELS "mpi;e2e")
endif()
