// Child processes through CreateProcessW: no console window, no inherited
// handles, and no shell (cmd.exe) in between.
#include <windows.h>

#include <string_view>

#include "platform/child_process.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_command_line.h"
#include "platform/windows_error.h"

namespace platform {

namespace {

// Quotes one argument so the child's usual command-line parsing gives it back unchanged. It is
// left bare only when non-empty and free of blanks and quotes. Otherwise it is wrapped in quotes,
// with backslashes escaped only where they come before a quote.
void append_argument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count double only before a quote, which is escaped itself.
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // Before the closing quote they must be doubled too.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// True only for an existing entry that is not a folder; a failed attribute query counts as no
// file.
bool is_file(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up on PATH only. Left to CreateProcessW it
// would be tried in the current folder first, where anyone could plant it.
base::Result<std::wstring> resolve_program(const std::string& program) {
    std::wstring name = utf8_to_utf16(program);
    if (name.empty()) return base::fail("no program to start");
    // A slash, backslash or drive colon marks a path the caller chose, and it is used without any
    // search.
    if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
    // Only a name with no dot at all gets .exe, e.g. reg becomes reg.exe while my.tool is searched
    // as written.
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    // The first call returns the size including the terminator and the second the length without
    // it, so resize drops the terminator; an unset PATH leaves the string empty.
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::size_t start = 0;
    // Uses <= so an entry after the last semicolon is also visited; start then passes the end and
    // the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        // Quoted entries are unquoted. Empty entries and "." are skipped, so the current folder is
        // never searched.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty() || folder == L".") continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        if (is_file(folder + name)) return folder + name;
    }
    // The same text CreateProcessW gives for a missing program.
    return base::fail(windows_error_text(ERROR_FILE_NOT_FOUND));
}

base::Result<UniqueHandle> start(const std::vector<std::string>& argv, const std::string& raw_tail = {}) {
    if (argv.empty()) return base::fail("no program to start");
    auto program = resolve_program(argv[0]);
    if (!program) return base::fail(program.error());
    std::wstring line = windows_command_line(argv);
    // raw_tail goes in after one space, with no quoting or escaping.
    if (!raw_tail.empty()) line += L' ' + utf8_to_utf16(raw_tail);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The resolved path is passed as the application name, so CreateProcessW does no search of its
    // own. The command line must be writable, hence line.data(). FALSE keeps the child from
    // inheriting handles.
    if (!CreateProcessW(program.value().c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
        return base::fail(last_windows_error_text());
    }
    // The thread handle is closed when this owner leaves scope, and the process handle goes to the
    // caller; spawn_detached drops it at once without waiting.
    UniqueHandle thread(info.hThread);
    return UniqueHandle(info.hProcess);
}

}  // namespace

std::wstring windows_command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += L' ';
        append_argument(line, utf8_to_utf16(argv[i]));
    }
    return line;
}

base::Result<void> spawn_detached(const std::vector<std::string>& argv) { return spawn_detached(argv, {}); }

base::Result<void> spawn_detached(const std::vector<std::string>& argv, const std::string& raw_tail) {
    auto started = start(argv, raw_tail);
    if (!started) return base::fail(started.error());
    return {};
}

std::string system_program(const std::string& file) {
    std::wstring folder(MAX_PATH, L'\0');
    // n is the length without the terminator, or the needed size when the buffer is too small,
    // hence the >= test.
    const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    // Without it, the bare name: PATH then decides, as before.
    if (n == 0 || n >= folder.size()) return file;
    folder.resize(n);
    return utf16_to_utf8(folder) + "\\" + file;
}

base::Result<int> run_and_wait(const std::vector<std::string>& argv) {
    auto started = start(argv);
    if (!started) return base::fail(started.error());
    HANDLE process = started.value().get();
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        return base::fail("waiting for " + argv[0] + " failed: " + last_windows_error_text());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return base::fail(last_windows_error_text());
    return static_cast<int>(code);
}

std::string current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A truncated path returns the full buffer size, so the buffer doubles until the length
        // fits below it.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return utf16_to_utf8(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
