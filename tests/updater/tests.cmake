# Updater tests: signature, manifest and version tables (unit), and the
# updater against the stand-in service's feed (integration), on Linux and
# under wine alike.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updater_signature_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
)
target_compile_definitions(velkaro_unit_tests PRIVATE VELKARO_UPDATE_KEY_DIR="${CMAKE_SOURCE_DIR}/devservice/keys")

add_executable(velkaro_updater_feed_tests ${CMAKE_CURRENT_LIST_DIR}/updater_feed_test.cpp)
target_link_libraries(velkaro_updater_feed_tests PRIVATE velkaro_core GTest::gtest_main)
set(UPDATER_FEED_TEST_COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/with-devservice.mjs
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velkaro_updater_feed_tests>)
if(WIN32)
  # The feed serves this as its artefact; it lands next to the test.
  # It carries the version resource of 0.2.21, the feed's default version.
  add_executable(velkaro_test_installer ${CMAKE_CURRENT_LIST_DIR}/test_installer.cpp ${CMAKE_SOURCE_DIR}/src/velkaro.rc)
  target_link_libraries(velkaro_test_installer PRIVATE velkaro_core)
  target_link_options(velkaro_test_installer PRIVATE -municode)
  target_compile_definitions(velkaro_test_installer PRIVATE VELKARO_VERSION_MAJOR=0 VELKARO_VERSION_MINOR=2
    VELKARO_VERSION_PATCH=21)
  target_include_directories(velkaro_test_installer PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(velkaro_updater_feed_tests velkaro_test_installer)
  add_test(NAME velkaro_updater_feed COMMAND ${CMAKE_COMMAND} -E env
           VELKARO_TEST_INSTALLER=$<TARGET_FILE:velkaro_test_installer> ${UPDATER_FEED_TEST_COMMAND})
else()
  add_test(NAME velkaro_updater_feed COMMAND ${UPDATER_FEED_TEST_COMMAND})
endif()
set_tests_properties(velkaro_updater_feed PROPERTIES LABELS integration TIMEOUT 180)
