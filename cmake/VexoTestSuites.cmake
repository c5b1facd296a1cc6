# One CTest test per GoogleTest suite. A sanitized test binary takes about a second to start (a large
# instrumented library to load and relocate), so a process per test cost more than the tests
# themselves on a small machine. The binary holds each test to its own time limit
# (VEXO_TEST_TIME_LIMIT, tests/support/test_main.cpp) and names the one that hung; CTest's limit for
# the suite only backs that up. The suites are listed when CTest starts, after the build.
set(VEXO_TEST_SUITES_DISCOVER ${CMAKE_CURRENT_LIST_DIR}/VexoTestSuitesDiscover.cmake)

# vexo_add_test_suites(<target> LABEL <label> TIME_LIMIT <seconds per test> [PROPERTIES <name value>...])
function(vexo_add_test_suites target)
  cmake_parse_arguments(ARG "" "LABEL;TIME_LIMIT" "PROPERTIES" ${ARGN})
  set(suites_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(VEXO_TEST_BINARY [==[$<TARGET_FILE:${target}>]==])
set(VEXO_TEST_LABEL [==[${ARG_LABEL}]==])
set(VEXO_TEST_TIME_LIMIT ${ARG_TIME_LIMIT})
set(VEXO_TEST_PROPERTIES [==[${ARG_PROPERTIES}]==])
set(VEXO_TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VEXO_TEST_SUITES_FILE [==[${suites_file}]==])
set(VEXO_TEST_INCLUDE_FILE [==[${include_file}]==])
include([==[${VEXO_TEST_SUITES_DISCOVER}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
