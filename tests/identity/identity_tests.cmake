# Identity of the built launcher in LAUNCHER_WINDOWS_DIR: its image and
# resources read back from the file, its Authenticode signature, and what Wine
# makes of its manifest and its About box. Work files and artefacts go to
# <host build>/identity/.
set(IDENTITY_SOURCE ${CMAKE_SOURCE_DIR}/tests/identity)
set(IDENTITY_WORK ${CMAKE_BINARY_DIR}/identity)
file(MAKE_DIRECTORY ${IDENTITY_WORK})

# Two small Windows programs for the Wine checks, cross-compiled here: the
# About box probe and a stand-in for the product's installer.
find_program(IDENTITY_CROSS_CXX i686-w64-mingw32-g++-win32 REQUIRED)
set(IDENTITY_CROSS_FLAGS -Os -static -s -Wall -Wextra -Werror -DUNICODE -D_UNICODE)
add_custom_command(OUTPUT ${IDENTITY_WORK}/about_box_probe.exe
  COMMAND ${IDENTITY_CROSS_CXX} ${IDENTITY_CROSS_FLAGS} -municode
    -o ${IDENTITY_WORK}/about_box_probe.exe ${IDENTITY_SOURCE}/about_box_probe.cpp -lgdi32
  DEPENDS ${IDENTITY_SOURCE}/about_box_probe.cpp
  COMMENT "Cross-compiling the About box probe")
add_custom_command(OUTPUT ${IDENTITY_WORK}/stand_in_installer.exe
  COMMAND ${IDENTITY_CROSS_CXX} ${IDENTITY_CROSS_FLAGS} -municode -mwindows
    -o ${IDENTITY_WORK}/stand_in_installer.exe ${IDENTITY_SOURCE}/stand_in_installer.cpp
  DEPENDS ${IDENTITY_SOURCE}/stand_in_installer.cpp
  COMMENT "Cross-compiling the stand-in installer")
add_custom_target(identity_programs ALL DEPENDS
  ${IDENTITY_WORK}/about_box_probe.exe ${IDENTITY_WORK}/stand_in_installer.exe)

set(IDENTITY_ARGS --windows-build ${LAUNCHER_WINDOWS_DIR} --source ${CMAKE_SOURCE_DIR})

# The file itself: header, imports, version block, manifest, resources.
add_test(NAME identity_image
  COMMAND ${Python3_EXECUTABLE} ${IDENTITY_SOURCE}/check_image.py ${IDENTITY_ARGS})
# The Windows version logged with and without manifest, the installer's verb,
# the logged current version.
add_test(NAME identity_wine_versions
  COMMAND ${Python3_EXECUTABLE} ${IDENTITY_SOURCE}/wine_versions_test.py ${IDENTITY_ARGS}
    --work ${IDENTITY_WORK} --installer ${IDENTITY_WORK}/stand_in_installer.exe)
# The About box on Xvfb; screenshots in identity/about_box/.
add_test(NAME identity_about_box
  COMMAND ${Python3_EXECUTABLE} ${IDENTITY_SOURCE}/about_box_test.py ${IDENTITY_ARGS}
    --work ${IDENTITY_WORK} --probe ${IDENTITY_WORK}/about_box_probe.exe)
# scripts/sign with a throw-away identity, and the signed file under Wine.
add_test(NAME identity_sign
  COMMAND ${Python3_EXECUTABLE} ${IDENTITY_SOURCE}/sign_test.py ${IDENTITY_ARGS}
    --work ${IDENTITY_WORK} --installer ${IDENTITY_WORK}/stand_in_installer.exe)
math(EXPR IDENTITY_WINE_TIMEOUT "600 * ${LAUNCHER_TIME_SCALE}")
set_tests_properties(identity_wine_versions identity_about_box identity_sign
  PROPERTIES TIMEOUT ${IDENTITY_WINE_TIMEOUT}
  ENVIRONMENT LAUNCHER_TIME_SCALE=${LAUNCHER_TIME_SCALE})
set_tests_properties(identity_about_box PROPERTIES ATTACHED_FILES
  "${IDENTITY_WORK}/about_box/about_box_screen.png;${IDENTITY_WORK}/about_box/about_box.png")
