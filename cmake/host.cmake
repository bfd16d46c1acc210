# Host build: the core against the in-memory platform, with GoogleTest.
enable_testing()
find_package(GTest REQUIRED)

option(LAUNCHER_SANITIZE "Build the host tests with ASan and UBSan" OFF)
if(LAUNCHER_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
target_compile_options(launcher_core PRIVATE -Wall -Wextra -Werror)

add_library(launcher_fake STATIC platform/fake_platform.cpp)
target_link_libraries(launcher_fake PUBLIC launcher_core)

add_executable(host_tests
  tests/host/log_test.cpp
  tests/host/product_version_test.cpp
  tests/host/check_installed_product_test.cpp
  tests/host/init_instance_test.cpp
  tests/host/stage_installer_test.cpp
  tests/host/start_notifier_test.cpp)
target_link_libraries(host_tests PRIVATE launcher_fake GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(host_tests)

# Wine tests of the real executable, when a Windows build is given.
set(LAUNCHER_WINDOWS_DIR "" CACHE PATH "Build tree of the Windows cross build")
if(LAUNCHER_WINDOWS_DIR)
  include(${CMAKE_SOURCE_DIR}/tests/wine/wine_tests.cmake)
  include(${CMAKE_SOURCE_DIR}/tests/identity/identity_tests.cmake OPTIONAL)
endif()
