# Host build: the core against the in-memory platform, with GoogleTest.
enable_testing()
find_package(GTest REQUIRED)

option(LAUNCHER_SANITIZE "Build the host tests with ASan and UBSan" OFF)
if(LAUNCHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
target_compile_options(launcher_core PRIVATE -Wall -Wextra -Werror)

add_library(launcher_fake STATIC
  platform/fake_platform.cpp
  platform/fake_files.cpp
  platform/fake_security.cpp
  platform/fake_registry.cpp
  platform/fake_processes.cpp)
target_link_libraries(launcher_fake PUBLIC launcher_core)

option(LAUNCHER_FUZZ "Build the libFuzzer targets (clang) instead of the tests" OFF)
if(LAUNCHER_FUZZ)
  include(${CMAKE_SOURCE_DIR}/cmake/fuzz.cmake)
  return()
endif()

# How this machine runs 32-bit x86 programs, and what install-deps does about it.
add_test(NAME setup_i386_mode
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/setup/i386_mode_test.py
    ${CMAKE_SOURCE_DIR})
# The log reference of docs/log.md against the messages in the source.
add_test(NAME log_reference
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/log_reference_test.py
    ${CMAKE_SOURCE_DIR})

# The entry page and the manuals under docs/: links that resolve, the set-up commands.
add_test(NAME docs
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/docs/docs_test.py ${CMAKE_SOURCE_DIR})

add_executable(host_tests
  tests/host/log_test.cpp
  tests/host/product_version_test.cpp
  tests/host/check_installed_product_test.cpp
  tests/host/init_instance_test.cpp
  tests/host/stage_installer_test.cpp
  tests/host/start_notifier_test.cpp
  tests/host/fake_platform_test.cpp
  tests/platform/platform_answers.cpp
  tests/host/selftest_can_judge_test.cpp
  tests/host/selftest_verdicts_test.cpp
  tests/host/skip_record.cpp
  selftest/can_judge.cpp
  selftest/derived.cpp
  selftest/log_lines.cpp
  selftest/verdicts.cpp)
target_link_libraries(host_tests PRIVATE launcher_fake GTest::gtest_main)
include(GoogleTest)
# Each row names the file where its skipped cases are recorded (tools/skips.py):
# scripts/test lists them at its end, as CTest would count them as passed.
set(LAUNCHER_SKIPS_DIR ${CMAKE_BINARY_DIR}/skipped)
file(MAKE_DIRECTORY ${LAUNCHER_SKIPS_DIR})
gtest_discover_tests(host_tests PROPERTIES
  ENVIRONMENT LAUNCHER_SKIP_RECORD=${LAUNCHER_SKIPS_DIR}/host_tests.txt)

# Tests of the real executable (Wine, its identity, the release scripts),
# when a Windows build is given.
set(LAUNCHER_WINDOWS_DIR "" CACHE PATH "Build tree of the Windows cross build")
if(LAUNCHER_WINDOWS_DIR)
  # How this machine runs Wine's 32-bit half. Under qemu-user emulation it is
  # several times slower (start-to-exit about 6.6 times, whole cases 3 to 4
  # times), so the tests that run Wine multiply their time limits by
  # LAUNCHER_TIME_SCALE there; where the kernel runs 32-bit code the limits
  # stay as they are.
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/i386-mode
    OUTPUT_VARIABLE LAUNCHER_I386_MODE OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(LAUNCHER_I386_MODE STREQUAL "native")
    set(LAUNCHER_TIME_SCALE 1)
  elseif(LAUNCHER_I386_MODE STREQUAL "qemu-user")
    set(LAUNCHER_TIME_SCALE 4)
  else()
    message(FATAL_ERROR "This machine runs no 32-bit x86 programs, so the Wine tests cannot "
      "run: run scripts/install-deps as root to set up qemu-user emulation")
  endif()
  # The Python tools' shared modules (tools/: running Wine, the product's
  # names), on the import path of every test that runs them.
  set(LAUNCHER_PYTHON_TOOLS ${CMAKE_SOURCE_DIR}/tools)
  include(${CMAKE_SOURCE_DIR}/tests/wine/wine_tests.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/identity/identity_tests.cmake OPTIONAL)
  include(${CMAKE_SOURCE_DIR}/tests/release/release_tests.cmake OPTIONAL)
  include(${CMAKE_SOURCE_DIR}/tests/logpage/log_page_tests.cmake OPTIONAL)
endif()

# The same host tests built with ASan and UBSan, and the fuzz targets, each
# from a tree of its own.
set(LAUNCHER_SANITIZED_DIR "" CACHE PATH "Build tree with LAUNCHER_SANITIZE=ON")
if(LAUNCHER_SANITIZED_DIR)
  add_test(NAME host_tests_sanitized COMMAND ${LAUNCHER_SANITIZED_DIR}/host_tests --gtest_brief=1)
endif()
set(LAUNCHER_FUZZ_DIR "" CACHE PATH "Build tree with LAUNCHER_FUZZ=ON")
set(LAUNCHER_FUZZ_SECONDS 30 CACHE STRING "Time each fuzz target runs in the tests")
if(LAUNCHER_FUZZ_DIR)
  foreach(fuzzer version_fuzzer installed_product_fuzzer)
    string(REPLACE "_fuzzer" "" corpus ${fuzzer})
    set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${corpus})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME fuzz_${corpus}
      COMMAND ${LAUNCHER_FUZZ_DIR}/${fuzzer} -max_total_time=${LAUNCHER_FUZZ_SECONDS}
              -print_final_stats=1 ${work} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${corpus})
  endforeach()
endif()

# Every other row: its own record file, and tools/ (skips.py) on Python's path.
get_property(rows DIRECTORY PROPERTY TESTS)
foreach(row IN LISTS rows)
  set_property(TEST ${row} APPEND PROPERTY ENVIRONMENT
    LAUNCHER_SKIP_RECORD=${LAUNCHER_SKIPS_DIR}/${row}.txt PYTHONPATH=${CMAKE_SOURCE_DIR}/tools)
endforeach()
