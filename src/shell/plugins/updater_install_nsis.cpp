// Windows: the release is an NSIS installer. It is written to a folder of
// its own under the user's temporary folder, its version resource is read,
// and it is started in passive mode (a progress window, no questions) with
// this process's id: it waits for the app to end before it replaces the
// program, which Windows would refuse while it runs, then starts the new one.
#include <windows.h>

#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "shell/plugins/updater_install.h"

namespace shell {

namespace {

// The installer's passive switch: progress shown, nothing asked.
constexpr const char* PASSIVE_SWITCH = "/P";
// Followed by the process id the installer waits for.
constexpr const char* UPDATE_SWITCH = "/UPDATE=";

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

// The file version of the installer's version resource, which the release
// build sets from its own version.
base::Result<void> check_installer_version(const std::filesystem::path& file, const SemVer& offered) {
    constexpr std::string_view none = "The installer carries no version, so it cannot be told to be the offered one";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return base::fail(std::string(none));
    std::vector<std::uint8_t> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
        length < sizeof *info || info->dwSignature != VS_FFI_SIGNATURE) {
        return base::fail(std::string(none));
    }
    const unsigned parts[] = {HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                              HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
    if (parts[0] == offered.major && parts[1] == offered.minor && parts[2] == offered.patch && parts[3] == 0) return {};
    const std::string found = parts[3] == 0 ? fmt::format("{}.{}.{}", parts[0], parts[1], parts[2])
                                            : fmt::format("{}.{}.{}.{}", parts[0], parts[1], parts[2], parts[3]);
    return base::fail(fmt::format("The installer is version {}, not the offered {}", found, to_string(offered)));
}

}  // namespace

std::optional<std::string_view> why_updates_cannot_install() { return std::nullopt; }

// The installer's version resource is read before it runs instead.
base::Result<void> check_signed_version(const UpdateManifest&, std::string_view) { return {}; }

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
    if (auto version = check_installer_version(file, update.version); !version) {
        cleanup();
        return version;
    }
    // The folder stays: the installer runs from it after this process ends.
    auto started = platform::spawn_detached(
        {utf8(file), PASSIVE_SWITCH, fmt::format("{}{}", UPDATE_SWITCH, GetCurrentProcessId())});
    if (!started) {
        cleanup();
        return base::fail("The installer could not be started: " + started.error());
    }
    return {};
}

}  // namespace shell
