/*
 * Builds the wss URL of one audio connection: the API host, the stream path, the form-encoded
 * access token, a fixed linear16 mono encoding with the given sample rate, and an optional
 * keyterms parameter. The keyterms string is split on commas, and each piece is trimmed of Unicode
 * white space. Empty pieces are dropped, and the rest are form-encoded and rejoined with literal
 * commas. UTF-8 is decoded only to test for white space; encoding works on the raw bytes.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "audio/audio_socket.h"
#include "build_settings.h"

namespace audio {

namespace {

// Letters, digits, '*', '-', '.' and '_' pass through unchanged; every other byte, '~' included,
// is percent-encoded by form_encode.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

// Decodes one UTF-8 code point at `pos` (advancing it); malformed bytes
// come back one at a time, as themselves.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The sequence length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx is 2,
    // 1110xxxx is 3, 11110xxx is 4. For example 0xE3 >> 4 == 0xE gives 3. A stray continuation
    // byte or 0xF8 and above gives 0 and, like ASCII, advances a single byte.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || pos + length > text.size()) {
        ++pos;
        return lead;
    }
    // Keeps only the lead byte's payload bits: 0x7F >> 2 == 0x1F for a 2-byte sequence, 0x7F >> 3
    // == 0x0F for a 3-byte one.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        // A sequence cut short consumes only its lead byte, so the byte that broke it is decoded
        // on its own next time.
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += length;
    return cp;
}

// Unicode White_Space.
bool is_unicode_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim_unicode_space(std::string_view piece) {
    std::size_t start = 0;
    while (start < piece.size()) {
        std::size_t pos = start;
        if (!is_unicode_space(next_code_point(piece, pos))) break;
        start = pos;
    }
    // end marks the position just past the last non-space code point, so an all-space piece gives
    // end == start and an empty view. For example " a " yields start 1, end 2, "a".
    std::size_t end = start;
    for (std::size_t pos = start; pos < piece.size();) {
        if (!is_unicode_space(next_code_point(piece, pos))) end = pos;
    }
    return piece.substr(start, end - start);
}

}  // namespace

std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // The output is at least as long as the input, since each byte becomes 1 or 3 characters.
    out.reserve(text.size());
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_unreserved(byte)) {
            out += ch;
        } else if (byte == ' ') {
            // A space becomes '+', and any other reserved byte becomes uppercase %XX. For example
            // "é" (C3 A9) becomes "%C3%A9".
            out += '+';
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

std::string audio_api_host() {
    if (VELKARO_DEV_BUILD) {
        const char* host = std::getenv("VELKARO_API_HOST");
        // An empty variable counts as unset.
        if (host != nullptr && *host != '\0') return host;
    }
    return VELKARO_API_HOST_DEFAULT;
}

AudioStreamUrl build_audio_stream_url_for_host(std::string_view api_host, std::string_view path,
                                               std::string_view access_token, std::uint32_t sample_rate,
                                               std::string_view keyterms) {
    AudioStreamUrl url = fmt::format("{}://{}{}?token={}&encoding=linear16&sample_rate={}&channels=1", "wss",
                                     api_host, path, form_encode(access_token), sample_rate);
    std::string joined;
    std::size_t start = 0;
    // For example " foo, ,bar baz" gives "foo", an empty piece that is skipped, and "bar+baz", so
    // the URL gains "&keyterms=foo,bar+baz".
    while (true) {
        const std::size_t comma = keyterms.find(',', start);
        const std::string_view piece =
            trim_unicode_space(keyterms.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start));
        if (!piece.empty()) {
            if (!joined.empty()) joined += ',';
            joined += form_encode(piece);
        }
        // The piece after the last comma is handled before the loop breaks, so a trailing comma
        // only adds an empty piece, which is dropped.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // When every piece is empty (no keyterms, or only commas and spaces), the parameter is left
    // out altogether.
    if (!joined.empty()) url += fmt::format("&keyterms={}", joined);
    return url;
}

AudioStreamUrl build_audio_stream_url(std::string_view path, std::string_view access_token,
                                      std::uint32_t sample_rate, std::string_view keyterms) {
    return build_audio_stream_url_for_host(audio_api_host(), path, access_token, sample_rate, keyterms);
}

}  // namespace audio
