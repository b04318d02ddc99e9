/*
 * Converts between UTF-8 and UTF-16 in two passes. The first call, with no buffer, returns the
 * length needed; the second fills a string of exactly that size.
 */
#include "platform/utf16.h"

#include <windows.h>

#include <climits>

namespace platform {

std::wstring utf8_to_utf16(std::string_view text) {
    // The Win32 calls take an int length, so empty or larger input gives an empty string.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    // The length is passed explicitly, so no terminator is counted: "hello" gives needed = 5 and a
    // 5-character string.
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

std::string utf16_to_utf8(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace platform
