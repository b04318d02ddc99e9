// Child processes without a shell in between and without a console window.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// Starts argv[0] with the remaining arguments and does not wait for it.
base::Result<void> spawn_detached(const std::vector<std::string>& argv);

// Starts argv[0], waits for it, and returns its exit code.
base::Result<int> run_and_wait(const std::vector<std::string>& argv);

// The running executable's full path.
std::string current_executable_path();

#ifdef _WIN32
// As above, with `raw_tail` appended to the command line as it stands: an
// NSIS installer takes its /D= folder only last and unquoted.
base::Result<void> spawn_detached(const std::vector<std::string>& argv, const std::string& raw_tail);

// A program of the system folder (cmd.exe, reg.exe) by its full path, so
// neither PATH's order nor a folder on it decides which one runs.
std::string system_program(const std::string& file);
#endif

}  // namespace platform
