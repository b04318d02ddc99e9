// Diagnostic lines on standard error, one whole line per call.
#pragma once

#include <cstdio>
#include <string_view>

namespace desktop {

inline void log_line(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace desktop
