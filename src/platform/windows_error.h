// Text of a Win32 error code (GetLastError, HRESULT), for error messages.
#pragma once

#include <string>

namespace platform {

// "<system message> (error <code>)"; just the code when the system has no text.
std::string windows_error_text(unsigned long code);
// windows_error_text(GetLastError()).
std::string last_windows_error_text();

}  // namespace platform
