# The standard and third-party headers that nearly every file includes,
# parsed once for a group of targets instead of once per file: the JSON
# header alone costs seconds a file. Only headers from outside the tree, so
# each layer's include root still decides which of our headers it sees.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them, which also shows
# a file that leans on them for an include of its own.
set(VELKARO_PCH_CODE
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(VELKARO_PCH_TESTS ${VELKARO_PCH_CODE} <gtest/gtest.h>)

# velkaro_precompile_headers(TARGET GROUP): GROUP is CODE or TESTS. The
# group's first target builds the header and the others reuse it, so the
# targets of a group must be compiled with the same flags (-Winvalid-pch
# under -Werror fails the build where they are not).
function(velkaro_precompile_headers target group)
  get_property(owner GLOBAL PROPERTY VELKARO_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${VELKARO_PCH_${group}})
    set_property(GLOBAL PROPERTY VELKARO_PCH_OWNER_${group} ${target})
  endif()
endfunction()
