// The system's default handler through ShellExecuteW "open": the browser
// for web links, the mail or phone app for mailto: and tel:, Explorer for
// folders. No shell in between.
#include <windows.h>
#include <shellapi.h>

#include <cctype>

#include "base/encoding.h"
#include "platform/utf16.h"
#include "shell/plugins/opener.h"

namespace shell {

namespace {

// "scheme:" with a scheme of two letters or more, so "C:\..." is a path.
bool has_url_scheme(const std::string& target) {
    const auto colon = target.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    if (!std::isalpha(static_cast<unsigned char>(target[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// For messages: an address only up to its query or fragment, which may
// carry a sign-in code.
std::string shown(const std::string& target) { return std::string(base::without_query(target)); }

}  // namespace

base::Result<void> open_with_default_handler(const std::string& target) {
    const std::wstring wide = platform::utf8_to_utf16(target);
    // "open" on a program or script would run it, so a path must be a folder.
    if (!has_url_scheme(target)) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return base::fail("not a folder: " + shown(target));
        }
    }
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // Values up to 32 are error codes.
    if (result <= 32) {
        return base::fail("could not open " + shown(target) + " (ShellExecute error " + std::to_string(result) + ")");
    }
    return {};
}

}  // namespace shell
