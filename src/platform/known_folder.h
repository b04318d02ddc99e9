// The user's known folders on Windows (FOLDERID_*).
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include "base/result.h"
#include "platform/windows_error.h"

namespace platform {

// The folder's path (`flags` as SHGetKnownFolderPath takes them, e.g.
// KF_FLAG_CREATE); fails with the system's text when there is none.
inline base::Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, DWORD flags = 0) {
    PWSTR path = nullptr;
    const HRESULT found = SHGetKnownFolderPath(id, flags, nullptr, &path);
    std::filesystem::path out = SUCCEEDED(found) && path ? std::filesystem::path(path) : std::filesystem::path();
    CoTaskMemFree(path);
    if (out.empty()) return base::fail(windows_error_text(static_cast<unsigned long>(FAILED(found) ? found : E_FAIL)));
    return out;
}

}  // namespace platform
