// The end of a start that fails, or of a web view that cannot be brought
// back: exit code 101 after the text. The program has no console, so a
// Windows build also shows the text to the user through the notice its
// entry point installs.
#pragma once

#include <string>

namespace shell {

using FatalNotice = void (*)(const std::string& text);

// Shown before a fatal exit; none (the default) shows nothing.
void set_fatal_notice(FatalNotice notice);

// Writes `text` as one line to standard error, shows it through the
// notice, and ends the process with 101.
[[noreturn]] void fatal_exit(const std::string& text);

// The Windows notice: a message box with the text.
void show_fatal_message_box(const std::string& text);

}  // namespace shell
