// The few file-system and environment calls the report and configuration
// files need, with the system's error texts ("message (os error N)").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform {

// Creates `path` as a new file (fails if it exists, nothing is overwritten),
// writes all of `content` and closes it. Other processes may read, write or
// delete the file meanwhile. Errors name the step: Create or Write.
// `OwnerOnly` creates it readable and writable by its owner alone where the
// system has file modes (0600 under the umask); Windows leaves the folder's
// permissions to decide (the temporary folder is the user's own).
struct NewFileError {
    enum class Step { Create, Write } step;
    std::string text;
};
enum class NewFileAccess { Default, OwnerOnly };
std::optional<NewFileError> write_new_file(const std::filesystem::path& path, std::string_view content,
                                           NewFileAccess access = NewFileAccess::Default);

// The whole file as bytes.
base::Result<std::string> read_whole_file(const std::filesystem::path& path);

// The user's temporary folder, as the system reports it.
base::Result<std::filesystem::path> temp_folder();

// The folder that holds the user's per-application settings: %APPDATA% on
// Windows; $XDG_CONFIG_HOME, else ~/.config elsewhere. Empty (the current
// folder) when the variables give no usable path.
std::filesystem::path user_config_folder();

// An environment variable as UTF-8; nullopt when unset or not valid Unicode.
std::optional<std::string> environment_text(const char* name);

// Text of the system's error code, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// Paths to and from UTF-8 text, whatever the system's own encoding.
inline std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace platform
