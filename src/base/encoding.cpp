/*
 * Converts bytes to and from base64, checks strict UTF-8, and lower-cases and trims HTTP header
 * text. The functions keep no mutable state; the only shared data are read-only tables.
 */
#include "base/encoding.h"

#include <array>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The output length is fixed up front with every char preset to '=', so padding needs no extra
    // step: 5 bytes give (5+2)/3*4 = 8 chars.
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
    // One or two leftover bytes are zero-extended into n. With 5 bytes, rest is 2, three chars are
    // written and the fourth keeps its '='; with rest 1, two '=' remain.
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

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Built at compile time, the table maps each byte to its 6-bit value, or to -1 for anything
    // outside the alphabet, whitespace included.
    static constexpr auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        return t;
    }();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    unsigned buffer = 0;
    // Each character adds 6 bits; whenever 8 or more are held, the top 8 become a byte, so 4
    // characters yield 3 bytes. Bits under 8 left at the end are dropped, and bits shifted out of
    // buffer are never read again.
    int bits = 0;
    for (char c : text) {
        // Anything after the first '=' is ignored, valid or not.
        if (c == '=') break;
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return fail("invalid base64 text");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const std::uint8_t lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        std::uint32_t code = 0;
        std::uint32_t min = 0;
        // The lead byte fixes the length and its payload bits; min is the smallest code that
        // length may carry, so the overlong C0 80 (code 0, min 0x80) fails.
        if ((lead & 0xe0) == 0xc0) {
            length = 2, code = lead & 0x1f, min = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, code = lead & 0x0f, min = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, code = lead & 0x07, min = 0x10000;
        } else {
            // Continuation bytes 80..BF and leads F8..FF land here.
            return false;
        }
        // A sequence cut off by the end of the text fails instead of being read past it.
        if (end - p < length) return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        // ED A0 80 (0xD800, a surrogate) and F4 90 80 80 (0x110000) both fail here.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        p += length;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// With neither character present, find_first_of gives npos and substr keeps the whole text.
std::string_view without_query(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

}  // namespace base
