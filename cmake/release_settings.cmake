# A build with the development reads off is a release: it must not trust
# the development update key (its private half is in the repository) nor
# talk to a loopback host, which are the defaults for the local stand-in.
function(velkaro_loopback_host out value)
  # The host of "host", "host:port", "[v6]:port" or a URL.
  string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://" "" host "${value}")
  string(REGEX REPLACE "[/?#].*$" "" host "${host}")
  string(REGEX REPLACE "^.*@" "" host "${host}")
  if(host MATCHES "^\\[([^]]*)\\]")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":[0-9]*$" "" host "${host}")
  endif()
  string(TOLOWER "${host}" host)
  string(REGEX REPLACE "\\.$" "" host "${host}")
  if(host STREQUAL "localhost" OR host MATCHES "\\.localhost$" OR host MATCHES "^127\\.[0-9.]+$"
     OR host STREQUAL "::1" OR host STREQUAL "0:0:0:0:0:0:0:1" OR host STREQUAL "0.0.0.0" OR host STREQUAL "")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(velkaro_check_release_settings development_key)
  set(problems "")
  if(VELKARO_UPDATE_PUBKEY STREQUAL development_key)
    string(APPEND problems "\n  VELKARO_UPDATE_PUBKEY is the development key, whose private half is in the repository: "
      "pass the release key, -DVELKARO_UPDATE_PUBKEY=$(base64 -w0 release.pub)")
  endif()
  foreach(setting VELKARO_API_HOST VELKARO_WEB_HOST VELKARO_UPDATE_ENDPOINT)
    velkaro_loopback_host(loopback "${${setting}}")
    if(loopback)
      string(APPEND problems "\n  ${setting} is a loopback host (${${setting}}): pass the hosted service's")
    endif()
  endforeach()
  if(problems)
    message(FATAL_ERROR "A release build (VELKARO_DEV_BUILD=OFF) cannot ship with development trust:${problems}\n"
      "In a fresh build folder VELKARO_UPDATE_ENDPOINT follows VELKARO_WEB_HOST.")
  endif()
endfunction()
