# Our web-view application shell: the application and its windows, the
# bridge, embedded files, grants, downloads and the plug-ins. It sees the
# layers under it, never desktop code or the app layer.
set(SHELL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PLUGINS_DIR ${SHELL_DIR}/plugins)

add_library(velkaro_shell STATIC
  ${SHELL_DIR}/app.cpp
  ${SHELL_DIR}/bridge.cpp
  ${SHELL_DIR}/command_args.cpp
  ${SHELL_DIR}/context.cpp
  ${SHELL_DIR}/core_commands.cpp
  ${SHELL_DIR}/downloads.cpp
  ${SHELL_DIR}/embedded_files.cpp
  ${SHELL_DIR}/fatal.cpp
  ${SHELL_DIR}/grants.cpp
  ${SHELL_DIR}/page_host.cpp
  ${SHELL_DIR}/process_args.cpp
  ${PLUGINS_DIR}/deep_link.cpp
  ${PLUGINS_DIR}/global_shortcut.cpp
  ${PLUGINS_DIR}/opener.cpp
  ${PLUGINS_DIR}/process.cpp
  ${PLUGINS_DIR}/secure_store.cpp
  ${PLUGINS_DIR}/single_instance.cpp
  ${PLUGINS_DIR}/updater.cpp
  ${PLUGINS_DIR}/updater_https.cpp
  ${PLUGINS_DIR}/updater_manifest.cpp
  ${PLUGINS_DIR}/updater_signature.cpp
)
velkaro_layer(velkaro_shell base platform net shell)
velkaro_precompile_headers(velkaro_shell CODE)
target_link_libraries(velkaro_shell PUBLIC velkaro_net)

# The window toolkit and web view, apart so that programs without windows
# (most tests) link no toolkit.
add_library(velkaro_shell_ui STATIC ${SHELL_DIR}/builder_run.cpp)
velkaro_layer(velkaro_shell_ui base platform net shell)
velkaro_precompile_headers(velkaro_shell_ui CODE)
target_link_libraries(velkaro_shell_ui PUBLIC velkaro_shell velkaro_ui_deps)

if(WIN32)
  target_sources(velkaro_shell PRIVATE
    ${SHELL_DIR}/fatal_message_box_win32.cpp
    ${PLUGINS_DIR}/opener_shellexecute.cpp
    ${PLUGINS_DIR}/secure_store_dpapi.cpp
    ${PLUGINS_DIR}/single_instance_win32.cpp
    ${PLUGINS_DIR}/updater_install_nsis.cpp
  )
  # GetFileVersionInfoW: the downloaded installer's version.
  target_link_libraries(velkaro_shell PRIVATE version)
  target_sources(velkaro_shell_ui PRIVATE ${SHELL_DIR}/platform_win32.cpp ${PLUGINS_DIR}/global_shortcut_win32.cpp)
  # The SDK folder scripts/windows-deps.sh fills from the WebView2 package
  # (include/ and bin/WebView2Loader.dll); a machine without it builds no host.
  set(VELKARO_WEBVIEW2_SDK "" CACHE PATH "WebView2 SDK folder made by scripts/windows-deps.sh")
  if(VELKARO_WEBVIEW2_SDK AND NOT EXISTS "${VELKARO_WEBVIEW2_SDK}/include/WebView2.h")
    message(STATUS "No WebView2 SDK in ${VELKARO_WEBVIEW2_SDK}: building without the web-view host")
    set(VELKARO_WEBVIEW2_SDK "")
  endif()
  if(VELKARO_WEBVIEW2_SDK)
    target_sources(velkaro_shell_ui PRIVATE ${SHELL_DIR}/webview_host_webview2.cpp)
    # The SDK's header names "EventToken.h"; our compat folder maps it to mingw's.
    set_property(SOURCE ${SHELL_DIR}/webview_host_webview2.cpp APPEND PROPERTY INCLUDE_DIRECTORIES
      ${SHELL_DIR}/webview2_compat)
    target_include_directories(velkaro_shell_ui SYSTEM PRIVATE ${VELKARO_WEBVIEW2_SDK}/include)
    # The runtime version the SDK targets, which the environment options report.
    file(STRINGS "${VELKARO_WEBVIEW2_SDK}/include/WebView2EnvironmentOptions.h" webview2_target
      REGEX "^#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
    string(REGEX MATCH "[0-9][0-9.]*" webview2_target "${webview2_target}")
    if(NOT webview2_target)
      message(FATAL_ERROR "No target runtime version in ${VELKARO_WEBVIEW2_SDK}/include/WebView2EnvironmentOptions.h")
    endif()
    set_property(SOURCE ${SHELL_DIR}/webview_host_webview2.cpp APPEND PROPERTY COMPILE_DEFINITIONS
      "VELKARO_WEBVIEW2_TARGET_VERSION=L\"${webview2_target}\"")
    # No import of the loader: it is loaded from beside the executable at run time.
    target_link_libraries(velkaro_shell_ui PRIVATE shlwapi uuid)
    set(VELKARO_WEBVIEW2_LOADER "${VELKARO_WEBVIEW2_SDK}/bin/WebView2Loader.dll")
  else()
    # Windows and their operations, but no web view: the app reports that
    # it cannot run, and the tests still drive the windows.
    target_sources(velkaro_shell_ui PRIVATE ${SHELL_DIR}/webview_host_none.cpp)
  endif()
else()
  target_sources(velkaro_shell PRIVATE
    ${PLUGINS_DIR}/opener_xdg.cpp
    ${PLUGINS_DIR}/secure_store_file.cpp
    ${PLUGINS_DIR}/secure_store_libsecret.cpp
    ${PLUGINS_DIR}/single_instance_unix_socket.cpp
    ${PLUGINS_DIR}/updater_install_none.cpp
  )
  target_sources(velkaro_shell_ui PRIVATE
    ${SHELL_DIR}/caret_blink_gtk.cpp
    ${SHELL_DIR}/platform_webkitgtk.cpp
    ${PLUGINS_DIR}/global_shortcut_x11.cpp
  )
endif()
