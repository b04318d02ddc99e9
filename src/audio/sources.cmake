# Audio capture and streaming: capture devices, down-mixing, the WebSocket
# client, the audio socket and reconnection, and the sessions. The sessions
# reach the windows only through the emit handle of audio_events.h.
add_library(velkaro_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/audio_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_stream_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture_streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downmix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/microphone_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reconnect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_sample_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streaming_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_audio_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/velk_interview_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_client.cpp
)
velkaro_layer(velkaro_audio base platform net audio)
velkaro_precompile_headers(velkaro_audio CODE)
target_link_libraries(velkaro_audio PUBLIC velkaro_net)

if(WIN32)
  target_sources(velkaro_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/capture_device_wasapi.cpp)
else()
  target_sources(velkaro_audio PRIVATE ${CMAKE_CURRENT_LIST_DIR}/capture_device_pulse.cpp)
endif()

# The audio benchmark (bench/run-audio-bench.sh builds and runs it).
add_executable(velkaro_audio_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/audio_bench.cpp)
target_link_libraries(velkaro_audio_bench PRIVATE velkaro_app)

# The end-to-end latency benchmark (bench/run-audio-latency-bench.sh builds and runs it).
add_executable(velkaro_audio_latency_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/audio_latency_bench.cpp)
target_link_libraries(velkaro_audio_latency_bench PRIVATE velkaro_app)
