# Run by ctest before the tests: one ctest test per test suite of a test
# program, each starting the program once for all the suite's tests. The
# suites are listed again whenever the program is newer than the list.
# Set by the file rv_discover_tests generates: RV_SUITES_EXECUTABLE,
# RV_SUITES_LIST, RV_SUITES_LABEL, RV_SUITES_TIMEOUT, RV_SUITES_ENVIRONMENT.

if(NOT EXISTS "${RV_SUITES_EXECUTABLE}")
  get_filename_component(program "${RV_SUITES_EXECUTABLE}" NAME)
  # A test that fails, as the program to run is missing.
  add_test("${program}_NOT_BUILT" "${program}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${RV_SUITES_LIST}" OR "${RV_SUITES_EXECUTABLE}" IS_NEWER_THAN "${RV_SUITES_LIST}")
  execute_process(COMMAND "${RV_SUITES_EXECUTABLE}" --gtest_list_tests
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result
                  TIMEOUT 120)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${RV_SUITES_EXECUTABLE} --gtest_list_tests failed (${result}):\n"
                        "${output}${errors}")
  endif()
  # Lines are "Suite." (a typed suite adds "  # TypeParam = ...") and
  # "  Test" under it; semicolons and brackets in comments are of no use here.
  string(REGEX REPLACE "[;\\[\\]]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "(^|/)DISABLED_")
        list(APPEND suites "${suite}")
        if(NOT DEFINED count_${suite})
          set(count_${suite} 0)
        endif()
      endif()
    elseif(DEFINED suite AND line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(content "")
  foreach(suite IN LISTS suites)
    if(count_${suite} EQUAL 0)
      continue()
    endif()
    # The hang limit of one test, for each test of the suite.
    math(EXPR timeout "${RV_SUITES_TIMEOUT} * ${count_${suite}}")
    string(APPEND content
      "add_test([==[${suite}]==] [==[${RV_SUITES_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${RV_SUITES_LABEL}]==]"
      " TIMEOUT ${timeout}")
    if(RV_SUITES_ENVIRONMENT)
      string(APPEND content " ENVIRONMENT [==[${RV_SUITES_ENVIRONMENT}]==]")
    endif()
    string(APPEND content ")\n")
  endforeach()
  file(WRITE "${RV_SUITES_LIST}" "${content}")
endif()
include("${RV_SUITES_LIST}")
