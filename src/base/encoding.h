// Text encodings shared by the shell and the subsystems.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// Base64 with the standard alphabet, "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Stops at the first "="; fails on any character outside the alphabet.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// HTTP header text: ASCII letters lower-cased, and spaces and tabs trimmed
// from both ends.
std::string ascii_lower(std::string_view text);
std::string_view trim_blanks(std::string_view text);

// A URL or argument as log lines show it: up to, not including, its first
// "?" or "#", where tokens and codes travel.
std::string_view without_query(std::string_view text);

}  // namespace base
