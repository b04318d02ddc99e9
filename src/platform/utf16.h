// UTF-8 <-> UTF-16 for the Win32 "W" functions. Any thread.
//
// Malformed input (invalid UTF-8, a lone surrogate) never fails: each bad
// sequence becomes U+FFFD, as the system's own conversion does.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::wstring_view text);

}  // namespace platform
