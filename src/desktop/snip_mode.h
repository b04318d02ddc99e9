// Snip mode (the overlay window `snipper` over the primary screen) and the
// two screen captures. UI thread only: the commands run there.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "shell/app.h"
#include "base/result.h"

namespace desktop {

// True from a successful start_snip_mode until the next end_snip_mode.
// Only ever exchanged, never just stored, so a start can tell a re-entry.
extern std::atomic<bool> SNIP_ACTIVE;

// Time for the system to drop the hidden windows from the screen before the grab.
inline constexpr std::chrono::milliseconds CAPTURE_SETTLE_DELAY{80};

// "Snipper window not found", "Failed to show snipper: {}".
base::Result<void> start_snip_mode(shell::App& app);
// Always succeeds.
base::Result<void> end_snip_mode(shell::App& app);
// The region as base64 PNG text, or the grab's error text. The rectangle is
// in the overlay's logical pixels, relative to the primary screen.
base::Result<std::string> capture_region(shell::App& app, double x, double y, double w, double h);
// The whole primary screen as base64 PNG text. A protected main window the
// system cannot keep out of it (X11) leaves the screen for the grab.
base::Result<std::string> capture_screenshot(shell::App& app);

}  // namespace desktop
