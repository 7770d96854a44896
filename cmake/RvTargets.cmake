# One library per folder: every .cpp of the folder and of its sub-folders
# (SUBDIRS, in build order) except the *_test.cpp files. Every one of those
# folders is an include directory, so a unit is included by its bare name
# wherever it sits. Tests beside the code become one test program per
# library, each TEST a ctest test carrying the library's label.

function(rv_library_dirs out)
  cmake_parse_arguments(ARG "" "" "SUBDIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

function(rv_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SUBDIRS" ${ARGN})
  rv_library_dirs(dirs SUBDIRS ${ARG_SUBDIRS})
  set(sources)
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "_bench\\.cpp$")
  if(NOT sources)
    # A folder still without code: an interface library keeps its users linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${dirs})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dirs})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# rv_add_tests(lib label [SUBDIRS sub ...] [ENVIRONMENT var=value ...]
#              [TIMEOUT seconds] [extra link libraries ...])
# TIMEOUT (300 s by default) is there to stop a test that hangs: it leaves room
# for the library's heaviest test on a machine loaded several times over.
function(rv_add_tests lib label)
  if(NOT RV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SUBDIRS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  rv_library_dirs(dirs SUBDIRS ${ARG_SUBDIRS})
  set(tests)
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    list(APPEND tests ${found})
  endforeach()
  if(NOT tests)
    return()
  endif()
  add_executable(${lib}_tests ${tests})
  target_link_libraries(${lib}_tests PRIVATE ${lib} GTest::gtest GTest::gtest_main Threads::Threads
                        ${ARG_UNPARSED_ARGUMENTS})
  rv_test_program(${lib}_tests)
  rv_discover_tests(${lib}_tests LABEL ${label} TIMEOUT ${ARG_TIMEOUT}
                    ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()

# GCC 12 warns of an overlapping copy in libstdc++'s char_traits.h where an
# optimised short string assignment or "text" + std::string inlines (GCC bug
# 105329): a false positive. These options turn it off, for the targets or
# sources where it fires.
set(RV_NO_FALSE_RESTRICT
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# GCC 12 also takes a std::function that libstdc++'s regex compiler moves
# for uninitialised, inlined where a regex is built: a false positive, off
# for the sources that build one.
set(RV_NO_FALSE_REGEX_UNINIT
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-maybe-uninitialized>)

# What every test program gets.
function(rv_test_program target)
  target_compile_options(${target} PRIVATE ${RV_TEST_COMPILE_OPTIONS})
  # The tests build their texts with "text" + std::string throughout.
  target_compile_options(${target} PRIVATE ${RV_NO_FALSE_RESTRICT})
  # The continuous build compiles a test program's sources in batches, one
  # unit each: the headers, gtest and the templates are then compiled once
  # per batch instead of once per file. A developer's build keeps one unit
  # per file, so a change rebuilds one file. A file that cannot share a unit
  # is marked SKIP_UNITY_BUILD_INCLUSION beside its reason. Which files share
  # a batch shifts as files are added, so every test program compiles as a
  # single unit too (-DRV_TEST_UNITY_BATCH=0 builds it so): two files'
  # helpers of one name would meet there.
  if(RV_CI)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${RV_TEST_UNITY_BATCH})
    # In a batch every source is an included file, so GCC takes a test whose
    # fixture sits in the file's anonymous namespace for a header's class
    # with a base no other unit can share; compiled alone, the file is fine.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

set(RV_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RvTestSuites.cmake)

# rv_discover_tests(target LABEL label TIMEOUT seconds [ENVIRONMENT var=value ...])
# Each TEST is a ctest test, listed when ctest starts. With RV_GROUP_TESTS
# each test suite is one instead, run by one start of the program: a
# sanitized start and its leak check at the end cost a good part of a
# second, which the continuous build would otherwise pay for every test.
function(rv_discover_tests target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT RV_GROUP_TESTS)
    set(environment)
    if(ARG_ENVIRONMENT)
      set(environment ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${environment}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120)
    return()
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(RV_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(RV_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(RV_SUITES_LABEL [==[${ARG_LABEL}]==])
set(RV_SUITES_TIMEOUT ${ARG_TIMEOUT})
set(RV_SUITES_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
include([==[${RV_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

find_package(Threads REQUIRED)

set(RV_LAYERS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckFolderLayers.cmake)

# rv_check_layers(target ORDER level ... [ABOVE folder ...] [NO_QT sub ...]
#                 [ALSO target ...]): every build of the target (and of the
# ALSO targets) first checks that the folder's units include
# only what their layer may use (CheckFolderLayers.cmake): the sub-folders
# of ORDER (lowest first, "a+b" for two side by side) only downwards, none
# the headers of the ABOVE folders (relative to the project), and the NO_QT
# sub-folders neither Qt nor the folders built on it (gui, services/ui).
function(rv_check_layers target)
  cmake_parse_arguments(ARG "" "" "ORDER;ABOVE;NO_QT;ALSO" ${ARGN})
  string(REPLACE ";" "," order "${ARG_ORDER}")
  string(REPLACE ";" "," above "${ARG_ABOVE}")
  string(REPLACE ";" "," no_qt "${ARG_NO_QT}")
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_target(${target}_layers
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_CURRENT_SOURCE_DIR} -DORDER=${order}
            -DPROJECT=${PROJECT_SOURCE_DIR} -DABOVE=${above} -DNO_QT=${no_qt}
            -DQT_FOLDERS=gui,services/ui
            -P ${RV_LAYERS_SCRIPT}
    COMMENT "Checking what the units of ${shown}/ include")
  foreach(checked ${target} ${ARG_ALSO})
    add_dependencies(${checked} ${target}_layers)
  endforeach()
endfunction()

# rv_add_no_qt_test(name LABEL label PROGRAMS target ...): a test that fails
# when one of the programs loads a Qt library: what they stand on is
# without Qt, and an include of a window somewhere below would change that.
# It fails too when ldd cannot list a program's libraries (a missing or
# unreadable file), which would otherwise read as a list without Qt.
function(rv_add_no_qt_test name)
  if(NOT RV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "PROGRAMS" ${ARGN})
  set(files)
  foreach(program ${ARG_PROGRAMS})
    list(APPEND files $<TARGET_FILE:${program}>)
  endforeach()
  add_test(NAME ${name}
           COMMAND sh -c "for f; do l=$(ldd \"$f\") || { echo \"ldd failed on $f\"; exit 1; }; if printf '%s\\n' \"$l\" | grep -i libQt; then echo \"$f loads Qt\"; exit 1; fi; done"
                   sh ${files})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 60)
endfunction()

# rv_add_qt_library(name LABEL label DEPS ... [SUBDIRS sub ...]
#                   [TEST_LIBS ...]): a folder of Qt views (widgets, printing,
# moc) as rv_add_library makes it, and its tests (linked also with
# TEST_LIBS) on the offscreen platform with the Qt test main.
function(rv_add_qt_library name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;SUBDIRS;TEST_LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Test)
  rv_add_library(${name} DEPS ${ARG_DEPS} Qt6::Widgets Qt6::PrintSupport SUBDIRS ${ARG_SUBDIRS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  rv_add_tests(${name} ${ARG_LABEL} rv_qt_test_main Qt6::Test ${ARG_TEST_LIBS}
               SUBDIRS ${ARG_SUBDIRS} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

# rv_add_screenshots(program SOURCE file LIBS ... LABEL label OUTPUT folder
#                    [TIMEOUT seconds]): a program that renders windows under
# a virtual X display into PNG files of the folder, for a person to look at,
# run by the test <program without "rv">Xvfb. It has the screenshot helpers
# and the program folder of services/ui/testing.
function(rv_add_screenshots program)
  if(NOT RV_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;LABEL;OUTPUT;TIMEOUT" "LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_executable(${program} ${ARG_SOURCE})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS} rv_services_testing)
  string(REGEX REPLACE "^rv" "" test ${program})
  add_test(NAME ${test}Xvfb
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/with-xvfb.sh $<TARGET_FILE:${program}> ${ARG_OUTPUT})
  set_tests_properties(${test}Xvfb PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT QT_QPA_PLATFORM=xcb)
endfunction()
