# Operating-system plumbing that is no feature: processes, threads, sockets,
# files, message windows and the sound server's connection.
add_library(velkaro_platform STATIC)
velkaro_layer(velkaro_platform base platform)
velkaro_precompile_headers(velkaro_platform CODE)
target_link_libraries(velkaro_platform PUBLIC velkaro_base)

if(WIN32)
  target_sources(velkaro_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/child_process_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/access_list_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_system_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_window_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_winsock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_win32.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf16.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_error.cpp
  )
else()
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  pkg_check_modules(PLATFORM_X11 REQUIRED IMPORTED_TARGET x11)
  target_sources(velkaro_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/child_process_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_system_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pulse_loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/socket_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_pthread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11_error_trap.cpp
  )
  target_link_libraries(velkaro_platform PUBLIC PkgConfig::PULSE PkgConfig::PLATFORM_X11)
endif()
