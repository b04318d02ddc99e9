// Command lines for CreateProcessW. Any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Joins the arguments into one command line that the Microsoft C runtime
// splits back into exactly these arguments: an argument with a space, tab,
// quote or nothing in it is quoted, and backslashes are doubled only where
// they come before a quote.
std::wstring windows_command_line(const std::vector<std::string>& argv);

}  // namespace platform
