#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/message_window.h"
#include "platform/win32_handle.h"
#include "shell/plugins/single_instance.h"

namespace {

// A launch that comes while the running instance holds its mutex but has not
// made its window yet still hands over instead of starting a second instance.
TEST(SingleInstanceWin32, HandOverWaitsForAStartingInstancesWindow) {
    const std::string name = "velkaro-test-" + std::to_string(GetCurrentProcessId());
    const std::wstring wide(name.begin(), name.end());
    platform::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + wide).c_str()));
    ASSERT_TRUE(mutex);

    std::atomic<bool> received = false;
    std::atomic<bool> window_ready = false;
    std::thread starting([&] {
        Sleep(300);
        auto window = platform::MessageWindow::create(wide + L"-window", [&](UINT message, WPARAM, LPARAM lparam)
                                                          -> std::optional<LRESULT> {
            if (message != WM_COPYDATA) return std::nullopt;
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            const auto hand_over =
                shell::decode_hand_over(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
            received = hand_over.args.size() == 2 && hand_over.args[1] == "velkaro://auth/callback?code=1";
            return TRUE;
        });
        window_ready = static_cast<bool>(window);
        if (!window) return;
        MSG msg;
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (!received && GetTickCount64() < deadline) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(5);
        }
    });

    auto second = shell::claim_single_instance(name, {{"C:\\velkaro.exe", "velkaro://auth/callback?code=1"}, "C:\\"},
                                               [](shell::HandOver) { ADD_FAILURE() << "second became primary"; });
    starting.join();
    ASSERT_TRUE(window_ready);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second.value());
    EXPECT_TRUE(received);
}

}  // namespace
