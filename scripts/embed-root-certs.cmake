# Turns a PEM bundle of root certificates into a C++ source with one string
# per certificate, so that TLS trusts a fixed set of public roots.
# Usage: cmake -DBUNDLE=<pem file> -DOUTPUT=<cpp file> -P embed-root-certs.cmake
if(NOT EXISTS "${BUNDLE}")
  message(FATAL_ERROR "Root certificate bundle not found: ${BUNDLE}")
endif()
file(READ "${BUNDLE}" content)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${content}")
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "No certificates in ${BUNDLE}")
endif()

set(body "// Generated at build time from the system's CA bundle; do not edit.\n")
string(APPEND body "#include \"net/root_certs.h\"\n\nnamespace net {\n\nnamespace {\n\n")
string(APPEND body "const char* const ROOTS[] = {\n")
foreach(cert IN LISTS certs)
  string(APPEND body "R\"PEM(${cert})PEM\",\n")
endforeach()
string(APPEND body "};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const char* const> compiled_root_certificates() { return ROOTS; }\n\n}  // namespace net\n")

# Rewrite only on change, so that the bundle's timestamp alone rebuilds nothing.
file(WRITE "${OUTPUT}.tmp" "${body}")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
file(REMOVE "${OUTPUT}.tmp")
