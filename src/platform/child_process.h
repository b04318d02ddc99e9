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

}  // namespace platform
