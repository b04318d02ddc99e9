// Single instance on Windows: a named mutex in the session's namespace
// tells a later launch that an instance runs; it finds the instance's
// message-only window by class name and hands over its arguments with
// WM_COPYDATA, which the running instance receives on its UI thread.
#include <windows.h>

#include "platform/message_window.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"
#include "shell/plugins/single_instance.h"

namespace shell {

namespace {

// Marks our WM_COPYDATA messages among any others the window might get.
constexpr ULONG_PTR HAND_OVER_TAG = 0x564b4c31;  // "VKL1"

// An instance that is still starting holds the mutex before its window
// exists; a later launch waits this long for it rather than run as a second
// full instance.
constexpr ULONGLONG WINDOW_WAIT_MS = 5000;
constexpr DWORD WINDOW_POLL_MS = 50;

HWND wait_for_running_window(const std::wstring& class_name) {
    const ULONGLONG deadline = GetTickCount64() + WINDOW_WAIT_MS;
    for (;;) {
        if (HWND running = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) return running;
        if (GetTickCount64() >= deadline) return nullptr;
        Sleep(WINDOW_POLL_MS);
    }
}

class WindowInstanceLock final : public InstanceLock {
public:
    WindowInstanceLock(platform::UniqueHandle mutex, std::unique_ptr<platform::MessageWindow> window)
        : mutex_(std::move(mutex)), window_(std::move(window)) {}

private:
    platform::UniqueHandle mutex_;
    std::unique_ptr<platform::MessageWindow> window_;
};

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::string& name, const HandOver& mine,
                                                             std::function<void(HandOver)> on_hand_over) {
    const std::wstring wide = platform::utf8_to_utf16(name);
    platform::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + wide).c_str()));
    if (!mutex) return base::fail(platform::last_windows_error_text());
    const std::wstring class_name = wide + L"-window";
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        HWND running = wait_for_running_window(class_name);
        if (!running) return base::fail("the running instance has no window to hand over to");
        // Only the foreground process may pass on the right to take the
        // foreground; without it the running window would only flash.
        DWORD running_process = 0;
        GetWindowThreadProcessId(running, &running_process);
        if (running_process) AllowSetForegroundWindow(running_process);
        const std::string bytes = encode_hand_over(mine);
        COPYDATASTRUCT data{HAND_OVER_TAG, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 10000,
                                 &answer) ||
            answer != TRUE) {
            return base::fail("the running instance did not take the hand-over");
        }
        return std::unique_ptr<InstanceLock>();
    }
    auto window = platform::MessageWindow::create(
        class_name,
        [on_hand_over = std::move(on_hand_over)](UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
            if (message != WM_COPYDATA) return std::nullopt;
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data->dwData != HAND_OVER_TAG) return FALSE;
            on_hand_over(decode_hand_over(std::string_view(static_cast<const char*>(data->lpData), data->cbData)));
            return TRUE;
        });
    if (!window) return base::fail(window.error());
    return std::unique_ptr<InstanceLock>(std::make_unique<WindowInstanceLock>(std::move(mutex), std::move(window).value()));
}

}  // namespace shell
