# Tests of the real SetupZRT.exe under Wine (registered from the host tree).
#
# wine.prefix makes one fresh Wine prefix for the run (a CTest fixture); every
# case needs it and holds its lock, so the cases run one after another on it;
# wine.prefix.stop ends the prefix's Wine processes afterwards. One CTest test
# per case of each module in WINE_TEST_MODULES, listed from the module itself;
# a case listed "without-prefix" only reads the built files and needs neither.
set(WINE_TEST_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(WINE_TEST_ENVIRONMENT
  WINETEST_WINDOWS_DIR=${LAUNCHER_WINDOWS_DIR}
  WINETEST_WORK_DIR=${CMAKE_BINARY_DIR}/wine
  PYTHONDONTWRITEBYTECODE=1)
set(WINE_TEST_MODULES test_launcher test_hardening test_medium)
foreach(module IN LISTS WINE_TEST_MODULES)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${WINE_TEST_SOURCE}/${module}.py)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WINE_TEST_SOURCE}/winetest.py)

add_test(NAME wine.prefix
  COMMAND ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/winetest.py setup)
add_test(NAME wine.prefix.stop
  COMMAND ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/winetest.py stop)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine_prefix)
set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
set_tests_properties(wine.prefix wine.prefix.stop PROPERTIES
  RESOURCE_LOCK wine_prefix TIMEOUT 300 ENVIRONMENT "${WINE_TEST_ENVIRONMENT}")

foreach(module IN LISTS WINE_TEST_MODULES)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${WINE_TEST_SOURCE}/${module}.py --list
    WORKING_DIRECTORY ${WINE_TEST_SOURCE}
    OUTPUT_VARIABLE WINE_CASES
    RESULT_VARIABLE WINE_LIST_RESULT)
  if(NOT WINE_LIST_RESULT EQUAL 0)
    message(FATAL_ERROR "Cannot list the Wine test cases of ${module}")
  endif()
  string(REPLACE "\n" ";" WINE_CASES "${WINE_CASES}")
  foreach(line IN LISTS WINE_CASES)
    if(line STREQUAL "")
      continue()
    endif()
    string(REPLACE " without-prefix" "" case "${line}")
    # "EndToEnd.test_first_installation" -> wine.EndToEnd.first_installation
    string(REPLACE ".test_" "." name "${case}")
    add_test(NAME wine.${name}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${module}.${case}
      WORKING_DIRECTORY ${WINE_TEST_SOURCE})
    # A run ends in seconds; the limit only stops a hung one.
    set_tests_properties(wine.${name} PROPERTIES TIMEOUT 180
      ENVIRONMENT "${WINE_TEST_ENVIRONMENT}")
    if(NOT line MATCHES " without-prefix$")
      set_tests_properties(wine.${name} PROPERTIES
        FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix)
    endif()
  endforeach()
endforeach()
