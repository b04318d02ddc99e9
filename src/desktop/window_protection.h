// Keeping the app's windows out of screen captures and above other windows,
// and bringing the keyboard focus to the main window. UI thread only.
#pragma once

#include <string_view>

#include "shell/app.h"

namespace desktop {

// Puts one window into the protected state. The label only names it in the log.
void apply_capture_exclusion(shell::Window& window, std::string_view label);

// Turns the protection of `main` and (while it shows) `snipper` on or off.
void toggle_invisibility(shell::App& app, bool invisible);

// Whether `main` is meant to be kept out of screen captures (invisibility
// on), whether or not the system can keep it out.
bool main_window_protected();

// "Failed to focus main window: {}" when the shell cannot focus it.
base::Result<void> focus_main_window(shell::App& app);

}  // namespace desktop
