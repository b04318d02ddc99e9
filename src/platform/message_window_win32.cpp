/*
 * Creates a message-only window. create registers the class with the static procedure, then
 * creates the window under HWND_MESSAGE with the object's pointer as the creation parameter. The
 * procedure stores that pointer at WM_NCCREATE so later messages reach the handler. The destructor
 * destroys the window before unregistering its class.
 */
#include "platform/message_window.h"

#include "platform/windows_error.h"

namespace platform {

MessageWindow::MessageWindow(std::wstring class_name, Handler handler)
    : class_name_(std::move(class_name)), handler_(std::move(handler)) {}

base::Result<std::unique_ptr<MessageWindow>> MessageWindow::create(std::wstring class_name, Handler handler) {
    // If any later step fails, owner is dropped, and the destructor undoes only what window_ and
    // registered_ show was done.
    std::unique_ptr<MessageWindow> owner(new MessageWindow(std::move(class_name), std::move(handler)));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MessageWindow::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = owner->class_name_.c_str();
    if (!RegisterClassExW(&wc)) return base::fail(last_windows_error_text());
    owner->registered_ = true;
    owner->window_ = CreateWindowExW(0, owner->class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     wc.hInstance, owner.get());
    if (!owner->window_) return base::fail(last_windows_error_text());
    return owner;
}

MessageWindow::~MessageWindow() {
    if (window_) DestroyWindow(window_);
    if (registered_) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
}

LRESULT CALLBACK MessageWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Messages that arrive before WM_NCCREATE find no pointer and get the default handling.
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->handler_) {
        if (auto answer = self->handler_(message, wparam, lparam)) return *answer;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace platform
