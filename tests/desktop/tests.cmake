# Desktop integration tests. Unit tests join velkaro_unit_tests; the ones
# that need a real X server are in their own executable, labelled integration.
set(DESKTOP_TESTS ${CMAKE_SOURCE_DIR}/tests/desktop)

# libpng decodes the captures in the tests, as a second opinion on our writer.
if(WIN32)
  # The portable logic; the rest leans on POSIX test helpers.
  target_sources(velkaro_unit_tests PRIVATE
    ${DESKTOP_TESTS}/capture_test.cpp
    ${DESKTOP_TESTS}/permissions_test.cpp
  )
  return()
endif()

pkg_check_modules(DESKTOP_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
target_sources(velkaro_unit_tests PRIVATE
  ${DESKTOP_TESTS}/capture_test.cpp
  ${DESKTOP_TESTS}/event_delivery_test.cpp
  ${DESKTOP_TESTS}/files_test.cpp
  ${DESKTOP_TESTS}/permissions_test.cpp
  ${DESKTOP_TESTS}/plugins_test.cpp
  ${DESKTOP_TESTS}/shell_hooks_test.cpp
  ${DESKTOP_TESTS}/snip_mode_test.cpp
  ${DESKTOP_TESTS}/url_scheme_test.cpp
  ${DESKTOP_TESTS}/window_commands_test.cpp
  ${DESKTOP_TESTS}/window_protection_test.cpp
)
target_link_libraries(velkaro_unit_tests PRIVATE PkgConfig::DESKTOP_TEST_PNG)

# Live tests on an X server (their own Xvfb when DISPLAY is unset).
add_executable(velkaro_desktop_integration_tests
  ${DESKTOP_TESTS}/caret_blink_test.cpp
  ${DESKTOP_TESTS}/global_shortcut_x11_test.cpp
  ${DESKTOP_TESTS}/gtk_snip_test.cpp
  ${DESKTOP_TESTS}/second_launch_test.cpp
  ${DESKTOP_TESTS}/x11_grab_test.cpp
  ${DESKTOP_TESTS}/xvfb_environment.cpp
)
target_link_libraries(velkaro_desktop_integration_tests PRIVATE velkaro_ui velkaro_test_support PkgConfig::DESKTOP_TEST_PNG GTest::gtest_main)
set_property(SOURCE ${DESKTOP_TESTS}/second_launch_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  VELKARO_EXECUTABLE="$<TARGET_FILE:velkaro>")
add_dependencies(velkaro_desktop_integration_tests velkaro)
gtest_discover_tests(velkaro_desktop_integration_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS integration TIMEOUT 180)
