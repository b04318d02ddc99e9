// PATH values a user's machine may have, for the tests of the programs the
// app starts from the system folder (cmd.exe, reg.exe): PATH must never
// decide which one runs.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/utf16.h"

namespace wintest {

struct PathRow {
    const char* what;
    std::wstring path;
};

// Sets PATH for the test's life and puts it back after.
class ScopedPath {
public:
    explicit ScopedPath(const std::wstring& value) {
        const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        saved_.resize(size);
        saved_.resize(GetEnvironmentVariableW(L"PATH", saved_.data(), size));
        SetEnvironmentVariableW(L"PATH", value.c_str());
    }
    ~ScopedPath() { SetEnvironmentVariableW(L"PATH", saved_.c_str()); }

private:
    std::wstring saved_;
};

// `folder` holds an empty folder and one with an impostor `program` (the
// child-process probe under that name); the rows: PATH without the system
// folder, with it last, and with the impostor's folder first.
inline std::vector<PathRow> path_rows(const std::filesystem::path& folder, const wchar_t* program) {
    namespace fs = std::filesystem;
    const fs::path empty = folder / L"empty";
    const fs::path impostor = folder / L"impostor";
    fs::create_directories(empty);
    fs::create_directories(impostor);
    const fs::path probe =
        fs::path(platform::utf8_to_utf16(platform::current_executable_path())).parent_path() / L"velkaro_child_probe.exe";
    fs::copy_file(probe, impostor / program, fs::copy_options::overwrite_existing);
    wchar_t system[MAX_PATH];
    const std::wstring system_folder(system, GetSystemDirectoryW(system, MAX_PATH));
    return {
        {"PATH without the system folder", empty.wstring()},
        {"the system folder last on PATH", empty.wstring() + L";" + system_folder},
        {"a folder with its own copy first on PATH", impostor.wstring() + L";" + system_folder},
    };
}

}  // namespace wintest
