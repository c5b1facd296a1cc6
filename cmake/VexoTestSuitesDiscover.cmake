# Run by CTest (through the include file vexo_add_test_suites writes): lists the binary's suites once
# per build of the binary and adds one test per suite.
if(NOT EXISTS "${VEXO_TEST_SUITES_FILE}" OR "${VEXO_TEST_BINARY}" IS_NEWER_THAN "${VEXO_TEST_SUITES_FILE}"
   OR "${VEXO_TEST_INCLUDE_FILE}" IS_NEWER_THAN "${VEXO_TEST_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${VEXO_TEST_SUITES_FILE}")
  if(NOT EXISTS "${VEXO_TEST_BINARY}")
    message(FATAL_ERROR "Test binary not built: ${VEXO_TEST_BINARY}")
  endif()
  execute_process(COMMAND "${VEXO_TEST_BINARY}" --gtest_list_tests
                  WORKING_DIRECTORY "${VEXO_TEST_WORKING_DIR}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 300)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${VEXO_TEST_BINARY} failed (${result}):\n${listing}\n${errors}")
  endif()
  # Parameter values in the listing may hold ';', CMake's list separator.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  if(NOT suites)
    message(FATAL_ERROR "${VEXO_TEST_BINARY} lists no tests")
  endif()
  set(content "")
  foreach(suite IN LISTS suites)
    set(name "${VEXO_TEST_LABEL}.${suite}")
    math(EXPR backstop "${count_${suite}} * ${VEXO_TEST_TIME_LIMIT} + 60")
    string(APPEND content
      "add_test([==[${name}]==] [==[${VEXO_TEST_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${VEXO_TEST_LABEL}]==] TIMEOUT ${backstop}"
      " SKIP_RETURN_CODE 77 WORKING_DIRECTORY [==[${VEXO_TEST_WORKING_DIR}]==]"
      " ENVIRONMENT [==[VEXO_TEST_TIME_LIMIT=${VEXO_TEST_TIME_LIMIT};VEXO_SKIPPED_EXIT_CODE=77]==]"
      " ${VEXO_TEST_PROPERTIES})\n")
  endforeach()
  file(WRITE "${VEXO_TEST_SUITES_FILE}" "${content}")
endif()
include("${VEXO_TEST_SUITES_FILE}")
