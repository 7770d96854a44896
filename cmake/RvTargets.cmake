# One library per folder: every .cpp of the folder except the *_test.cpp files.
# Tests beside the code become one test program per folder, each TEST a ctest
# test carrying the folder's label.

function(rv_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_bench\\.cpp$")
  if(NOT sources)
    # A folder still without code: an interface library keeps its users linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

function(rv_add_tests lib label)
  if(NOT RV_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${lib}_tests ${tests})
  target_link_libraries(${lib}_tests PRIVATE ${lib} GTest::gtest GTest::gtest_main Threads::Threads ${ARGN})
  gtest_discover_tests(${lib}_tests
    PROPERTIES LABELS ${label} TIMEOUT 300
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120)
endfunction()

find_package(Threads REQUIRED)
