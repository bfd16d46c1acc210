# SetupZRT.exe: 32-bit GUI program for Windows XP and later, static runtime,
# importing system DLLs only.
enable_language(RC)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_BINARY_DIR}/res -I${CMAKE_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated")

set(WINDOWS_DEFINES UNICODE _UNICODE _WIN32_WINNT=0x0501 WINVER=0x0501)
# The release build is reproducible: the same commit and toolchain give the
# same bytes in any folder, at any time. Source and build paths are written
# relative (the build folder's map comes last, so it wins where the build
# folder lies inside the sources), and the image carries no link time stamp
# (the linker would otherwise take the clock or SOURCE_DATE_EPOCH).
set(REPRODUCIBLE_FLAGS
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
set(SIZE_FLAGS -Os -ffunction-sections -fdata-sections ${REPRODUCIBLE_FLAGS})
set(LINK_FLAGS_XP
  -static -municode -Wl,--gc-sections -s -Wl,--no-insert-timestamp
  -Wl,--major-os-version=5,--minor-os-version=1
  -Wl,--major-subsystem-version=5,--minor-subsystem-version=1)
set(LINK_FLAGS_WINDOWS ${LINK_FLAGS_XP} -mwindows)

target_compile_definitions(launcher_core PUBLIC ${WINDOWS_DEFINES})
target_compile_options(launcher_core PRIVATE ${SIZE_FLAGS} -Wall -Wextra)

add_library(launcher_win32 STATIC platform/win32_platform.cpp)
target_link_libraries(launcher_win32 PUBLIC launcher_core)
target_compile_options(launcher_win32 PRIVATE ${SIZE_FLAGS} -Wall -Wextra)

# The icon is drawn by a script so that the picture lives in code.
set(LAUNCHER_ICON ${CMAKE_BINARY_DIR}/res/launcher.ico)
add_custom_command(OUTPUT ${LAUNCHER_ICON}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/res/make_icon.py ${LAUNCHER_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/make_icon.py
  COMMENT "Drawing the launcher icon")
configure_file(res/launcher.manifest ${CMAKE_BINARY_DIR}/res/launcher.manifest COPYONLY)

# |target| is the launcher; LAUNCHER_NO_MANIFEST builds it without manifest.
function(add_launcher target)
  add_executable(${target} WIN32 app/main.cpp app/runtime_trims.cpp res/launcher.rc
    ${LAUNCHER_ICON})
  target_link_libraries(${target} PRIVATE launcher_win32 advapi32)
  target_compile_options(${target} PRIVATE ${SIZE_FLAGS} -Wall -Wextra)
  target_link_options(${target} PRIVATE ${LINK_FLAGS_WINDOWS})
  set_property(SOURCE res/launcher.rc APPEND PROPERTY OBJECT_DEPENDS ${LAUNCHER_ICON}
    ${CMAKE_SOURCE_DIR}/res/launcher.manifest)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/res)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

add_launcher(SetupZRT)
# The same program without its manifest, for tests that show what it changes.
add_launcher(SetupZRT_nomanifest)
target_compile_definitions(SetupZRT_nomanifest PRIVATE LAUNCHER_NO_MANIFEST)

# SetupZRT-selftest.exe: the console program that checks a launcher on a
# Windows machine, for the same systems and with the same runtime. It is its
# own stand-in installer and notifier.
add_executable(SetupZRT-selftest selftest/main.cpp selftest/cases.cpp
  selftest/expected_log.cpp selftest/prepare.cpp selftest/judge.cpp selftest/check_log.cpp
  selftest/check_starts.cpp selftest/check_access_list.cpp selftest/machine.cpp
  selftest/files.cpp selftest/product_key.cpp selftest/run.cpp selftest/can_judge.cpp
  selftest/stand_in.cpp selftest/derived.cpp selftest/watch.cpp selftest/log_lines.cpp
  selftest/follow.cpp selftest/launcher_windows.cpp selftest/interrupt.cpp
  selftest/verdicts.cpp
  testkit/launcher_job.cpp
  selftest/selftest.rc)
target_include_directories(SetupZRT-selftest PRIVATE ${CMAKE_SOURCE_DIR}
  ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(SetupZRT-selftest PRIVATE ${WINDOWS_DEFINES})
target_compile_options(SetupZRT-selftest PRIVATE ${SIZE_FLAGS} -Wall -Wextra)
target_link_options(SetupZRT-selftest PRIVATE ${LINK_FLAGS_XP} -mconsole)
target_link_libraries(SetupZRT-selftest PRIVATE advapi32 user32 version)
set_property(SOURCE selftest/selftest.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_SOURCE_DIR}/res/launcher.manifest)

# SetupZRT-log.html: the page that explains a launcher's log to support
# staff, with the log reference of docs/log.md inside; shipped beside the self-test.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/SetupZRT-log.html
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/logpage/make_log_page.py
    ${CMAKE_SOURCE_DIR}/docs/log.md ${CMAKE_SOURCE_DIR}/logpage/log-page-template.html
    ${CMAKE_BINARY_DIR}/SetupZRT-log.html
  DEPENDS ${CMAKE_SOURCE_DIR}/logpage/make_log_page.py ${CMAKE_SOURCE_DIR}/docs/log.md
    ${CMAKE_SOURCE_DIR}/logpage/log-page-template.html
  COMMENT "Building SetupZRT-log.html from the log reference in docs/log.md")
add_custom_target(log_page ALL DEPENDS ${CMAKE_BINARY_DIR}/SetupZRT-log.html)

# Test programs that stand in for the product's installer and notifier.
include(${CMAKE_SOURCE_DIR}/tests/fixtures/fixtures.cmake OPTIONAL)
