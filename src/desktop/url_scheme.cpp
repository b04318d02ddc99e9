#include "desktop/url_scheme.h"

#include <fmt/core.h>

#include <cstdint>

namespace desktop {

std::vector<std::vector<std::string>> url_scheme_reg_commands(std::string_view executable) {
    const std::string key = "HKCU\\Software\\Classes\\velkaro";
    // Quoted so the shell hands over the path and the URL as two arguments,
    // whatever blanks the path holds.
    const std::string command = "\"" + std::string(executable) + "\" \"%1\"";
    return {
        {"reg", "add", key, "/ve", "/d", "URL:Velkaro", "/f"},
        {"reg", "add", key, "/v", "URL Protocol", "/d", "", "/f"},
        {"reg", "add", key + "\\shell\\open\\command", "/ve", "/d", command, "/f"},
    };
}

std::string exit_status_text(int code) {
    const auto bits = static_cast<std::uint32_t>(code);
    if (bits & 0x80000000u) return fmt::format("exit code: {:#x}", bits);
    return fmt::format("exit code: {}", code);
}

std::string desktop_exec_argument(std::string_view argument) {
    // Inside double quotes the Exec key escapes " ` $ \ with a backslash; the
    // entry's string syntax then doubles every backslash, and % is doubled
    // because it starts field codes.
    std::string quoted = "\"";
    for (char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            case '\n':
            case '\r':
                quoted += ' ';  // a line break would end the entry
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string url_handler_desktop_entry(std::string_view executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Velkaro\n"
           "Exec=" +
           desktop_exec_argument(executable) +
           " %u\n"
           "NoDisplay=true\n"
           "Terminal=false\n"
           "MimeType=x-scheme-handler/velkaro;\n";
}

}  // namespace desktop
