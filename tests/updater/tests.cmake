# Updater tests: signature, manifest and version tables (unit), and the
# updater against the stand-in service's feed (integration), on Linux and
# under wine alike.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updater_signature_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
)
if(WIN32)
  target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/updater_install_win32_test.cpp)
endif()
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/updater_signature_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  VELKARO_UPDATE_KEY_DIR="${CMAKE_SOURCE_DIR}/devservice/keys")

add_executable(velkaro_updater_feed_tests ${CMAKE_CURRENT_LIST_DIR}/updater_feed_test.cpp)
target_link_libraries(velkaro_updater_feed_tests PRIVATE velkaro_app GTest::gtest_main)
set(UPDATER_FEED_TEST_COMMAND ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/with-devservice.mjs
    ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velkaro_updater_feed_tests>)
if(WIN32)
  # The feed serves this as its artefact; it lands next to the test.
  # It carries the version resource of 0.2.21, the feed's default version.
  add_executable(velkaro_test_installer ${CMAKE_CURRENT_LIST_DIR}/test_installer.cpp ${CMAKE_SOURCE_DIR}/src/velkaro.rc)
  target_link_libraries(velkaro_test_installer PRIVATE velkaro_app)
  target_link_options(velkaro_test_installer PRIVATE -municode)
  target_compile_definitions(velkaro_test_installer PRIVATE VELKARO_VERSION_MAJOR=0 VELKARO_VERSION_MINOR=2
    VELKARO_VERSION_PATCH=21)
  target_include_directories(velkaro_test_installer PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(velkaro_updater_feed_tests velkaro_test_installer)
  # The hand-over's unit tests start it too.
  add_dependencies(velkaro_unit_tests velkaro_test_installer)
  add_test(NAME velkaro_updater_feed COMMAND ${CMAKE_COMMAND} -E env
           VELKARO_TEST_INSTALLER=$<TARGET_FILE:velkaro_test_installer> ${UPDATER_FEED_TEST_COMMAND})
else()
  add_test(NAME velkaro_updater_feed COMMAND ${UPDATER_FEED_TEST_COMMAND})
endif()
set_tests_properties(velkaro_updater_feed PROPERTIES LABELS integration TIMEOUT 180)

# An update handed over to the real installer under wine: the installer is
# built here for two versions around a probe program that stands in for
# velkaro.exe (it runs the real updater and process plug-ins), since no
# WebView2 runtime exists under wine for the real program to start.
if(WIN32 AND VELKARO_WEBVIEW2_LOADER)
  find_program(MAKENSIS_EXECUTABLE makensis)
endif()
if(WIN32 AND VELKARO_WEBVIEW2_LOADER AND MAKENSIS_EXECUTABLE)
  set(handover_installers "")
  foreach(version 0.2.20 0.2.21)
    string(REPLACE "." "_" id ${version})
    string(REPLACE "." ";" parts ${version})
    list(GET parts 0 major)
    list(GET parts 1 minor)
    list(GET parts 2 patch)
    set(probe velkaro_update_probe_${id})
    add_executable(${probe} ${CMAKE_CURRENT_LIST_DIR}/installed_app_probe.cpp ${CMAKE_SOURCE_DIR}/src/velkaro.rc)
    target_link_libraries(${probe} PRIVATE velkaro_app)
    target_link_options(${probe} PRIVATE -municode)
    target_compile_definitions(${probe} PRIVATE PROBE_VERSION_MAJOR=${major} PROBE_VERSION_MINOR=${minor}
      PROBE_VERSION_PATCH=${patch} VELKARO_VERSION_MAJOR=${major} VELKARO_VERSION_MINOR=${minor}
      VELKARO_VERSION_PATCH=${patch})
    target_include_directories(${probe} PRIVATE ${CMAKE_SOURCE_DIR})
    set(installer ${CMAKE_CURRENT_BINARY_DIR}/velkaro-handover-${version}-setup.exe)
    add_custom_command(
      OUTPUT ${installer}
      COMMAND ${MAKENSIS_EXECUTABLE} -V2 -WX -DVERSION=${version} -DEXE=$<TARGET_FILE:${probe}>
              -DLOADER=${VELKARO_WEBVIEW2_LOADER} -DOUTFILE=${installer} ${CMAKE_SOURCE_DIR}/installer/velkaro.nsi
      DEPENDS ${probe} ${VELKARO_WEBVIEW2_LOADER} ${CMAKE_SOURCE_DIR}/installer/velkaro.nsi
      COMMENT "Packaging the hand-over test's installer ${version}"
      VERBATIM)
    list(APPEND handover_installers ${installer})
  endforeach()
  add_custom_target(velkaro_handover_installers ALL DEPENDS ${handover_installers})
  add_executable(velkaro_update_handover_tests ${CMAKE_CURRENT_LIST_DIR}/update_handover_test.cpp)
  target_link_libraries(velkaro_update_handover_tests PRIVATE velkaro_app GTest::gtest_main version)
  add_dependencies(velkaro_update_handover_tests velkaro_handover_installers)
  add_test(NAME velkaro_update_handover
    COMMAND ${CMAKE_COMMAND} -E env VELKARO_TEST_NEW_INSTALLER=${CMAKE_CURRENT_BINARY_DIR}/velkaro-handover-0.2.21-setup.exe
            ${NODE_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/with-devservice.mjs
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velkaro_update_handover_tests>)
  set_tests_properties(velkaro_update_handover PROPERTIES LABELS integration TIMEOUT 300 RUN_SERIAL TRUE)
endif()
