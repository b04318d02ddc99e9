# Tests of the audio network half: framing, URL, sends and link health,
# reconnection (unit), and connections to a TLS peer on loopback (integration).
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/net_memory_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_reconnect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_socket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_websocket_test.cpp
)

# Against a TLS WebSocket peer on loopback with a certificate made at test time.
add_executable(velkaro_audio_net_integration_tests
  ${CMAKE_CURRENT_LIST_DIR}/net_integration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_memory_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_test_peer.cpp
)
target_link_libraries(velkaro_audio_net_integration_tests PRIVATE velkaro_core GTest::gtest_main)
gtest_discover_tests(velkaro_audio_net_integration_tests DISCOVERY_MODE PRE_TEST
                     PROPERTIES LABELS integration TIMEOUT 120)
