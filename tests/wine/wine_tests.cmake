# Tests of the real SetupZRT.exe under Wine (registered from the host tree).
#
# A suite makes one fresh Wine prefix for the run (a CTest fixture); every
# case needs it and holds its lock, so the cases run one after another on it;
# the suite's prefix.stop ends the prefix's Wine processes afterwards. One
# CTest test per case of each module in WINE_TEST_MODULES, listed from the
# module itself; a case listed "without-prefix" only reads the built files
# and needs neither.
#
# The cases run twice: as "wine.*", and as "wine_heap.*" with Wine's heap
# checking, which fails a case on any heap error in the launcher's process:
# the only memory check the shipped 32-bit image gets, whose runtime and
# allocator differ from the host build's.
#
# SetupZRT-selftest.exe runs as the suite "selftest" (test_selftest), once
# and in a prefix of its own: it refuses a machine where the product key
# exists, as the other suites leave it.
set(WINE_TEST_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(WINE_TEST_MODULES test_launcher test_hardening test_faults test_medium)
# Win32Platform against the fake's table: no launcher runs, so not checked
# for heap errors.
set(WINE_PLATFORM_MODULE test_platform)
foreach(module IN LISTS WINE_TEST_MODULES ITEMS ${WINE_PLATFORM_MODULE} test_selftest)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${WINE_TEST_SOURCE}/${module}.py)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WINE_TEST_SOURCE}/winetest.py
  ${LAUNCHER_PYTHON_TOOLS}/wine_driver.py ${LAUNCHER_PYTHON_TOOLS}/product_names.py
  ${LAUNCHER_PYTHON_TOOLS}/skips.py)

set(WINE_CASES_ALL "")
foreach(module IN LISTS WINE_TEST_MODULES ITEMS ${WINE_PLATFORM_MODULE} test_selftest)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${LAUNCHER_PYTHON_TOOLS}
      ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/${module}.py --list
    WORKING_DIRECTORY ${WINE_TEST_SOURCE}
    OUTPUT_VARIABLE WINE_CASES
    RESULT_VARIABLE WINE_LIST_RESULT)
  if(NOT WINE_LIST_RESULT EQUAL 0)
    message(FATAL_ERROR "Cannot list the Wine test cases of ${module}")
  endif()
  string(REPLACE "\n" ";" WINE_CASES "${WINE_CASES}")
  foreach(line IN LISTS WINE_CASES)
    if(NOT line STREQUAL "")
      list(APPEND WINE_CASES_ALL "${module}:${line}")
    endif()
  endforeach()
endforeach()

# A run ends in seconds; the limits only stop a hung one.
math(EXPR WINE_PREFIX_TIMEOUT "300 * ${LAUNCHER_TIME_SCALE}")
math(EXPR WINE_CASE_TIMEOUT "180 * ${LAUNCHER_TIME_SCALE}")

# Registers the prefix fixture and the cases of the modules in |modules| (a
# list) as |suite|.*, working in <host build>/|suite|, with the extra
# environment entries in ARGN. Cases that run no Wine ("without-prefix") are
# registered when |all_cases| is on.
function(add_wine_suite suite all_cases modules)
  set(environment
    WINETEST_WINDOWS_DIR=${LAUNCHER_WINDOWS_DIR}
    WINETEST_WORK_DIR=${CMAKE_BINARY_DIR}/${suite}
    LAUNCHER_TIME_SCALE=${LAUNCHER_TIME_SCALE}
    PYTHONDONTWRITEBYTECODE=1
    ${ARGN})
  add_test(NAME ${suite}.prefix
    COMMAND ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/winetest.py setup)
  add_test(NAME ${suite}.prefix.stop
    COMMAND ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/winetest.py stop)
  set_tests_properties(${suite}.prefix PROPERTIES FIXTURES_SETUP ${suite}_prefix)
  set_tests_properties(${suite}.prefix.stop PROPERTIES FIXTURES_CLEANUP ${suite}_prefix)
  set_tests_properties(${suite}.prefix ${suite}.prefix.stop PROPERTIES
    RESOURCE_LOCK ${suite}_prefix TIMEOUT ${WINE_PREFIX_TIMEOUT}
    ENVIRONMENT "${environment}")

  foreach(entry IN LISTS WINE_CASES_ALL)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 module)
    list(GET entry 1 line)
    if(NOT module IN_LIST modules OR (NOT all_cases AND line MATCHES " without-prefix$"))
      continue()
    endif()
    string(REPLACE " without-prefix" "" case "${line}")
    # "EndToEnd.test_first_installation" -> wine.EndToEnd.first_installation
    string(REPLACE ".test_" "." name "${case}")
    add_test(NAME ${suite}.${name}
      COMMAND ${Python3_EXECUTABLE} -m skips -v ${module}.${case}
      WORKING_DIRECTORY ${WINE_TEST_SOURCE})
    set_tests_properties(${suite}.${name} PROPERTIES TIMEOUT ${WINE_CASE_TIMEOUT}
      ENVIRONMENT "${environment}")
    if(NOT line MATCHES " without-prefix$")
      set_tests_properties(${suite}.${name} PROPERTIES
        FIXTURES_REQUIRED ${suite}_prefix RESOURCE_LOCK ${suite}_prefix)
    endif()
  endforeach()
endfunction()

add_wine_suite(wine ON "${WINE_TEST_MODULES};${WINE_PLATFORM_MODULE}")
add_wine_suite(wine_heap OFF "${WINE_TEST_MODULES}" WINETEST_HEAP_CHECK=1)
add_wine_suite(selftest ON test_selftest)
# A whole self-test run, builds from a copy of the code, and an interrupted
# run.
math(EXPR SELFTEST_TIMEOUT "900 * ${LAUNCHER_TIME_SCALE}")
get_property(selftest_tests DIRECTORY PROPERTY TESTS)
list(FILTER selftest_tests INCLUDE REGEX "^selftest\\.(SelfTest|FaultyLauncher|WrongName|Interrupted)\\.")
set_tests_properties(${selftest_tests} PROPERTIES TIMEOUT ${SELFTEST_TIMEOUT})
