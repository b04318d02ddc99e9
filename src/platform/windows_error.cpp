/*
 * Turns a Win32 code or HRESULT into text. It asks the system for the message, trims its ending
 * and appends the number.
 */
#include "platform/windows_error.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/utf16.h"

namespace platform {

std::string windows_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    // ALLOCATE_BUFFER makes the system allocate the text and write its address through &buffer,
    // hence the cast and the LocalFree below. IGNORE_INSERTS leaves %1-style placeholders as they
    // are.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0 && buffer) {
        message = utf16_to_utf8(std::wstring_view(buffer, length));
        // System messages end in a period and a line break; trimming them lets the text sit before
        // " (error N)".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.')) {
            message.pop_back();
        }
    }
    if (buffer) LocalFree(buffer);
    // HRESULTs read better in hex, plain error codes in decimal.
    const std::string number = code >= 0x80000000UL ? fmt::format("0x{:08X}", code) : fmt::format("{}", code);
    if (message.empty()) return "error " + number;
    return message + " (error " + number + ")";
}

std::string last_windows_error_text() { return windows_error_text(GetLastError()); }

}  // namespace platform
