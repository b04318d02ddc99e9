# Win32-only tests, part of the unit tests of the Windows build.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/child_process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf16_test.cpp
)
# The Win32 platform lives with the window toolkit code.
target_link_libraries(velkaro_unit_tests PRIVATE velkaro_ui)
# Real mouse input moves the session's one cursor: alone, not beside others.
gtest_discover_tests(velkaro_unit_tests TEST_FILTER "Win32RealInput.*" DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS unit TIMEOUT 60 RUN_SERIAL TRUE)

# The child-process tests start this; it lands next to the test executable.
add_executable(velkaro_child_probe ${CMAKE_CURRENT_LIST_DIR}/child_probe.cpp)
target_link_libraries(velkaro_child_probe PRIVATE velkaro_app)
target_link_options(velkaro_child_probe PRIVATE -municode)
add_dependencies(velkaro_unit_tests velkaro_child_probe)

# Without a web-view host the program must say so and end with 101.
if(NOT VELKARO_WEBVIEW2_SDK)
  add_test(NAME velkaro_exe_without_web_view
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:velkaro>
            -DDRIVER=$<TARGET_FILE:velkaro_window_driver> -DANSWER_BOX=ON
            -DEXPECTED_CODE=101 "-DEXPECTED_TEXT=no web view is available"
            -P ${CMAKE_CURRENT_LIST_DIR}/expect_exit.cmake)
  set_tests_properties(velkaro_exe_without_web_view PROPERTIES LABELS unit TIMEOUT 60)
else()
  # No WebView2 Runtime exists under wine: the loader beside the program is
  # found, the environment cannot be made, and start-up ends with the fixed
  # line and 101, shown in a message box too (answered by the driver). The
  # other fatal starts are in the start-up rows further down.
  set(fixed_line "error while running vshell application: ")
  add_test(NAME velkaro_exe_without_webview2_runtime
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:velkaro>
            -DDRIVER=$<TARGET_FILE:velkaro_window_driver> -DANSWER_BOX=ON
            -DEXPECTED_CODE=101 "-DEXPECTED_TEXT=${fixed_line}|Microsoft Edge WebView2 Runtime|install"
            -P ${CMAKE_CURRENT_LIST_DIR}/expect_exit.cmake)
  set_tests_properties(velkaro_exe_without_webview2_runtime
    PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK velkaro_instance)
  find_program(MINGW_OBJDUMP ${MINGW_TRIPLET}-objdump REQUIRED)
  add_test(NAME velkaro_exe_loads_webview2_loader_at_run_time
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${MINGW_OBJDUMP} -DPROGRAM=$<TARGET_FILE:velkaro> -DDLL=WebView2Loader.dll
            -P ${CMAKE_CURRENT_LIST_DIR}/expect_no_import.cmake)
  set_tests_properties(velkaro_exe_loads_webview2_loader_at_run_time PROPERTIES LABELS unit TIMEOUT 60)
endif()

# What the release build (windows-release preset, built first by
# scripts/windows-tests.sh) makes: settings that ignore the development
# variables, and the installer, installed under wine into a fresh prefix.
if(VELKARO_RELEASE_BUILD)
  add_test(NAME release_build_ignores_development_variables
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${VELKARO_RELEASE_BUILD}/velkaro_release_settings_check.exe)
  set_tests_properties(release_build_ignores_development_variables PROPERTIES LABELS unit TIMEOUT 60
    ENVIRONMENT "VELKARO_API_HOST=elsewhere.invalid:9;VELKARO_EXTRA_CA_FILE=C:/elsewhere/extra-ca.pem")
  if(VELKARO_WEBVIEW2_SDK)
    # The installed app runs on the stand-in runtime below while the
    # installer meets it; the holder stands in for one that does not quit.
    add_executable(velkaro_instance_holder ${CMAKE_CURRENT_LIST_DIR}/instance_holder.cpp)
    target_link_options(velkaro_instance_holder PRIVATE -municode)
    target_link_libraries(velkaro_instance_holder PRIVATE velkaro_deps velkaro_warnings)
    add_test(NAME installer_installs_updates_and_uninstalls
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/installer_test.sh
              ${VELKARO_RELEASE_BUILD}/velkaro-${PROJECT_VERSION}-windows-x64.exe ${CMAKE_CURRENT_BINARY_DIR}/installer-prefix
              $<TARGET_FILE:velkaro_webview2_stand_in> $<TARGET_FILE:velkaro_instance_holder>
              $<TARGET_FILE:velkaro_window_driver>)
    # The longest test by far (about half the run on two cores): started
    # first, it runs beside the others instead of after them.
    set_tests_properties(installer_installs_updates_and_uninstalls PROPERTIES LABELS integration TIMEOUT 600 COST 60)
  endif()
endif()

# Registry, reg.exe, GDI, window protection and DPAPI on the real system.
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/consent_store_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_affinity_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_grab_gdi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/secure_store_dpapi_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_page_cmd_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_win32_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_scheme_reg_test.cpp
)

# The test stage of CI asks for the host tests: there a build without the SDK
# would pass without them, so it is an error instead.
option(VELKARO_REQUIRE_WEBVIEW2_HOST_TESTS "Fail when the WebView2 host tests cannot be built" OFF)
if(VELKARO_REQUIRE_WEBVIEW2_HOST_TESTS AND NOT VELKARO_WEBVIEW2_SDK)
  message(FATAL_ERROR "No WebView2 SDK (VELKARO_WEBVIEW2_SDK): the WebView2 host tests cannot be built; "
                      "scripts/windows-deps.sh restores it")
endif()

# The WebView2 host driven through a stand-in runtime of our own (a
# WebView2Loader.dll made from the SDK's interfaces, tests only: never
# installed, never beside a shipped build). Both land in a folder of their
# own, since the other tests expect no loader beside them.
if(VELKARO_WEBVIEW2_SDK)
  set(stand_in_src ${CMAKE_CURRENT_LIST_DIR}/webview2_stand_in)
  set(stand_in_out ${CMAKE_CURRENT_BINARY_DIR}/webview2-host)
  set(stand_in_stubs ${CMAKE_CURRENT_BINARY_DIR}/webview2_stand_in/webview2_stubs.h)
  set(stand_in_interfaces
    ICoreWebView2Environment10 ICoreWebView2ControllerOptions3 ICoreWebView2BrowserProcessExitedEventArgs
    ICoreWebView2Controller2 ICoreWebView2_4 ICoreWebView2Settings5
    ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
    ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2NavigationStartingEventArgs
    ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2DownloadStartingEventArgs ICoreWebView2DownloadOperation
    ICoreWebView2ScriptDialogOpeningEventArgs ICoreWebView2ProcessFailedEventArgs)
  add_custom_command(
    OUTPUT ${stand_in_stubs}
    COMMAND ${NODE_EXECUTABLE} ${stand_in_src}/make-stubs.mjs ${VELKARO_WEBVIEW2_SDK}/include/WebView2.h
            ${stand_in_stubs} ${stand_in_interfaces}
    DEPENDS ${stand_in_src}/make-stubs.mjs ${VELKARO_WEBVIEW2_SDK}/include/WebView2.h
    VERBATIM)
  add_library(velkaro_webview2_stand_in SHARED ${stand_in_src}/stand_in.cpp ${stand_in_src}/WebView2Loader.def
              ${stand_in_stubs})
  set_target_properties(velkaro_webview2_stand_in PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
                        RUNTIME_OUTPUT_DIRECTORY ${stand_in_out})
  target_include_directories(velkaro_webview2_stand_in PRIVATE ${CMAKE_SOURCE_DIR}/src ${stand_in_src}
                             ${CMAKE_CURRENT_BINARY_DIR}/webview2_stand_in ${CMAKE_SOURCE_DIR}/src/shell/webview2_compat)
  target_include_directories(velkaro_webview2_stand_in SYSTEM PRIVATE ${VELKARO_WEBVIEW2_SDK}/include)
  target_link_libraries(velkaro_webview2_stand_in PRIVATE velkaro_deps velkaro_warnings)

  add_executable(velkaro_webview2_host_tests ${CMAKE_CURRENT_LIST_DIR}/webview2_host_test.cpp)
  set_target_properties(velkaro_webview2_host_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${stand_in_out})
  target_include_directories(velkaro_webview2_host_tests PRIVATE ${stand_in_src} ${CMAKE_CURRENT_SOURCE_DIR}/unit
                             ${CMAKE_SOURCE_DIR}/src/shell/webview2_compat)
  target_include_directories(velkaro_webview2_host_tests SYSTEM PRIVATE ${VELKARO_WEBVIEW2_SDK}/include)
  target_link_libraries(velkaro_webview2_host_tests PRIVATE velkaro_ui velkaro_test_support velkaro_webview2_stand_in GTest::gtest_main)
  gtest_discover_tests(velkaro_webview2_host_tests TEST_FILTER "-*.Activating*" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60)
  # The desktop has one active window for all processes: a window another
  # test opens meanwhile would take the activation these tests look at.
  gtest_discover_tests(velkaro_webview2_host_tests TEST_FILTER "*.Activating*" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 60 RUN_SERIAL TRUE)
  # The program's own folder holds the SDK's loader, never the stand-in.
  add_test(NAME velkaro_exe_has_the_real_webview2_loader
    COMMAND ${CMAKE_COMMAND} -E compare_files $<TARGET_FILE_DIR:velkaro>/WebView2Loader.dll ${VELKARO_WEBVIEW2_LOADER})
  set_tests_properties(velkaro_exe_has_the_real_webview2_loader PROPERTIES LABELS unit TIMEOUT 60)
endif()

# Fatal starts, each through the start probe (velkaro.exe with its message
# box replaced by a line on standard output): the user is shown the logged
# line word for word, and the exit code is 101. They share the app's
# single-instance mutex, so they run one at a time.
add_executable(velkaro_window_driver ${CMAKE_CURRENT_LIST_DIR}/window_driver.cpp)
target_link_libraries(velkaro_window_driver PRIVATE velkaro_app)
target_link_options(velkaro_window_driver PRIVATE -municode)
# The app's own single instance, held in a process of its own.
add_executable(velkaro_instance_probe ${CMAKE_CURRENT_LIST_DIR}/instance_probe.cpp)
target_link_libraries(velkaro_instance_probe PRIVATE velkaro_app)
target_link_options(velkaro_instance_probe PRIVATE -municode)
add_dependencies(velkaro_unit_tests velkaro_instance_probe)
if(VELKARO_WEBVIEW2_SDK)
  # The set-up hook's scheme registration against the first page.
  target_sources(velkaro_webview2_host_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/scheme_registration_test.cpp)
  add_executable(velkaro_start_probe ${CMAKE_CURRENT_LIST_DIR}/start_probe.cpp ${EMBEDDED_ASSETS_CPP})
  target_link_libraries(velkaro_start_probe PRIVATE velkaro_ui)
  target_link_options(velkaro_start_probe PRIVATE -municode)
  set_target_properties(velkaro_start_probe PROPERTIES WIN32_EXECUTABLE ON)
  # Beside velkaro.exe and the loader it finds there.
  set_target_properties(velkaro_start_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  function(velkaro_start_row name texts)
    add_test(NAME velkaro_start_${name}
      COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:velkaro_start_probe>
              -DDRIVER=$<TARGET_FILE:velkaro_window_driver> -DNOTICE=ON ${ARGN}
              -DEXPECTED_CODE=101 "-DEXPECTED_TEXT=${fixed_line}|${texts}" -P ${CMAKE_CURRENT_LIST_DIR}/expect_exit.cmake)
    set_tests_properties(velkaro_start_${name} PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK velkaro_instance)
  endfunction()
  velkaro_start_row(without_webview2_runtime "Microsoft Edge WebView2 Runtime|install")
  velkaro_start_row(without_webview2_loader "WebView2Loader.dll is missing"
                    -DRUN_FROM=${CMAKE_CURRENT_BINARY_DIR}/start-without-loader)
  # Held in a process of its own (the driver), with no window to answer.
  velkaro_start_row(beside_an_instance_that_does_not_answer "the running instance does not answer"
                    "-DHOLD_MUTEX=Local\\com.velkaro.app-single-instance")
endif()
