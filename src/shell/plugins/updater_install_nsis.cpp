// Windows: the release is an NSIS installer. It is written to a new folder
// under the app's own folder in the user's local application data, its
// version resource is read while nothing can replace it, and it is started
// in passive mode (a progress window, no questions) with this process's id
// and this program's folder: it waits for the app to end before it replaces
// the program, which Windows would refuse while it runs, then starts the new
// one.
#include <windows.h>

#include <shlobj.h>

#include <openssl/rand.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/access_list.h"
#include "platform/child_process.h"
#include "platform/known_folder.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"
#include "shell/plugins/updater_install.h"
#include "shell/plugins/updater_install_win32.h"

namespace shell {

namespace {

// The installer's passive switch: progress shown, nothing asked.
constexpr const char* PASSIVE_SWITCH = "/P";
// Followed by the process id the installer waits for.
constexpr const char* UPDATE_SWITCH = "/UPDATE=";
// Followed by the folder to install into, last and unquoted.
constexpr const char* FOLDER_SWITCH = "/D=";
// Under the local application data; the uninstaller removes it.
constexpr const wchar_t* UPDATES_FOLDER = L"com.velkaro.app\\updates";

std::string utf8(const std::filesystem::path& path) { return platform::utf16_to_utf8(path.wstring()); }

std::string random_hex() {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) return {};
    std::string name;
    for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
    return name;
}

base::Result<std::filesystem::path> updates_root() {
    auto local = platform::known_folder(FOLDERID_LocalAppData, KF_FLAG_CREATE);
    if (!local) return base::fail("No local application-data folder for the installer");
    return local.value() / UPDATES_FOLDER;
}

}  // namespace

base::Result<std::wstring> protected_folder_access() {
    auto user = platform::current_user_sid();
    if (!user) return base::fail(user.error());
    return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + user.value() + L")";
}

bool make_folder(const std::filesystem::path& folder, SECURITY_ATTRIBUTES* attributes) {
    return CreateDirectoryW(folder.c_str(), attributes) != FALSE;
}

base::Result<std::filesystem::path> make_protected_folder(const std::filesystem::path& parent, const MakeFolder& make) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return base::fail("Could not make a folder for the installer: " + error.message());
    auto sddl = protected_folder_access();
    if (!sddl) return base::fail("Could not protect the installer's folder: " + sddl.error());
    auto attributes = platform::SddlAttributes::from(sddl.value());
    if (!attributes) return base::fail("Could not protect the installer's folder: " + attributes.error());
    base::Result<std::filesystem::path> made = base::fail("Could not make a folder for the installer");
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = random_hex();
        if (name.empty()) {
            made = base::fail("No random name for the installer's folder");
            break;
        }
        // Never one that exists: someone else may have made it.
        const auto folder = parent / ("velkaro-update-" + name);
        if (make(folder, attributes.value().get())) {
            made = folder;
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            made = base::fail("Could not make a folder for the installer: " + platform::last_windows_error_text());
            break;
        }
    }
    return made;
}

base::Result<void> with_sealed_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                    const std::function<base::Result<void>()>& use) {
    const std::string cannot_write = "Could not write the installer to " + utf8(file);
    {
        platform::UniqueHandle out(
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (out.get() == INVALID_HANDLE_VALUE) return base::fail(cannot_write + ": " + platform::last_windows_error_text());
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
            DWORD written = 0;
            if (!WriteFile(out.get(), bytes.data() + done, piece, &written, nullptr) || written == 0) {
                return base::fail(cannot_write + ": " + platform::last_windows_error_text());
            }
            done += written;
        }
        if (!FlushFileBuffers(out.get())) return base::fail(cannot_write + ": " + platform::last_windows_error_text());
    }
    return seal_verified_file(file, bytes, use);
}

base::Result<void> seal_verified_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                      const std::function<base::Result<void>()>& use) {
    // Read and execute stay possible; writing, renaming and deleting do not.
    platform::UniqueHandle sealed(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (sealed.get() == INVALID_HANDLE_VALUE) {
        return base::fail("Could not keep the installer unchanged: " + platform::last_windows_error_text());
    }
    // What was read back is what runs: it cannot change while this is open.
    std::vector<std::uint8_t> back(bytes.size() + 1);
    std::size_t got = 0;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(sealed.get(), back.data() + got, static_cast<DWORD>(std::min<std::size_t>(back.size() - got, 1 << 20)),
                      &read, nullptr)) {
            return base::fail("Could not read the installer back: " + platform::last_windows_error_text());
        }
        if (read == 0) break;
        got += read;
        if (got == back.size()) break;
    }
    if (got != bytes.size() || !std::equal(bytes.begin(), bytes.end(), back.begin())) {
        return base::fail("The installer was changed after it was written");
    }
    return use();
}

base::Result<void> check_folder_writable(const std::filesystem::path& folder) {
    const auto probe = folder / ("velkaro-write-check-" + random_hex());
    platform::UniqueHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return base::fail(fmt::format("The update cannot be installed: {} cannot be written ({})", utf8(folder),
                                      platform::last_windows_error_text()));
    }
    return {};
}

namespace {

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

void remove_earlier_updates() {
    auto root = updates_root();
    if (!root) return;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(root.value(), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // One still in use (its installer running) goes at a later start.
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

base::Result<void> run_verified_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer) {
    return hand_over_to_installer(
        update, installer, std::filesystem::path(platform::utf8_to_utf16(platform::current_executable_path())).parent_path());
}

base::Result<void> hand_over_to_installer(const UpdateManifest& update, std::span<const std::uint8_t> installer,
                                          const std::filesystem::path& program_folder) {
    if (auto writable = check_folder_writable(program_folder); !writable) return writable;
    auto root = updates_root();
    if (!root) return base::fail(root.error());
    auto folder = make_protected_folder(root.value());
    if (!folder) return base::fail(folder.error());
    const auto file = folder.value() / fmt::format("Velkaro_{}_x64-setup.exe", to_string(update.version));
    auto started = with_sealed_file(file, installer, [&]() -> base::Result<void> {
        if (auto version = check_installer_version(file, update.version); !version) return version;
        auto spawned = platform::spawn_detached(
            {utf8(file), PASSIVE_SWITCH, fmt::format("{}{}", UPDATE_SWITCH, GetCurrentProcessId())},
            FOLDER_SWITCH + utf8(program_folder));
        if (!spawned) return base::fail("The installer could not be started: " + spawned.error());
        return {};
    });
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove_all(folder.value(), ignored);
    }
    // Otherwise the folder stays: the installer runs from it after this
    // process ends, and the next start removes it.
    return started;
}

}  // namespace shell
