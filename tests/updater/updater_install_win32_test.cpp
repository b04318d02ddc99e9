// The verified installer on its way to running: its folder and its file.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/child_process.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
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
    auto folder = shell::make_protected_folder(scratch.root);
    ASSERT_TRUE(folder) << folder.error();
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
