# scripts/release, scripts/sign and scripts/verify-release on the launcher
# built in LAUNCHER_WINDOWS_DIR. Work files go to <host build>/release/.
set(RELEASE_TEST_SOURCE ${CMAKE_SOURCE_DIR}/tests/release)
set(RELEASE_TEST_ARGS --windows-build ${LAUNCHER_WINDOWS_DIR} --source ${CMAKE_SOURCE_DIR}
  --work ${CMAKE_BINARY_DIR}/release)

# A release is signed or refuses; --unsigned is marked; SHA256SUMS and
# BUILDINFO stay true to the file, also after scripts/sign.
add_test(NAME release_signing
  COMMAND ${Python3_EXECUTABLE} ${RELEASE_TEST_SOURCE}/release_test.py ${RELEASE_TEST_ARGS})
# The same bytes from another folder and another clone; verify-release's
# verdicts. Builds the launcher twice.
add_test(NAME release_reproducible
  COMMAND ${Python3_EXECUTABLE} ${RELEASE_TEST_SOURCE}/reproducible_test.py ${RELEASE_TEST_ARGS})
set_tests_properties(release_signing PROPERTIES TIMEOUT 600)
set_tests_properties(release_reproducible PROPERTIES TIMEOUT 1800)
