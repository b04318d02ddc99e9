# The network half of the audio subsystem: stream URL, TLS, our WebSocket
# client, the audio socket with its link health, and reconnection.
target_sources(velkaro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_stream_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
)
