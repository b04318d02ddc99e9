# Tests of the audio network half: framing, URL, sends and link health,
# reconnection (unit), and connections to a TLS peer on loopback (integration).
target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/net_reconnect_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_socket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_websocket_test.cpp
)

# The TLS WebSocket peer on loopback (its certificate made at test time),
# built once for every test program that talks to it.
add_library(velkaro_audio_test_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/net_test_peer.cpp)
target_link_libraries(velkaro_audio_test_peer PUBLIC velkaro_test_support GTest::gtest)

# velkaro_audio_live_tests(NAME SOURCE...): a test program against the peer.
function(velkaro_audio_live_tests name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE velkaro_audio_test_peer GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS integration TIMEOUT 120)
endfunction()

velkaro_audio_live_tests(velkaro_audio_net_integration_tests ${CMAKE_CURRENT_LIST_DIR}/net_integration_test.cpp)

# Audio given up with a stalled TLS connection, in a network namespace of its
# own with small TCP buffers (unshare and sysctl, as root).
if(NOT WIN32)
  add_executable(velkaro_audio_unsent_tests ${CMAKE_CURRENT_LIST_DIR}/net_unsent_audio_test.cpp)
  target_link_libraries(velkaro_audio_unsent_tests PRIVATE velkaro_audio_test_peer GTest::gtest_main)
  add_test(NAME TlsUnsentAudio.WhatThePeerReceivedAndWhatComesBackShareNoMessageAndMissNone
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/in_small_buffers_namespace.sh $<TARGET_FILE:velkaro_audio_unsent_tests>)
  set_tests_properties(TlsUnsentAudio.WhatThePeerReceivedAndWhatComesBackShareNoMessageAndMissNone
                       PROPERTIES LABELS integration TIMEOUT 120)
endif()
