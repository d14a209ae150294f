# Test of scripts/plot_spectrum.py. It needs Debian's interpreter: the python3
# found first on PATH (pyenv, venv) may lack matplotlib.
find_program(OPTCOND_PLOT_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH
  DOC "Python 3 with matplotlib, used by the plotting script and its test")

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
else()
  message(WARNING "No /usr/bin/python3 with matplotlib (Debian package "
    "python3-matplotlib): test plot_spectrum not registered")
endif()
