// The public root certificates compiled into the program (PEM, one per
// entry), generated at build time from the system's CA bundle.
#pragma once

#include <span>

namespace net {

std::span<const char* const> compiled_root_certificates();

}  // namespace net
