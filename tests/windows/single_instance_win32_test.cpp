#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/message_window.h"
#include "platform/win32_handle.h"
#include "shell/plugins/single_instance.h"

namespace {

const shell::HandOver LATER{{"C:\\velkaro.exe", "velkaro://auth/callback?code=1"}, "C:\\"};

// What holds the instance's mutex when a later launch comes.
struct Holder {
    const char* what;
    // Only SYNCHRONIZE for everyone else, as an instance started elevated
    // leaves a launch at the user's own level.
    bool elevated_style = false;
    DWORD window_after_ms = 0;
    bool window = true;
    bool pumps = true;           // false: the window's thread hangs
    DWORD lets_go_after_ms = 0;  // an instance that is ending: gone after this
    // What the later launch does.
    enum { HandsOver, BecomesTheInstance, Ends } outcome = HandsOver;
};

class RunningInstance {
public:
    RunningInstance(const Holder& holder, const std::wstring& name) {
        thread_ = std::thread([this, holder, name] { run(holder, name); });
        while (!holding_) Sleep(5);
    }
    ~RunningInstance() {
        done_ = true;
        thread_.join();
    }
    bool received() const { return received_; }

private:
    void run(const Holder& holder, const std::wstring& name) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (holder.elevated_style) {
            ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100000;;;WD)", SDDL_REVISION_1, &descriptor,
                                                                 nullptr);
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        platform::UniqueHandle mutex(CreateMutexW(&attributes, TRUE, (L"Local\\" + name).c_str()));
        LocalFree(descriptor);
        holding_ = true;
        Sleep(holder.window_after_ms);
        std::unique_ptr<platform::MessageWindow> window;
        if (holder.window) {
            auto made = platform::MessageWindow::create(
                name + L"-window", [this](UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
                    if (message != WM_COPYDATA) return std::nullopt;
                    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
                    received_ = shell::decode_hand_over(std::string_view(static_cast<const char*>(data->lpData),
                                                                         data->cbData)) == LATER;
                    return TRUE;
                });
            if (made) window = std::move(made).value();
        }
        const ULONGLONG started = GetTickCount64();
        while (!done_) {
            if (holder.lets_go_after_ms && GetTickCount64() - started >= holder.lets_go_after_ms) {
                window.reset();
                ReleaseMutex(mutex.get());
                mutex.reset();
            }
            MSG msg;
            while (holder.pumps && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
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
    const Holder holders[] = {
        {"an instance still making its window", false, 300},
        {"an elevated instance", true},
        {"an instance that is ending", false, 0, false, true, 300, Holder::BecomesTheInstance},
        {"an instance without a window that never lets go", false, 0, false, true, 0, Holder::Ends},
        {"an instance whose window does not answer", false, 0, true, false, 0, Holder::Ends},
    };
    int n = 0;
    for (const auto& holder : holders) {
        SCOPED_TRACE(holder.what);
        const std::string name = "velkaro-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++);
        const std::wstring wide(name.begin(), name.end());
        RunningInstance running(holder, wide);
        bool took_over = false;
        auto later = shell::claim_single_instance(name, LATER, [&](shell::HandOver) { took_over = true; });
        if (holder.outcome != Holder::Ends && !later) {
            ADD_FAILURE() << later.error();
            continue;
        }
        switch (holder.outcome) {
            case Holder::HandsOver:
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

// The installer's request to quit reaches the running instance's handler.
TEST(SingleInstanceWin32, TheQuitMessageAsksTheRunningInstanceToEnd) {
    const std::string name = "velkaro-test-quit-" + std::to_string(GetCurrentProcessId());
    bool quit = false;
    auto lock = shell::claim_single_instance(name, {{"C:\\velkaro.exe"}, "C:\\"}, [](shell::HandOver) {},
                                             [&] { quit = true; });
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(lock.value());
    const std::wstring wide(name.begin(), name.end());
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, (wide + L"-window").c_str(), nullptr);
    ASSERT_TRUE(window);
    ASSERT_TRUE(PostMessageW(window, RegisterWindowMessageW((wide + L"-quit").c_str()), 0, 0));
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(quit);
}

}  // namespace
