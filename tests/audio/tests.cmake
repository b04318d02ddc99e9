# Audio tests. The network half's tests live in net_tests.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/net_tests.cmake OPTIONAL)

target_sources(velkaro_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/downmix_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_results_test.cpp
)
