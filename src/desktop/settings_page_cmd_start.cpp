// Windows: Settings pages open through the command interpreter's start
// command, which hands the ms-settings: URI to the shell. The empty argument
// is the window title start expects before its target.
#include "desktop/audio_permissions.h"
#include "platform/child_process.h"

namespace desktop {

base::Result<void> open_settings_page(std::string_view uri) {
    auto ran = platform::run_and_wait({platform::system_program("cmd.exe"), "/C", "start", "", std::string(uri)});
    if (!ran) return base::fail(ran.error());
    return {};  // the exit code says nothing about the page
}

}  // namespace desktop
