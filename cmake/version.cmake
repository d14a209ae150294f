# Writes the program's version and build description into OUT, at every build
# (so that the version follows the checkout), touching the file only when its
# text changes. Version: `git describe` of the source tree, else the project
# version. Inputs: SRC, OUT, PROJECT_VERSION, NATIVE, BUILD_TYPE, COMPILER.
set(version "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty --tags
    WORKING_DIRECTORY "${SRC}" OUTPUT_VARIABLE git_version
    RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(git_status EQUAL 0 AND git_version)
    set(version "${PROJECT_VERSION}+git.${git_version}")
  endif()
endif()
if(NATIVE)
  set(target "native (-march=native)")
  set(native true)
else()
  set(target "portable (hot loops dispatched at run time)")
  set(native false)
endif()
set(text "// Generated at build time by cmake/version.cmake; do not edit.
#include \"version.h\"

const char* program_version() { return \"${version}\"; }
bool native_build() { return ${native}; }
const char* build_description() { return \"${target}, ${BUILD_TYPE}, ${COMPILER}\"; }
const char* readme_path() { return \"${SRC}/README.md\"; }
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
