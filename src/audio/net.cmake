# The network half of the audio subsystem: stream URL, TLS, our WebSocket
# client, the audio socket with its link health, and reconnection.

# Trusted roots, compiled in from Debian's CA bundle (ca-certificates).
set(VELKARO_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of the public roots to compile in")
set(VELKARO_ROOT_CERTS_CPP ${CMAKE_BINARY_DIR}/generated/root_certs_data.cpp)
add_custom_command(
  OUTPUT ${VELKARO_ROOT_CERTS_CPP}
  COMMAND ${CMAKE_COMMAND} -DBUNDLE=${VELKARO_CA_BUNDLE} -DOUTPUT=${VELKARO_ROOT_CERTS_CPP}
          -P ${CMAKE_SOURCE_DIR}/scripts/embed-root-certs.cmake
  DEPENDS ${VELKARO_CA_BUNDLE} ${CMAKE_SOURCE_DIR}/scripts/embed-root-certs.cmake
  COMMENT "Compiling in the root certificates of ${VELKARO_CA_BUNDLE}"
  VERBATIM)

target_sources(velkaro_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_stream_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reconnect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tls_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/websocket_client.cpp
  ${VELKARO_ROOT_CERTS_CPP}
)
if(WIN32)
  target_sources(velkaro_core PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/socket_winsock.cpp)
else()
  target_sources(velkaro_core PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/socket_posix.cpp)
  # On Windows OpenSSL comes from the deps prefix (cmake/dependencies.cmake).
  find_package(OpenSSL 3 REQUIRED)
  target_link_libraries(velkaro_core PUBLIC OpenSSL::SSL OpenSSL::Crypto)
endif()
