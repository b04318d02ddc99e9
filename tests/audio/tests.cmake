# Audio tests. The network half's tests live in net_tests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/net_tests.cmake)

target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/downmix_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_results_test.cpp
)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/system_audio_session_test.cpp)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/microphone_session_test.cpp)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/velk_interview_session_test.cpp)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/slow_link_session_test.cpp)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session_commands_test.cpp)
target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session_stop_during_connect_test.cpp)

# Live checks: a private PulseAudio daemon with a null sink, and a TLS
# WebSocket peer on loopback.
if(NOT WIN32)
  velkaro_audio_live_tests(velkaro_audio_integration_tests ${CMAKE_CURRENT_LIST_DIR}/capture_live_test.cpp)
endif()

# The WASAPI stream over a scripted audio client whose device fails.
if(WIN32)
  target_sources(velkaro_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/wasapi_stream_test.cpp)
endif()

# WASAPI capture under wine, against the PulseAudio server the Windows test
# script starts.
if(WIN32)
  add_executable(velkaro_wasapi_live_tests ${CMAKE_CURRENT_LIST_DIR}/wasapi_live_test.cpp)
  target_link_libraries(velkaro_wasapi_live_tests PRIVATE velkaro_app GTest::gtest_main)
  gtest_discover_tests(velkaro_wasapi_live_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS integration TIMEOUT 120)
endif()

# Whole sessions with a scripted device over real TLS connections on loopback.
if(NOT WIN32)
  velkaro_audio_live_tests(velkaro_audio_session_live_tests ${CMAKE_CURRENT_LIST_DIR}/session_live_test.cpp)
endif()

# velkaro_audio_namespace_tests(TARGET SOURCE SUITE NAME...): one test
# program against the peer whose tests SUITE.NAME each run in a network
# namespace of their own, whose loopback drops all TCP to 127.0.0.2 and whose
# nftables rules the test may change (unshare and nftables, as root).
function(velkaro_audio_namespace_tests target source suite)
  if(WIN32)
    return()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE velkaro_audio_test_peer GTest::gtest_main)
  foreach(name ${ARGN})
    add_test(NAME ${suite}.${name}
             COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/in_drop_namespace.sh $<TARGET_FILE:${target}>
                     --gtest_filter=${suite}.${name})
    # Each waits out seconds of silence or dropped packets: started first,
    # it runs beside the short tests instead of after them.
    set_tests_properties(${suite}.${name} PROPERTIES LABELS integration TIMEOUT 120 COST 30)
  endforeach()
endfunction()

# Connecting through a resolved address that drops its packets.
velkaro_audio_namespace_tests(velkaro_audio_address_tests ${CMAKE_CURRENT_LIST_DIR}/address_fallback_test.cpp
  AudioConnectAddresses
  AnAddressThatDropsItsPacketsLeavesTheNextOneItsOwnTime
  AStopDuringAnAttemptOnSilentAddressesEndsTheSessionInTime)

# A peer that vanishes without a FIN during silence is found by TCP
# keep-alive.
velkaro_audio_namespace_tests(velkaro_audio_keep_alive_tests ${CMAKE_CURRENT_LIST_DIR}/keep_alive_test.cpp
  AudioKeepAlive APeerThatVanishesDuringSilenceIsReplacedBeforeTheSilenceEnds)
