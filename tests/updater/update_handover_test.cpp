// An update handed over to the real installer under wine. The installers are
// built at test time (installer/velkaro.nsi) around the probe program as
// velkaro.exe, for 0.2.20 and 0.2.21; the probe runs the real updater and
// process plug-ins against the stand-in's feed (see installed_app_probe.cpp).
// with-devservice.mjs starts the feed; VELKARO_TEST_NEW_INSTALLER names the
// 0.2.21 installer as the feed's host sees it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "devservice_control.h"
#include "platform/child_process.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_command_line.h"

namespace {

namespace fs = std::filesystem;

using updater_test::env;

int control(const std::string& route, const base::Json& body) { return updater_test::control(route, body).first; }

void set_env(const wchar_t* name, const std::string& value) {
    _wputenv_s(name, platform::utf8_to_utf16(value).c_str());
}

// "major.minor.patch.build" of a file's version resource, or "" without one.
std::string file_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<char> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return "";
    }
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for a condition, polling; false once `limit` has passed.
template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

const wchar_t* const UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.velkaro.app";
// Where the WebView2 Runtime's installer records its version, which is all
// the installer looks at: without it, a passive install stops at its warning.
const wchar_t* const RUNTIME_KEY = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The text of a message box an installer shows from its files' step, and
// the box, once one is up. Its progress window is a dialog too, the box's
// owner.
std::pair<HWND, std::wstring> installer_message_box() {
    std::pair<HWND, std::wstring> found{nullptr, L""};
    EnumWindows(
        [](HWND window, LPARAM found) -> BOOL {
            wchar_t name[64] = L"";
            wchar_t title[128] = L"";
            GetClassNameW(window, name, 64);
            GetWindowTextW(window, title, 128);
            if (std::wstring(name) != L"#32770" || std::wstring(title).find(L"Velkaro") == std::wstring::npos ||
                !GetWindow(window, GW_OWNER)) {
                return TRUE;
            }
            auto& box = *reinterpret_cast<std::pair<HWND, std::wstring>*>(found);
            box.first = window;
            EnumChildWindows(
                window,
                [](HWND child, LPARAM text) -> BOOL {
                    wchar_t piece[1024] = L"";
                    GetWindowTextW(child, piece, 1024);
                    *reinterpret_cast<std::wstring*>(text) += piece;
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&box.second));
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

bool installer_running() {
    platform::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\com.velkaro.app-installer"));
    return mutex != nullptr;
}

class UpdateHandOver : public testing::Test {
protected:
    void SetUp() override {
        if (env("VELKARO_TEST_DEVSERVICE_PORT").empty()) GTEST_SKIP() << "run through with-devservice.mjs";
        ASSERT_EQ(control("/control/reset", base::Json::object()), 200);
        const wchar_t version[] = L"120.0.0.0";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RUNTIME_KEY, L"pv", REG_SZ, version, sizeof version), ERROR_SUCCESS);
        const fs::path here = fs::path(platform::utf8_to_utf16(platform::current_executable_path())).parent_path();
        old_installer_ = here / L"velkaro-handover-0.2.20-setup.exe";
        ASSERT_TRUE(fs::exists(old_installer_));
        root_ = fs::path(L"C:\\") / (L"velkaro-handover-" + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(root_);
        folder_ = root_ / folder_name();
        log_ = root_ / L"handover.log";
        set_env(L"VELKARO_TEST_HANDOVER_LOG", platform::utf16_to_utf8(log_.wstring()));
        set_env(L"VELKARO_UPDATE_ENDPOINT",
                "https://localhost:" + env("VELKARO_TEST_DEVSERVICE_PORT") + "/updates/windows/latest.json");
        set_env(L"VELKARO_EXTRA_CA_FILE", env("VELKARO_TEST_CA_FILE"));
        platform::UniqueHandle installer = start_installer(old_installer_, {"/S"});
        ASSERT_TRUE(installer);
        ASSERT_EQ(WaitForSingleObject(installer.get(), 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(installer.get(), &code);
        ASSERT_EQ(code, 0u);
        ASSERT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.20.0");
    }

    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, RUNTIME_KEY);
        if (root_.empty()) return;
        if (fs::exists(folder_ / L"uninstall.exe")) {
            (void)platform::run_and_wait({platform::utf16_to_utf8((folder_ / L"uninstall.exe").wstring()), "/S"});
            // The uninstaller goes on from a copy of itself and removes the
            // folder last; a remove_all beside it can spin for good when the
            // folder goes while it is being listed.
            wait_until([&] { return !fs::exists(folder_); });
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Starts the installed program, as a user would, and waits until its
    // log (and that of the versions after it) reads `expected`, or strays.
    void run_installed(const std::string& expected) {
        const auto started = platform::spawn_detached({platform::utf16_to_utf8((folder_ / L"velkaro.exe").wstring())});
        ASSERT_TRUE(started) << started.error();
        std::string log;
        wait_until([&] {
            log = read_text(log_);
            return log.size() >= expected.size() || expected.compare(0, log.size(), log) != 0;
        });
        EXPECT_EQ(log, expected) << "stderr:\n" << read_text(log_.wstring() + L".stderr");
    }

    virtual std::wstring folder_name() const { return L"Velkaro"; }

    // The installer started with `switches` into the folder; null when it
    // could not be. /D= goes last and unquoted, as NSIS takes it, whatever
    // blanks it holds.
    platform::UniqueHandle start_installer(const fs::path& installer, std::vector<std::string> switches) {
        switches.insert(switches.begin(), platform::utf16_to_utf8(installer.wstring()));
        std::wstring line = platform::windows_command_line(switches) + L" /D=" + folder_.wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return {};
        CloseHandle(info.hThread);
        return platform::UniqueHandle(info.hProcess);
    }

    // The uninstall entry names another folder, which an installer not
    // told where to install would take.
    fs::path record_installation_elsewhere() {
        const fs::path elsewhere = root_ / L"Elsewhere";
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, UNINSTALL_KEY, L"InstallLocation", REG_SZ, elsewhere.c_str(),
                                  static_cast<DWORD>((elsewhere.wstring().size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        return elsewhere;
    }

    fs::path old_installer_, root_, folder_, log_;
};

// A program folder whose name has blanks and letters beyond ASCII, as a
// user's own folder may.
class UpdateHandOverIntoAnUnusualFolder : public UpdateHandOver {
protected:
    std::wstring folder_name() const override { return L"Vel kar\u00f6 \u00c5\u0159"; }
};

TEST_F(UpdateHandOver, TheRunningAppIsReplacedByTheNewVersionWhichStarts) {
    ASSERT_EQ(control("/control/updates", {{"version", "0.2.21"}, {"artefactFile", env("VELKARO_TEST_NEW_INSTALLER")}}), 200);
    // The installation on record is elsewhere: only the running app's own
    // folder is updated.
    const fs::path elsewhere = record_installation_elsewhere();
    // The old instance ended before the installer went on: the installer
    // waits for it, and only then wrote the new program and started it.
    run_installed("0.2.20 started\n0.2.20 offered 0.2.21\n0.2.20 handed over\n0.2.21 started\n0.2.21 up to date\n");
    EXPECT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.21.0");
    EXPECT_FALSE(fs::exists(elsewhere / L"velkaro.exe"));
    EXPECT_TRUE(wait_until([] { return !installer_running(); }, std::chrono::seconds(30)));
    const std::string stderr_text = read_text(log_.wstring() + L".stderr");
    EXPECT_NE(stderr_text.find("[process] exiting for the update's installer"), std::string::npos) << stderr_text;
}

TEST_F(UpdateHandOverIntoAnUnusualFolder, TheRunningAppIsReplacedThereByTheNewVersionWhichStarts) {
    ASSERT_EQ(control("/control/updates", {{"version", "0.2.21"}, {"artefactFile", env("VELKARO_TEST_NEW_INSTALLER")}}), 200);
    // Only the folder the installer is told counts, not the one on record.
    record_installation_elsewhere();
    run_installed("0.2.20 started\n0.2.20 offered 0.2.21\n0.2.20 handed over\n0.2.21 started\n0.2.21 up to date\n");
    EXPECT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.21.0");
    EXPECT_TRUE(wait_until([] { return !installer_running(); }, std::chrono::seconds(30)));
}

// A process id the system has given to another program since: the app it
// named has ended, so the installer does not wait for it.
TEST_F(UpdateHandOver, AProcessIdOfAnotherProgramIsNotWaitedFor) {
    platform::UniqueHandle installer = start_installer(fs::path(env("VELKARO_TEST_NEW_INSTALLER")),
                                                       {"/P", "/UPDATE=" + std::to_string(GetCurrentProcessId())});
    ASSERT_TRUE(installer);
    // Well below the installer's own wait for the app.
    if (WaitForSingleObject(installer.get(), 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the installer waited; it shows: " << platform::utf16_to_utf8(installer_message_box().second);
        TerminateProcess(installer.get(), 1);
        return;
    }
    DWORD code = 1;
    GetExitCodeProcess(installer.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.21.0");
    std::string log;
    EXPECT_TRUE(wait_until([&] { return (log = read_text(log_)) == "0.2.21 started\n0.2.21 up to date\n"; })) << log;
}

// The new files cannot be written: the old program starts again, and the
// passive installer says why first.
TEST_F(UpdateHandOver, AFailedInstallStartsTheOldProgramAgain) {
    ASSERT_EQ(control("/control/updates", {{"version", "0.2.21"}, {"artefactFile", env("VELKARO_TEST_NEW_INSTALLER")}}), 200);
    platform::UniqueHandle in_use(CreateFileW((folder_ / L"WebView2Loader.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(in_use.get(), INVALID_HANDLE_VALUE);
    const auto started = platform::spawn_detached({platform::utf16_to_utf8((folder_ / L"velkaro.exe").wstring())});
    ASSERT_TRUE(started) << started.error();
    const std::string handed_over = "0.2.20 started\n0.2.20 offered 0.2.21\n0.2.20 handed over\n";
    ASSERT_TRUE(wait_until([&] { return read_text(log_) == handed_over; })) << read_text(log_);
    // The old version, started again, finds nothing newer this time.
    ASSERT_EQ(control("/control/updates", {{"version", "0.2.20"}}), 200);
    std::pair<HWND, std::wstring> box;
    ASSERT_TRUE(wait_until([&] { return (box = installer_message_box()).first != nullptr; }))
        << "log:\n" << read_text(log_);
    EXPECT_NE(box.second.find(L"could not be installed"), std::wstring::npos) << platform::utf16_to_utf8(box.second);
    PostMessageW(box.first, WM_COMMAND, IDOK, 0);
    const std::string expected = handed_over + "0.2.20 started\n0.2.20 up to date\n";
    std::string log;
    EXPECT_TRUE(wait_until([&] { return (log = read_text(log_)) == expected; })) << log;
    EXPECT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.20.0");
    EXPECT_TRUE(wait_until([] { return !installer_running(); }, std::chrono::seconds(30)));
}

TEST_F(UpdateHandOver, AnInstallerOfAnotherVersionThanOfferedIsRefusedAndNothingRuns) {
    // Genuinely signed, but 0.2.21 offered as 0.2.22.
    ASSERT_EQ(control("/control/updates", {{"version", "0.2.22"}, {"artefactFile", env("VELKARO_TEST_NEW_INSTALLER")}}), 200);
    run_installed("0.2.20 started\n0.2.20 offered 0.2.22\n"
                  "0.2.20 install failed: The installer is version 0.2.21, not the offered 0.2.22\n");
    EXPECT_EQ(file_version(folder_ / L"velkaro.exe"), "0.2.20.0");
    EXPECT_FALSE(installer_running());
}

}  // namespace
