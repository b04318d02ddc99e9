# Desktop integration: window protection, snip mode and screen capture,
# permissions, URL scheme, files, shell hooks, and the shell plug-ins for
# deep links, single instance and global shortcuts.
set(DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PLUGINS_DIR ${CMAKE_SOURCE_DIR}/src/shell/plugins)

target_sources(velkaro_core PRIVATE
  ${DESKTOP_DIR}/audio_permissions.cpp
  ${DESKTOP_DIR}/config_file.cpp
  ${DESKTOP_DIR}/consent_store.cpp
  ${DESKTOP_DIR}/desktop_commands.cpp
  ${DESKTOP_DIR}/png_writer.cpp
  ${DESKTOP_DIR}/report_file.cpp
  ${DESKTOP_DIR}/screen_capture.cpp
  ${DESKTOP_DIR}/shell_hooks.cpp
  ${DESKTOP_DIR}/snip_mode.cpp
  ${DESKTOP_DIR}/url_scheme.cpp
  ${DESKTOP_DIR}/window_protection.cpp
  ${PLUGINS_DIR}/deep_link.cpp
  ${PLUGINS_DIR}/global_shortcut.cpp
  ${PLUGINS_DIR}/single_instance.cpp
)

if(WIN32)
  target_sources(velkaro_core PRIVATE
    ${DESKTOP_DIR}/consent_store_win32.cpp
    ${DESKTOP_DIR}/display_affinity_win32.cpp
    ${DESKTOP_DIR}/file_system_win32.cpp
    ${DESKTOP_DIR}/settings_page_cmd_start.cpp
    ${DESKTOP_DIR}/url_scheme_reg.cpp
    ${PLUGINS_DIR}/single_instance_win32.cpp
  )
  set(DESKTOP_UI_SOURCES
    ${DESKTOP_DIR}/screen_grab_gdi.cpp
    ${PLUGINS_DIR}/global_shortcut_win32.cpp
  )
  target_link_libraries(velkaro_core PUBLIC deflate)
else()
  pkg_check_modules(DESKTOP_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr)
  pkg_check_modules(DESKTOP_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  target_sources(velkaro_core PRIVATE
    ${DESKTOP_DIR}/consent_store_none.cpp
    ${DESKTOP_DIR}/display_affinity_keep_above.cpp
    ${DESKTOP_DIR}/file_system_posix.cpp
    ${DESKTOP_DIR}/settings_page_sound_app.cpp
    ${DESKTOP_DIR}/url_scheme_xdg_mime.cpp
    ${PLUGINS_DIR}/single_instance_unix_socket.cpp
  )
  set(DESKTOP_UI_SOURCES
    ${DESKTOP_DIR}/screen_grab_x11.cpp
    ${PLUGINS_DIR}/global_shortcut_x11.cpp
  )
  set(DESKTOP_UI_LIBRARIES PkgConfig::DESKTOP_X11)
  target_link_libraries(velkaro_core PUBLIC PkgConfig::DESKTOP_DEFLATE)
endif()

# velkaro_ui is defined after this file is read; its part waits until then.
function(velkaro_add_desktop_ui_sources)
  target_sources(velkaro_ui PRIVATE ${DESKTOP_UI_SOURCES})
  target_link_libraries(velkaro_ui PUBLIC ${DESKTOP_UI_LIBRARIES})
  # The capture benchmark (run by bench/run-capture-bench.sh, not by the tests).
  if(NOT WIN32)
    pkg_check_modules(BENCH_PNG IMPORTED_TARGET libpng)
    if(BENCH_PNG_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/bench/screen_capture_bench.cpp)
      add_executable(velkaro_capture_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/screen_capture_bench.cpp)
      target_link_libraries(velkaro_capture_bench PRIVATE velkaro_ui PkgConfig::BENCH_PNG)
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL velkaro_add_desktop_ui_sources)

set(VELKARO_HAS_DESKTOP_COMMANDS ON)
