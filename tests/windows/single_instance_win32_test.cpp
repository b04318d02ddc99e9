/*
 * Tests how a later launch claims the single-instance lock against instances in different states.
 * Some holders are acted out on a background thread (RunningInstance): it takes a named mutex and
 * may open a message window that takes the hand-over through WM_COPYDATA. Others run in a separate
 * probe executable (InstanceProcess), which signals a named event once it holds the lock. Each
 * case builds its names from the process id and a counter or suffix, so cases never meet each
 * other's mutex, window or event. The last tests check the mutex's access list against the current
 * user's SID, and check that a registered quit message reaches the handler.
 */
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/message_window.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_command_line.h"
#include "shell/plugins/single_instance.h"

namespace {

// The hand-over the later launch sends; both the simulated window and the probe's written file are
// compared with this value.
const shell::HandOver LATER{{"C:\\velkaro.exe", "velkaro://auth/callback?code=1"}, "C:\\"};

// What holds the instance's mutex when a later launch comes.
struct Holder {
    const char* what;
    // Only SYNCHRONIZE for everyone else, as an instance started elevated
    // leaves a launch at the user's own level.
    bool elevated_style = false;
    // Milliseconds between taking the mutex and making the window, so a launch meets an instance
    // that holds the lock but cannot answer yet.
    DWORD window_after_ms = 0;
    // false leaves the instance with no window at all, so nothing can take a hand-over.
    bool window = true;
    // 0 keeps the mutex until the test ends.
    DWORD lets_go_after_ms = 0;  // an instance that is ending: gone after this
    // What the later launch does.
    enum { HandsOver, BecomesTheInstance, Ends } outcome = HandsOver;
};

// Owns a thread that plays the instance; construction returns only once the mutex is held, and
// destruction stops and joins the thread.
class RunningInstance {
public:
    RunningInstance(const Holder& holder, const std::wstring& name) {
        // The thread gets its own copies of holder and name; the constructor then spins until
        // run() sets holding_, so the later launch never starts before the mutex exists.
        thread_ = std::thread([this, holder, name] { run(holder, name); });
        while (!holding_) Sleep(5);
    }
    // Setting done_ ends the thread's loop, which releases the mutex if still held; join waits for
    // that, so the mutex and window are gone before the next case.
    ~RunningInstance() {
        done_ = true;
        thread_.join();
    }
    // Whether the window got a hand-over equal to LATER.
    bool received() const { return received_; }

private:
    void run(const Holder& holder, const std::wstring& name) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (holder.elevated_style) {
            // If conversion fails, descriptor stays null and the mutex gets default security;
            // LocalFree below accepts the null.
            ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                 nullptr);
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        // Created already owned; a mutex belongs to a thread, which is why this thread must also
        // be the one that releases it.
        platform::UniqueHandle mutex(CreateMutexW(&attributes, TRUE, (L"Local\\" + name).c_str()));
        LocalFree(descriptor);
        // Set only after the mutex exists, which is what the constructor waits for.
        holding_ = true;
        Sleep(holder.window_after_ms);
        std::unique_ptr<platform::MessageWindow> window;
        if (holder.window) {
            // Named as the app names its own instance window, name plus "-window".
            auto made = platform::MessageWindow::create(
                name + L"-window", [this](UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
                    if (message != WM_COPYDATA) return std::nullopt;
                    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
                    // Each WM_COPYDATA overwrites received_ with whether its bytes, read with
                    // their exact length, decode to LATER.
                    received_ = shell::decode_hand_over(std::string_view(static_cast<const char*>(data->lpData),
                                                                         data->cbData)) == LATER;
                    // TRUE tells the sender the data was taken.
                    return TRUE;
                });
            // If the window cannot be made, the instance just holds the mutex, like one without a
            // window.
            if (made) window = std::move(made).value();
        }
        const ULONGLONG started = GetTickCount64();
        while (!done_) {
            // An ending instance destroys its window first and then releases the mutex, so a
            // waiting launch finds the mutex free only after the window is gone.
            if (holder.lets_go_after_ms && GetTickCount64() - started >= holder.lets_go_after_ms) {
                window.reset();
                ReleaseMutex(mutex.get());
                mutex.reset();
            }
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
        // Released on the owning thread before UniqueHandle closes it; otherwise the mutex would
        // be left abandoned.
        if (mutex) ReleaseMutex(mutex.get());
    }

    std::thread thread_;
    std::atomic<bool> holding_ = false;
    std::atomic<bool> done_ = false;
    std::atomic<bool> received_ = false;
};

// A later launch hands over to whatever answers, takes over from an
// instance that is ending, and never runs beside one that does not answer.
TEST(SingleInstanceWin32, ALaterLaunchHandsOverTakesOverOrEnds) {
    // Fields in order: what, elevated_style, window_after_ms, window, lets_go_after_ms, outcome;
    // e.g. the third has no window and lets go after 300 ms, so the launch should wait and then
    // become the instance.
    const Holder holders[] = {
        {"an instance still making its window", false, 300},
        {"an elevated instance", true},
        {"an instance that is ending", false, 0, false, 300, Holder::BecomesTheInstance},
        {"an instance without a window that never lets go", false, 0, false, 0, Holder::Ends},
    };
    int n = 0;
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.what);
        const std::string name = "velkaro-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
        // Byte-by-byte widening, which is right here because the name is plain ASCII.
        const std::wstring wide(name.begin(), name.end());
        RunningInstance running(holder, wide);
        bool took_over = false;
        // took_over would be set only if a hand-over reached this launch itself; no case expects
        // that.
        auto later = shell::claim_single_instance(name, LATER, [&](shell::HandOver) { took_over = true; });
        // For Ends a failed claim is the passing result, so only the other outcomes treat an error
        // as a failure.
        if (holder.outcome != Holder::Ends && !later) {
            ADD_FAILURE() << later.error();
            continue;
        }
        switch (holder.outcome) {
            case Holder::HandsOver:
                // false means this launch did not become the instance; for HandsOver the window
                // must also have decoded LATER.
                EXPECT_FALSE(later.value()) << "became a second instance";
                EXPECT_TRUE(running.received());
                break;
            case Holder::BecomesTheInstance:
                EXPECT_TRUE(later.value()) << "handed over to an instance that was ending";
                break;
            case Holder::Ends:
                EXPECT_FALSE(later) << "the later launch was let run";
                break;
        }
        EXPECT_FALSE(took_over);
    }
}

// The app's own instance in a process of its own (instance_probe.cpp):
// its mutex and window, not a stand-in's, and no window class shared with
// the later launch, which runs here.
class InstanceProcess {
public:
    // The ready event is created unsignalled before the probe starts, so its signal cannot come
    // before the wait below.
    InstanceProcess(const char* mode, const std::string& name, const std::filesystem::path& file = {}) {
        const std::wstring ready_name = L"Local\\" + platform::utf8_to_utf16(name) + L"-ready";
        platform::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
        // The probe executable is looked for beside the running test executable.
        const auto probe = std::filesystem::path(platform::utf8_to_utf16(platform::current_executable_path()))
                               .replace_filename(L"velkaro_instance_probe.exe");
        std::vector<std::string> args{platform::utf16_to_utf8(probe.wstring()), mode, name,
                                      platform::utf16_to_utf8(ready_name)};
        if (!file.empty()) args.push_back(platform::utf16_to_utf8(file.wstring()));
        std::wstring line = platform::windows_command_line(args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // If the process cannot start, process_ stays empty and holding_ false, so the test's
        // check on holding() fails.
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        // Waits for whichever comes first, the ready event (index 0) or the probe's exit; holding_
        // is true only for the event, so a probe that dies or takes over 60 s leaves it false.
        HANDLE either[] = {ready.get(), process_.get()};
        holding_ = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    // The probe is killed and waited for, so its mutex and window are gone before the next block
    // starts.
    ~InstanceProcess() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        WaitForSingleObject(process_.get(), 60000);
    }
    bool holding() const { return holding_; }

private:
    platform::UniqueHandle process_;
    bool holding_ = false;
};

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SingleInstanceWin32, ALaterLaunchHandsOverToTheAppsOwnInstanceAndNeverRunsBesideAHungOne) {
    const std::string name = "velkaro-test-own-" + std::to_string(GetCurrentProcessId());
    const auto received = std::filesystem::temp_directory_path() / (name + ".hand-over");
    {
        // The hand-over the probe received is expected in the file at received, read back and
        // decoded below.
        InstanceProcess running("answer", name, received);
        ASSERT_TRUE(running.holding());
        auto later = shell::claim_single_instance(name, LATER, [](shell::HandOver) {});
        ASSERT_TRUE(later) << later.error();
        EXPECT_FALSE(later.value()) << "became a second instance";
        EXPECT_EQ(shell::decode_hand_over(read_bytes(received)), LATER);
    }
    std::filesystem::remove(received);
    {
        // A separate name, so the hung probe shares nothing with the first; it holds the lock but
        // never accepts, and the launch must fail with exactly this error rather than run.
        InstanceProcess hung("hang", name + "-hung");
        ASSERT_TRUE(hung.holding());
        auto later = shell::claim_single_instance(name + "-hung", LATER, [](shell::HandOver) {});
        ASSERT_FALSE(later) << "the later launch was let run";
        EXPECT_EQ(later.error(), "the running instance did not take the hand-over");
    }
}

// Only waiting on the mutex is open to this user, elevated or not, and
// nothing to anyone else.
TEST(SingleInstanceWin32, TheMutexLetsThisUserOnlyWaitOnIt) {
    auto sddl = shell::instance_mutex_access();
    ASSERT_TRUE(sddl) << sddl.error();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.value().c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    // A missing or null DACL grants everyone full access, so either one fails the test.
    ASSERT_TRUE(present && dacl) << "no access list: open to everyone";
    ASSERT_EQ(dacl->AceCount, 1u);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(SYNCHRONIZE));
    HANDLE raw = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw));
    platform::UniqueHandle token(raw);
    // size is updated to the length actually written.
    char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, user, size, &size));
    // SidStart is the first DWORD of the SID stored inside the ACE, so its address is the SID
    // itself; EqualSid takes non-const pointers.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    LocalFree(descriptor);

    // And the mutex the instance holds is made with it.
    const std::string name = "velkaro-test-access-" + std::to_string(GetCurrentProcessId());
    auto lock = shell::claim_single_instance(name, {{"C:\\velkaro.exe"}, "C:\\"}, [](shell::HandOver) {});
    // The fresh name means this launch must become the instance and so create the mutex.
    ASSERT_TRUE(lock && lock.value());
    const std::wstring mutex = L"Local\\" + platform::utf8_to_utf16(name);
    // Opening from the same process still goes through the DACL, so a full-access open must fail
    // while a SYNCHRONIZE open succeeds.
    platform::UniqueHandle full(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, mutex.c_str()));
    EXPECT_FALSE(full) << "opened with full access";
    platform::UniqueHandle waiting(OpenMutexW(SYNCHRONIZE, FALSE, mutex.c_str()));
    EXPECT_TRUE(waiting) << "a later launch could not wait on it";
}

// The installer's request to quit reaches the running instance's handler.
TEST(SingleInstanceWin32, TheQuitMessageAsksTheRunningInstanceToEnd) {
    const std::string name = "velkaro-test-quit-" + std::to_string(GetCurrentProcessId());
    bool quit = false;
    // The last argument is the quit handler.
    auto lock = shell::claim_single_instance(name, {{"C:\\velkaro.exe"}, "C:\\"}, [](shell::HandOver) {},
                                             [&] { quit = true; });
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(lock.value());
    const std::wstring wide(name.begin(), name.end());
    // The instance window is message-only, so it is found only under HWND_MESSAGE.
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, (wide + L"-window").c_str(), nullptr);
    ASSERT_TRUE(window);
    // RegisterWindowMessageW gives the same id for the same name in every process, which is how
    // another process can address this window.
    ASSERT_TRUE(PostMessageW(window, RegisterWindowMessageW((wide + L"-quit").c_str()), 0, 0));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(quit);
}

}  // namespace
