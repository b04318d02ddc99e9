#include "desktop/base64.h"

namespace desktop {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    const std::size_t whole = bytes.size() / 3 * 3;
    char* o = out.data();
    for (std::size_t i = 0; i < whole; i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        o[0] = ALPHABET[n >> 18];
        o[1] = ALPHABET[(n >> 12) & 63];
        o[2] = ALPHABET[(n >> 6) & 63];
        o[3] = ALPHABET[n & 63];
        o += 4;
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[whole]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[whole + 1]} << 8;
        o[0] = ALPHABET[n >> 18];
        o[1] = ALPHABET[(n >> 12) & 63];
        if (rest == 2) o[2] = ALPHABET[(n >> 6) & 63];
    }
    return out;
}

}  // namespace desktop
