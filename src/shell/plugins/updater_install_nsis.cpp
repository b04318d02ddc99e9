// Windows: the release is an NSIS installer. It is written to a folder of
// its own under the user's temporary folder and run in passive mode (a
// progress window, no questions), and the update waits for it to end.
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "shell/plugins/updater_install.h"

namespace shell {

namespace {

// The installer's passive switch: progress shown, nothing asked.
constexpr const char* PASSIVE_SWITCH = "/P";

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A new folder nobody else made: the installer must not be swapped for
// another file between writing and running it.
base::Result<std::filesystem::path> new_private_folder() {
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return base::fail("No temporary folder for the installer: " + error.message());
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char random[8];
        if (RAND_bytes(random, sizeof random) != 1) return base::fail("No random name for the installer's folder");
        std::string name = "velkaro-update-";
        for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
        const auto folder = base / name;
        if (std::filesystem::create_directory(folder, error)) return folder;
        if (error) return base::fail("Could not make a folder for the installer: " + error.message());
    }
    return base::fail("Could not make a folder for the installer");
}

}  // namespace

base::Result<void> run_verified_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer) {
    auto folder = new_private_folder();
    if (!folder) return base::fail(folder.error());
    const auto file = folder.value() / fmt::format("Velkaro_{}_x64-setup.exe", to_string(update.version));
    const auto cleanup = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(folder.value(), ignored);
    };
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(installer.data()), static_cast<std::streamsize>(installer.size()));
        out.close();
        if (!out) {
            cleanup();
            return base::fail("Could not write the installer to " + utf8(file));
        }
    }
    auto ended = platform::run_and_wait({utf8(file), PASSIVE_SWITCH});
    cleanup();
    if (!ended) return base::fail("The installer could not be started: " + ended.error());
    if (ended.value() != 0) return base::fail(fmt::format("The installer ended with exit code {}", ended.value()));
    return {};
}

}  // namespace shell
