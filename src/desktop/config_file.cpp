#include "desktop/config_file.h"

#include "platform/file_system.h"
#include "base/encoding.h"

namespace desktop {

std::filesystem::path config_file_path() {
    return platform::user_config_folder() / platform::path_from_utf8(CONFIG_FOLDER) / platform::path_from_utf8(CONFIG_FILE_NAME);
}

base::Result<std::string> read_config_file(std::string_view filename) {
    if (filename != CONFIG_FILE_NAME) return base::fail("Unsupported configuration file");
    auto text = platform::read_whole_file(config_file_path());
    const std::string failure = "Failed to read " + std::string(filename) + ": ";
    if (!text) return base::fail(failure + text.error());
    // Refused rather than decoded lossily.
    if (!base::is_valid_utf8(text.value())) return base::fail(failure + "stream did not contain valid UTF-8");
    return std::move(text).value();
}

}  // namespace desktop
