# Win32-only tests, part of the unit tests of the Windows build.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/child_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf16_test.cpp
)
# The Win32 platform lives with the window toolkit code.
target_link_libraries(velkaro_unit_tests PRIVATE velkaro_ui)

# The child-process tests start this; it lands next to the test executable.
add_executable(velkaro_child_probe ${CMAKE_CURRENT_LIST_DIR}/child_probe.cpp)
target_link_libraries(velkaro_child_probe PRIVATE velkaro_core)
target_link_options(velkaro_child_probe PRIVATE -municode)
add_dependencies(velkaro_unit_tests velkaro_child_probe)

# Without a web-view host the program must say so and end with 101.
if(NOT VELKARO_WEBVIEW2_SDK)
  add_test(NAME velkaro_exe_without_web_view
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:velkaro>
            -DEXPECTED_CODE=101 "-DEXPECTED_TEXT=no web view is available"
            -P ${CMAKE_CURRENT_LIST_DIR}/expect_exit.cmake)
  set_tests_properties(velkaro_exe_without_web_view PROPERTIES LABELS unit TIMEOUT 60)
endif()

# Registry, reg.exe, GDI, window protection and DPAPI on the real system.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/consent_store_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_affinity_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_grab_gdi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_store_dpapi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_scheme_reg_test.cpp
)
