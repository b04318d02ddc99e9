# Audio capture and streaming. The network half (socket, TLS, WebSocket,
# reconnection) lives in net.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/net.cmake OPTIONAL)

target_sources(velkaro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downmix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/microphone_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_sample_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_audio_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velk_interview_session.cpp
)

if(WIN32)
  target_sources(velkaro_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/capture_device_wasapi.cpp)
else()
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
  target_sources(velkaro_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/capture_device_pulse.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/pulse_connection.cpp
  )
  target_link_libraries(velkaro_core PUBLIC PkgConfig::PULSE)
endif()

# The seven audio command bodies are defined here.
set(VELKARO_HAS_AUDIO_COMMANDS ON)

# The audio benchmark (bench/run-audio-bench.sh builds and runs it).
add_executable(velkaro_audio_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/audio_bench.cpp)
target_link_libraries(velkaro_audio_bench PRIVATE velkaro_core)

# The end-to-end latency benchmark (bench/run-audio-latency-bench.sh builds and runs it).
add_executable(velkaro_audio_latency_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/audio_latency_bench.cpp)
target_link_libraries(velkaro_audio_latency_bench PRIVATE velkaro_core)
