#include "desktop/window_protection.h"

#include <fmt/core.h>

#include "desktop/display_affinity.h"
#include "base/log.h"

namespace desktop {

namespace {

constexpr std::string_view PROTECTED_LABELS[] = {"main", "snipper"};

// Kept apart from the system's state: X11 refuses every exclusion.
bool main_protected = false;

}  // namespace

bool main_window_protected() { return main_protected; }

void apply_capture_exclusion(shell::Window& window, std::string_view label) {
    if (label == "main") main_protected = true;
    if (auto excluded = set_display_affinity(window, DisplayAffinity::ExcludeFromCapture); excluded) {
        base::log_line(fmt::format("[window:{}] ✅ SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) applied", label));
    } else {
        base::log_line(fmt::format("[window:{}] WDA_EXCLUDEFROMCAPTURE failed ({}), trying WDA_MONITOR", label,
                             excluded.error()));
        (void)set_display_affinity(window, DisplayAffinity::Monitor);
    }
    (void)set_topmost(window, true);
    base::log_line(fmt::format("[window:{}] ✅ Ready (display affinity + always-on-top)", label));
}

void toggle_invisibility(shell::App& app, bool invisible) {
    for (std::string_view label : PROTECTED_LABELS) {
        shell::Window* window = app.get_window(label);
        if (!window) continue;
        // A hidden overlay keeps the state it had; snip mode shows it as it is.
        if (label == "snipper" && !window->is_visible()) {
            base::log_line("[window:snipper] Skipping (window is hidden)");
            continue;
        }
        if (!window->native_handle()) continue;
        if (invisible) {
            apply_capture_exclusion(*window, label);
        } else {
            if (label == "main") main_protected = false;
            (void)set_display_affinity(*window, DisplayAffinity::None);
            (void)set_topmost(*window, false);
            base::log_line(fmt::format(
                "[window:{}] Invisibility OFF (display affinity removed, no longer always-on-top)", label));
        }
    }
    base::log_line(fmt::format("[invisibility] toggled → {}", invisible ? "INVISIBLE" : "VISIBLE"));
}

base::Result<void> focus_main_window(shell::App& app) {
    shell::Window* main = app.get_window("main");
    if (!main) return {};
    if (auto focused = main->set_focus(); !focused) {
        return base::fail("Failed to focus main window: " + focused.error());
    }
    return {};
}

}  // namespace desktop
