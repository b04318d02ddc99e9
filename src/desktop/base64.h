// Base64 with the standard alphabet, "=" padding and no line breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace desktop {

std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace desktop
