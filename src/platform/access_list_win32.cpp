/*
 * Reads the process token's user SID as text, and turns SDDL text into a security descriptor held
 * by SddlAttributes. Each failure returns the system's text for the last Windows error.
 */
#include <windows.h>

#include <sddl.h>

#include <vector>

#include "platform/access_list.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"

namespace platform {

base::Result<std::wstring> current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return base::fail(last_windows_error_text());
    UniqueHandle token(raw);
    DWORD size = 0;
    // This call has no buffer and only reports the size TokenUser needs, so a size of zero below
    // means that query failed.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return base::fail(last_windows_error_text());
    }
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        return base::fail(last_windows_error_text());
    }
    std::wstring text(sid);
    // ConvertSidToStringSidW allocates the text with LocalAlloc, so it is copied into the wstring
    // before LocalFree.
    LocalFree(sid);
    return text;
}

base::Result<SddlAttributes> SddlAttributes::from(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return base::fail(last_windows_error_text());
    }
    return SddlAttributes(descriptor);
}

}  // namespace platform
