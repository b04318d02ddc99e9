// Single instance on Windows: a named mutex in the session's namespace,
// owned by the running instance's UI thread for its whole life, tells a
// later launch that an instance runs; it finds the instance's message-only
// window by class name and hands over its arguments with WM_COPYDATA, which
// the running instance receives on its UI thread. The same window takes the
// installer's request to quit, a registered message.
#include <windows.h>

#include "platform/access_list.h"
#include "platform/message_window.h"
#include "platform/utf16.h"
#include "platform/win32_handle.h"
#include "platform/windows_error.h"
#include "shell/plugins/single_instance.h"

namespace shell {

namespace {

// Marks our WM_COPYDATA messages among any others the window might get.
constexpr ULONG_PTR HAND_OVER_TAG = 0x564b4c31;  // "VKL1"

// An instance that is starting holds the mutex before its window exists,
// one that is ending may hold it after its window has gone: a later launch
// waits this long for either rather than run as a second instance.
constexpr ULONGLONG ANSWER_WAIT_MS = 5000;
constexpr DWORD POLL_MS = 50;
constexpr UINT SEND_TIMEOUT_MS = 5000;

class WindowInstanceLock final : public InstanceLock {
public:
    WindowInstanceLock(platform::UniqueHandle mutex, std::unique_ptr<platform::MessageWindow> window)
        : mutex_(std::move(mutex)), window_(std::move(window)) {}
    // On the thread that took it, the UI thread.
    ~WindowInstanceLock() override { ReleaseMutex(mutex_.get()); }

private:
    platform::UniqueHandle mutex_;
    std::unique_ptr<platform::MessageWindow> window_;
};

// The mutex, owned by this thread when it was free; `exists` when another
// instance has it. Its access list is explicit rather than the token's
// default: this user may open it only to wait on it, which is all a later
// launch needs, elevated or not, and nobody else may open it at all. Its
// creator keeps full access through the handle it got.
base::Result<platform::UniqueHandle> open_instance_mutex(const std::wstring& name, bool& exists) {
    auto access = instance_mutex_access();
    if (!access) return base::fail("no access list for the instance: " + access.error());
    auto attributes = platform::SddlAttributes::from(access.value());
    if (!attributes) return base::fail("no access list for the instance: " + attributes.error());
    platform::UniqueHandle mutex(CreateMutexW(attributes.value().get(), TRUE, name.c_str()));
    const DWORD created = GetLastError();
    if (mutex) {
        exists = created == ERROR_ALREADY_EXISTS;
        return mutex;
    }
    // A running instance's list lets this launch only wait on it.
    if (created != ERROR_ACCESS_DENIED) return base::fail(platform::windows_error_text(created));
    mutex.reset(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
    if (!mutex) return base::fail(platform::last_windows_error_text());
    exists = true;
    return mutex;
}

enum class Delivery { Delivered, WindowGone, NoAnswer };

Delivery hand_over_to(HWND running, const HandOver& mine) {
    // Only the foreground process may pass on the right to take the
    // foreground; without it the running window would only flash.
    DWORD running_process = 0;
    GetWindowThreadProcessId(running, &running_process);
    if (running_process) AllowSetForegroundWindow(running_process);
    const std::string bytes = encode_hand_over(mine);
    COPYDATASTRUCT data{HAND_OVER_TAG, static_cast<DWORD>(bytes.size()), const_cast<char*>(bytes.data())};
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                            SEND_TIMEOUT_MS, &answer) &&
        answer == TRUE) {
        return Delivery::Delivered;
    }
    return IsWindow(running) ? Delivery::NoAnswer : Delivery::WindowGone;
}

}  // namespace

base::Result<std::wstring> instance_mutex_access() {
    auto user = platform::current_user_sid();
    if (!user) return base::fail(user.error());
    return L"D:P(A;;0x00100000;;;" + user.value() + L")";  // SYNCHRONIZE
}

base::Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::string& name, const HandOver& mine,
                                                             std::function<void(HandOver)> on_hand_over,
                                                             std::function<void()> on_quit) {
    const std::wstring wide = platform::utf8_to_utf16(name);
    const std::wstring class_name = wide + L"-window";
    bool exists = false;
    auto mutex = open_instance_mutex(L"Local\\" + wide, exists);
    if (!mutex) return base::fail(mutex.error());
    const ULONGLONG deadline = GetTickCount64() + ANSWER_WAIT_MS;
    while (exists) {
        if (HWND running = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
            switch (hand_over_to(running, mine)) {
                case Delivery::Delivered:
                    return std::unique_ptr<InstanceLock>();
                case Delivery::NoAnswer:
                    return base::fail("the running instance did not take the hand-over");
                case Delivery::WindowGone:
                    break;  // it is ending: wait for its mutex
            }
        }
        // Abandoned: the instance ended without letting go; it is ours either way.
        const DWORD waited = WaitForSingleObject(mutex.value().get(), POLL_MS);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) break;
        if (GetTickCount64() >= deadline) return base::fail("the running instance does not answer");
    }
    // Posted by the installer to have the running app end before it replaces its files.
    const UINT quit_message = RegisterWindowMessageW((wide + L"-quit").c_str());
    auto window = platform::MessageWindow::create(
        class_name,
        [on_hand_over = std::move(on_hand_over), on_quit = std::move(on_quit), quit_message](
            UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
            if (message == quit_message && quit_message != 0) {
                if (on_quit) on_quit();
                return 0;
            }
            if (message != WM_COPYDATA) return std::nullopt;
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data->dwData != HAND_OVER_TAG) return FALSE;
            on_hand_over(decode_hand_over(std::string_view(static_cast<const char*>(data->lpData), data->cbData)));
            return TRUE;
        });
    if (!window) {
        ReleaseMutex(mutex.value().get());
        return base::fail(window.error());
    }
    // A launch at a lower integrity level (an elevated instance runs beside
    // the user's own) may still hand over; the request to quit stays with
    // processes at this instance's level.
    ChangeWindowMessageFilterEx(window.value()->hwnd(), WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    return std::unique_ptr<InstanceLock>(
        std::make_unique<WindowInstanceLock>(std::move(mutex).value(), std::move(window).value()));
}

}  // namespace shell
