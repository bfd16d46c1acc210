# SetupZRT-log.html in headless Chromium, given the logs that these Wine cases
# leave in <host build>/wine/logs: they run first (a CTest fixture), also
# when the page's test is run alone.
set(LOG_PAGE_WINE_CASES
  wine.Foundation.first_installation_with_arguments
  wine.Foundation.current_product_with_arguments
  wine.FullDisk.during_installer
  wine.FullDisk.during_product_ini
  wine.MissingMediumFile.medium_without_installer
  wine.EndToEnd.installer_exits_with_5
  wine.EndToEnd.installer_exits_with_1603
  wine.EndToEnd.notifier_missing
  wine.EndToEnd.installer_without_setup_directory
  wine.NonAsciiTemp.cyrillic_and_cjk_product_folder
  wine.HeldInstaller.for_3_s
  wine.HeldInstaller.past_the_bound
  wine.TempDirectoryLength.no_log_at_225_units)
set_tests_properties(${LOG_PAGE_WINE_CASES} PROPERTIES FIXTURES_SETUP wine_logs)
add_test(NAME log_page
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/logpage/log_page_test.py
    ${LAUNCHER_WINDOWS_DIR}/SetupZRT-log.html ${CMAKE_BINARY_DIR}/wine/logs -v)
math(EXPR LOG_PAGE_TIMEOUT "600 * ${LAUNCHER_TIME_SCALE}")
set_tests_properties(log_page PROPERTIES FIXTURES_REQUIRED wine_logs TIMEOUT ${LOG_PAGE_TIMEOUT}
  ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
