# Desktop integration: window protection, snip mode and screen capture,
# permissions, URL scheme, configuration and report files, shell hooks.
# It takes the shell's window handles and may use audio; it never sees the
# app layer.
set(DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(velkaro_desktop STATIC
  ${DESKTOP_DIR}/audio_permissions.cpp
  ${DESKTOP_DIR}/config_file.cpp
  ${DESKTOP_DIR}/consent_store.cpp
  ${DESKTOP_DIR}/png_writer.cpp
  ${DESKTOP_DIR}/report_file.cpp
  ${DESKTOP_DIR}/screen_capture.cpp
  ${DESKTOP_DIR}/shell_hooks.cpp
  ${DESKTOP_DIR}/snip_mode.cpp
  ${DESKTOP_DIR}/url_scheme.cpp
  ${DESKTOP_DIR}/window_protection.cpp
)
velkaro_layer(velkaro_desktop base platform net audio shell desktop)
velkaro_precompile_headers(velkaro_desktop CODE)
target_link_libraries(velkaro_desktop PUBLIC velkaro_audio velkaro_shell)

if(WIN32)
  target_sources(velkaro_desktop PRIVATE
    ${DESKTOP_DIR}/consent_store_win32.cpp
    ${DESKTOP_DIR}/display_affinity_win32.cpp
    ${DESKTOP_DIR}/screen_grab_gdi.cpp
    ${DESKTOP_DIR}/settings_page_cmd_start.cpp
    ${DESKTOP_DIR}/url_scheme_reg.cpp
  )
  target_link_libraries(velkaro_desktop PUBLIC deflate)
else()
  pkg_check_modules(DESKTOP_X11 REQUIRED IMPORTED_TARGET x11 xext xrandr)
  pkg_check_modules(DESKTOP_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  target_sources(velkaro_desktop PRIVATE
    ${DESKTOP_DIR}/consent_store_none.cpp
    ${DESKTOP_DIR}/display_affinity_keep_above.cpp
    ${DESKTOP_DIR}/screen_grab_x11.cpp
    ${DESKTOP_DIR}/settings_page_sound_app.cpp
    ${DESKTOP_DIR}/url_scheme_xdg_mime.cpp
  )
  target_link_libraries(velkaro_desktop PUBLIC PkgConfig::DESKTOP_X11 PkgConfig::DESKTOP_DEFLATE)
  # The capture benchmark (run by bench/run-capture-bench.sh, not by the tests).
  pkg_check_modules(BENCH_PNG IMPORTED_TARGET libpng)
  if(BENCH_PNG_FOUND)
    add_executable(velkaro_capture_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/screen_capture_bench.cpp)
    target_link_libraries(velkaro_capture_bench PRIVATE velkaro_app PkgConfig::BENCH_PNG)
  endif()
endif()
