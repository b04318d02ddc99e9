/*
 * Implements the file-system helpers on Win32, opening files with CreateFileW through an owning
 * handle. Writes are split into chunks and reads loop to end of file. Errors become the system's
 * message text. Environment values are read as UTF-16 and checked for well-formed surrogate pairs
 * before conversion to UTF-8. The access argument has no effect here.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "platform/file_system.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"

namespace platform {

std::string os_error_text(int code) { return platform::windows_error_text(static_cast<unsigned long>(code)); }

std::optional<NewFileError> write_new_file(const std::filesystem::path& path, std::string_view content,
                                           NewFileAccess /*access*/) {
    // CREATE_NEW never replaces a file; the sharing flags let other
    // processes read, write or delete it while it is open.
    platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // Failure is INVALID_HANDLE_VALUE rather than null, so the owner lets go of it before
        // returning.
        file.release();
        return NewFileError{NewFileError::Step::Create, platform::last_windows_error_text()};
    }
    std::size_t written = 0;
    while (written < content.size()) {
        // WriteFile takes a DWORD count, so each call moves at most 1 GiB; e.g. 3 GiB needs three
        // calls, each advancing by the count it reports.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file.get(), content.data() + written, chunk, &done, nullptr)) {
            return NewFileError{NewFileError::Step::Write, platform::last_windows_error_text()};
        }
        written += done;
    }
    return std::nullopt;
}

base::Result<std::string> read_whole_file(const std::filesystem::path& path) {
    platform::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return base::fail(platform::last_windows_error_text());
    }
    std::string content;
    char buffer[65536];
    while (true) {
        DWORD done = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &done, nullptr)) {
            return base::fail(platform::last_windows_error_text());
        }
        // A successful read of zero bytes is end of file.
        if (done == 0) break;
        content.append(buffer, done);
    }
    return content;
}

base::Result<std::filesystem::path> temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    // The result is the length without the terminator, or the needed size when the buffer is
    // short; anything above MAX_PATH + 1 did not fit.
    if (length == 0 || length > MAX_PATH + 1) return base::fail(platform::last_windows_error_text());
    return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wide_name = platform::utf8_to_utf16(name);
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (!value) return std::nullopt;
    const std::wstring_view text(value);
    // A lone surrogate is not Unicode text.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // A high surrogate followed by a low one is a valid pair, and both are skipped. Any other
        // surrogate, e.g. a low one first, rejects the whole value.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
            ++i;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            return std::nullopt;
        }
    }
    return platform::utf16_to_utf8(text);
}

std::filesystem::path user_config_folder() {
    // An unset or invalid APPDATA gives an empty path, meaning the current folder.
    return path_from_utf8(environment_text("APPDATA").value_or(""));
}

}  // namespace platform
