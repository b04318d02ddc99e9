// Linux desktops have no Settings pages by URI; the nearest thing is the
// desktop's sound settings. The first program of the list that starts wins.
#include <string>
#include <vector>

#include "desktop/audio_permissions.h"
#include "platform/child_process.h"

namespace desktop {

base::Result<void> open_settings_page(std::string_view uri) {
    const bool microphone = uri == "ms-settings:privacy-microphone";
    const std::vector<std::vector<std::string>> candidates = {
        {"gnome-control-center", "sound"},
        // pavucontrol's tabs: 3 output devices, 4 input devices.
        {"pavucontrol", microphone ? "--tab=4" : "--tab=3"},
    };
    std::string errors;
    for (const auto& argv : candidates) {
        // Not waited for: these stay open as long as the user keeps them.
        auto started = platform::spawn_detached(argv);
        if (started) return {};
        if (!errors.empty()) errors += "; ";
        errors += argv[0] + ": " + started.error();
    }
    return base::fail("no sound settings program could be started (" + errors + ")");
}

}  // namespace desktop
