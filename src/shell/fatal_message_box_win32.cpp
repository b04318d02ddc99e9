#include <windows.h>

#include "platform/utf16.h"
#include "shell/fatal.h"

namespace shell {

void show_fatal_message_box(const std::string& text) {
    // Topmost: nothing else of the app is on screen to bring it forward.
    MessageBoxW(nullptr, platform::utf8_to_utf16(text).c_str(), L"Velkaro",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace shell
