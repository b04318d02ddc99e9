// A message-only window of the calling thread (Windows), whose messages go
// to a handler: the way a thread receives WM_HOTKEY or WM_COPYDATA. Create,
// use and destroy it on one thread, the one that runs its message loop.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace platform {

class MessageWindow {
public:
    // A value answers the message; nullopt leaves it to the default handling.
    using Handler = std::function<std::optional<LRESULT>(UINT message, WPARAM wparam, LPARAM lparam)>;

    // The class name must be unique in the process; others may look the window up by it.
    static base::Result<std::unique_ptr<MessageWindow>> create(std::wstring class_name, Handler handler);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND hwnd() const { return window_; }

private:
    MessageWindow(std::wstring class_name, Handler handler);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::wstring class_name_;
    Handler handler_;
    HWND window_ = nullptr;
    bool registered_ = false;
};

}  // namespace platform
