# Audio capture and streaming. The network half (socket, TLS, WebSocket,
# reconnection) lives in net.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/net.cmake OPTIONAL)

target_sources(velkaro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downmix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_sample_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_results.cpp
)

if(NOT WIN32)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  target_sources(velkaro_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/capture_device_pulse.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/pulse_connection.cpp
  )
  target_link_libraries(velkaro_core PUBLIC PkgConfig::PULSE)
endif()
