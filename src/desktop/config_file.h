// The per-user configuration file that seeds the system prompt.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace desktop {

inline constexpr std::string_view CONFIG_FILE_NAME = "system_prompt.txt";
inline constexpr std::string_view CONFIG_FOLDER = "velkaro";

// <user_config_folder>/velkaro/system_prompt.txt; relative to the current
// folder when the environment gives no usable folder.
std::filesystem::path config_file_path();

// The file's whole text, unchanged; "Unsupported configuration file" for any
// other name, "Failed to read {}: {}" when it cannot be read as UTF-8.
base::Result<std::string> read_config_file(std::string_view filename);

}  // namespace desktop
