# The TLS stream under the audio WebSocket and the updater's HTTPS reader.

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

add_library(velkaro_net STATIC ${CMAKE_CURRENT_LIST_DIR}/tls_stream.cpp ${VELKARO_ROOT_CERTS_CPP})
velkaro_layer(velkaro_net base platform net)
velkaro_precompile_headers(velkaro_net CODE)
target_link_libraries(velkaro_net PUBLIC velkaro_platform)
if(NOT WIN32)
  # On Windows OpenSSL comes from the deps prefix (cmake/dependencies.cmake).
  find_package(OpenSSL 3 REQUIRED)
  target_link_libraries(velkaro_net PUBLIC OpenSSL::SSL OpenSSL::Crypto)
endif()
