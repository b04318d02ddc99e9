// The verified installer on its way to running: its folder and its file.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "app_context.h"

#include "platform/child_process.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "shell/plugins/updater.h"
#include "shell/webview_host.h"
#include "shell/plugins/updater_install.h"
#include "shell/plugins/updater_install_win32.h"

namespace {

namespace fs = std::filesystem;

fs::path here() { return fs::path(platform::utf8_to_utf16(platform::current_executable_path())).parent_path(); }

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> user_sid() {
    HANDLE raw = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
    platform::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return std::vector<std::uint8_t>(static_cast<std::uint8_t*>(sid), static_cast<std::uint8_t*>(sid) + GetLengthSid(sid));
}

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("velkaro-seal-test-" + std::to_string(GetCurrentProcessId()));
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

// What the folder is made with. (Wine keeps no access lists on the files
// it makes; Windows keeps the one given at creation.)
TEST(UpdaterInstallWin32, TheFolderIsTheUsersAndSystemsOnly) {
    auto sddl = shell::protected_folder_access();
    ASSERT_TRUE(sddl) << sddl.error();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value().c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits from the folders above";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present && dacl) << "no access list: open to everyone";
    auto user = user_sid();
    bool users = false;
    bool systems = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const PSID sid = &allowed->SidStart;
        users = users || EqualSid(sid, user.data());
        systems = systems || IsWellKnownSid(sid, WinLocalSystemSid);
        EXPECT_TRUE(EqualSid(sid, user.data()) || IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i;
    }
    EXPECT_TRUE(users && systems);
    LocalFree(descriptor);

    Scratch scratch;
    // What the folder is made with, as the system is given it.
    std::wstring given;
    auto folder = shell::make_protected_folder(scratch.root, [&](const fs::path& path, SECURITY_ATTRIBUTES* attributes) {
        LPWSTR text = nullptr;
        if (attributes && attributes->lpSecurityDescriptor &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr)) {
            given = text;
            LocalFree(text);
        }
        return shell::make_folder(path, attributes);
    });
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(given, sddl.value()) << "the folder was not made with its access list";
    EXPECT_TRUE(fs::is_directory(folder.value()));
    // A second one is another folder, never one that exists.
    auto other = shell::make_protected_folder(scratch.root);
    ASSERT_TRUE(other) << other.error();
    EXPECT_NE(other.value(), folder.value());
}

// From the write to the start nothing can write, rename or delete the file,
// and the program still starts from it.
TEST(UpdaterInstallWin32, TheInstallerCannotBeReplacedBeforeItHasStarted) {
    Scratch scratch;
    fs::create_directories(scratch.root);
    const auto bytes = read_bytes(here() / L"velkaro_child_probe.exe");
    ASSERT_FALSE(bytes.empty());
    const fs::path file = scratch.root / L"setup.exe";
    const fs::path marker = scratch.root / L"ran";
    bool checked = false;
    auto ran = shell::with_sealed_file(file, bytes, [&]() -> base::Result<void> {
        platform::UniqueHandle writer(CreateFileW(file.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
        EXPECT_EQ(writer.get(), INVALID_HANDLE_VALUE) << "opened for writing";
        EXPECT_FALSE(DeleteFileW(file.c_str())) << "deleted";
        EXPECT_FALSE(MoveFileW(file.c_str(), (file.wstring() + L".old").c_str())) << "renamed";
        auto code = platform::run_and_wait({platform::utf16_to_utf8(file.wstring()),
                                            platform::utf16_to_utf8(marker.wstring()), "7"});
        EXPECT_TRUE(code && code.value() == 7) << (code ? std::to_string(code.value()) : code.error());
        checked = true;
        return {};
    });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(fs::exists(marker));
    // Let go once it has started.
    EXPECT_TRUE(DeleteFileW(file.c_str()));

    // A file that exists already, whoever made it, is never used.
    std::ofstream(file) << "planted";
    auto planted = shell::with_sealed_file(file, bytes, [] { return base::Result<void>(); });
    EXPECT_FALSE(planted);
}

// Whatever changed the file between its write and its seal, it does not run.
TEST(UpdaterInstallWin32, AnInstallerThatDoesNotReadBackAsVerifiedNeverRuns) {
    Scratch scratch;
    fs::create_directories(scratch.root);
    const std::vector<std::uint8_t> verified{'M', 'Z', 1, 2, 3};
    const struct {
        const char* what;
        std::vector<std::uint8_t> on_disk;
    } rows[] = {
        {"a byte changed", {'M', 'Z', 1, 9, 3}},
        {"cut short", {'M', 'Z', 1, 2}},
        {"grown", {'M', 'Z', 1, 2, 3, 4}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path file = scratch.root / L"setup.exe";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(row.on_disk.data()),
                                                   static_cast<std::streamsize>(row.on_disk.size()));
        bool ran = false;
        auto sealed = shell::seal_verified_file(file, verified, [&] {
            ran = true;
            return base::Result<void>();
        });
        ASSERT_FALSE(sealed);
        EXPECT_EQ(sealed.error(), "The installer was changed after it was written");
        EXPECT_FALSE(ran);
        fs::remove(file);
    }
    const fs::path file = scratch.root / L"setup.exe";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(verified.data()), verified.size());
    EXPECT_TRUE(shell::seal_verified_file(file, verified, [] { return base::Result<void>(); }));
}

TEST(UpdaterInstallWin32, AFolderWhereNothingCanBeWrittenIsRefusedWithItsName) {
    Scratch scratch;
    fs::create_directories(scratch.root);
    EXPECT_TRUE(shell::check_folder_writable(scratch.root));
    EXPECT_TRUE(fs::is_empty(scratch.root)) << "the check left its file";
    const fs::path missing = scratch.root / L"gone";
    auto refused = shell::check_folder_writable(missing);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be written"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(platform::utf16_to_utf8(missing.wstring())), std::string::npos) << refused.error();
}

}  // namespace

namespace {

const fs::path UPDATES = [] {
    wchar_t* local = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local);
    fs::path path = fs::path(local ? local : L"") / L"com.velkaro.app" / L"updates";
    CoTaskMemFree(local);
    return path;
}();

// The hand-over refuses a program folder it cannot write before it writes
// or starts anything: the installer would fail there after the app ended.
TEST(UpdaterInstallWin32, TheHandOverRefusesAProgramFolderItCannotWrite) {
    Scratch scratch;
    fs::create_directories(scratch.root);
    // A file stands where the folder would be.
    const fs::path blocked = scratch.root / L"blocked";
    std::ofstream(blocked) << "a file";
    const shell::UpdateManifest update{{0, 2, 21}, {}, {}, "", ""};
    const auto bytes = read_bytes(here() / L"velkaro_test_installer.exe");
    ASSERT_FALSE(bytes.empty());
    std::error_code ignored;
    const auto before = std::distance(fs::directory_iterator(UPDATES, ignored), fs::directory_iterator());
    auto refused = shell::hand_over_to_installer(update, bytes, blocked / L"Velkaro");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be written"), std::string::npos) << refused.error();
    EXPECT_EQ(std::distance(fs::directory_iterator(UPDATES, ignored), fs::directory_iterator()), before)
        << "an installer's folder was made";
}

std::string read_text(const fs::path& file) {
    const auto bytes = read_bytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// The installer is told the program's folder whole, blanks and letters
// beyond ASCII included: /D= last and unquoted, as NSIS takes it.
TEST(UpdaterInstallWin32, TheInstallerIsToldAFolderWithBlanksAndNonAsciiLettersWhole) {
    Scratch scratch;
    const fs::path program = scratch.root / L"Vel kar\u00f6 \u00c5\u0159\u4e2d";
    fs::create_directories(program);
    const fs::path marker = scratch.root / L"arguments.txt";
    ASSERT_EQ(_wputenv_s(L"VELKARO_TEST_INSTALLER_MARKER", marker.c_str()), 0);
    const auto bytes = read_bytes(here() / L"velkaro_test_installer.exe");
    ASSERT_FALSE(bytes.empty());
    const shell::UpdateManifest update{{0, 2, 21}, {}, {}, "", ""};
    platform::UniqueHandle changes(FindFirstChangeNotificationW(scratch.root.c_str(), FALSE,
                                                                FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE));
    ASSERT_NE(changes.get(), INVALID_HANDLE_VALUE);
    auto started = shell::hand_over_to_installer(update, bytes, program);
    ASSERT_TRUE(started) << started.error();
    // One argument a line, split where the C runtime splits a command line:
    // at the folder's blanks too.
    const std::string folder = platform::utf16_to_utf8(program.wstring());
    const std::string expected = "/P\n/UPDATE=" + std::to_string(GetCurrentProcessId()) + "\n/D=" +
                                 std::regex_replace(folder, std::regex(" "), "\n") + "\n";
    // The installer writes its arguments and ends; each change is looked at.
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (read_text(marker) != expected && GetTickCount64() < deadline) {
        WaitForSingleObject(changes.get(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - GetTickCount64(), 1000)));
        FindNextChangeNotification(changes.get());
    }
    EXPECT_EQ(read_text(marker), expected);
    _wputenv_s(L"VELKARO_TEST_INSTALLER_MARKER", L"");
    shell::remove_earlier_updates();
}

// At start the updater takes away the folders earlier updates ran their
// installers from, except one still in use.
TEST(UpdaterInstallWin32, TheUpdaterRemovesEarlierInstallersAtStartButNotOneInUse) {
    const fs::path done = UPDATES / L"velkaro-update-earlier";
    const fs::path busy = UPDATES / L"velkaro-update-running";
    fs::create_directories(done);
    fs::create_directories(busy);
    std::ofstream(done / L"Velkaro_0.2.19_x64-setup.exe") << "old";
    std::ofstream(busy / L"Velkaro_0.2.20_x64-setup.exe") << "running";
    {
        // As a running installer's own file is held.
        platform::UniqueHandle running(CreateFileW((busy / L"Velkaro_0.2.20_x64-setup.exe").c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(running.get(), INVALID_HANDLE_VALUE);
        auto plugin = shell::make_updater_plugin();
        // Only set up, never run: the updater needs no more than the context.
        shell::App app(generate_app_context({}), {}, nullptr, nullptr, shell::create_win32_platform({}, nullptr));
        ASSERT_TRUE(plugin->setup(app));
        EXPECT_FALSE(fs::exists(done)) << "an earlier installer's folder stayed";
        EXPECT_TRUE(fs::exists(busy / L"Velkaro_0.2.20_x64-setup.exe")) << "a running installer's file went";
    }
    shell::remove_earlier_updates();
    EXPECT_FALSE(fs::exists(busy)) << "gone at the next start, once no longer in use";
}

}  // namespace
