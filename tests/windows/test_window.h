// A real top-level Win32 window for the tests, painted in two known colours
// (top half, bottom half), and a shell::Window over it for code that takes one.
#pragma once

#include <windows.h>

#include <string>

#include "shell/app.h"

namespace wintest {

// Each colour differs between its red and blue channels, so a swapped channel order shows as a
// wrong pixel.
inline constexpr COLORREF TOP_COLOUR = RGB(200, 30, 40);
inline constexpr COLORREF BOTTOM_COLOUR = RGB(20, 180, 60);

class PaintedWindow {
public:
    // topmost defaults to true, so the window sits above others and a screen grab sees it.
    PaintedWindow(int x, int y, int width, int height, bool topmost = true) {
        // Registered once per process on first use; a failed registration gives atom 0, then
        // CreateWindowExW fails and hwnd_ stays null.
        static const ATOM window_class = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &PaintedWindow::procedure;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VelkaroTestPaintedWindow";
            return RegisterClassW(&wc);
        }();
        // WS_POPUP has no frame, so the client area is exactly width by height at x, y.
        hwnd_ = CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, MAKEINTATOM(window_class), L"velkaro test",
                                WS_POPUP | WS_VISIBLE, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        if (hwnd_) {
            // UpdateWindow sends WM_PAINT at once, and pump handles what else is queued, so the
            // window is painted before the constructor returns.
            UpdateWindow(hwnd_);
            pump();
        }
    }
    ~PaintedWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    // Not copyable, so only one object destroys the window.
    PaintedWindow(const PaintedWindow&) = delete;
    PaintedWindow& operator=(const PaintedWindow&) = delete;

    HWND hwnd() const { return hwnd_; }

    // Handles whatever is queued (paints, activation), without waiting.
    static void pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

private:
    // Handles painting only; every other message goes to the default procedure.
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wparam, lparam);
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT client;
        GetClientRect(hwnd, &client);
        RECT top = client;
        // Splits at client.bottom / 2, the same row the tests use; a height of 48 makes rows 0 to
        // 23 the top colour and 24 to 47 the bottom.
        top.bottom = client.bottom / 2;
        RECT bottom = client;
        bottom.top = top.bottom;
        HBRUSH top_brush = CreateSolidBrush(TOP_COLOUR);
        HBRUSH bottom_brush = CreateSolidBrush(BOTTOM_COLOUR);
        FillRect(dc, &top, top_brush);
        FillRect(dc, &bottom, bottom_brush);
        // FillRect does not select the brushes into the DC, so they can be deleted right after;
        // new ones are made on each paint.
        DeleteObject(top_brush);
        DeleteObject(bottom_brush);
        EndPaint(hwnd, &paint);
        return 0;
    }

    HWND hwnd_ = nullptr;
};

// Only what the protection code asks of a window: its label and handle.
class HwndWindow final : public shell::Window {
public:
    // Keeps the handle without destroying it.
    HwndWindow(std::string label, HWND hwnd) : label_(std::move(label)), hwnd_(hwnd) {}
    const std::string& label() const override { return label_; }
    // These actions report success without touching the window, and sizes and positions read as
    // default values.
    base::Result<void> show() override { return {}; }
    base::Result<void> hide() override { return {}; }
    base::Result<void> set_focus() override { return {}; }
    // Visibility is the one state read from the real window.
    bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    bool is_focused() const override { return false; }
    base::Result<void> set_size(double, double) override { return {}; }
    base::Result<void> set_min_size(std::optional<double>, std::optional<double>) override { return {}; }
    base::Result<void> set_max_size(std::optional<double>, std::optional<double>) override { return {}; }
    base::Result<void> set_position(int, int) override { return {}; }
    base::Result<void> set_always_on_top(bool) override { return {}; }
    base::Result<void> start_dragging() override { return {}; }
    shell::PhysicalSize inner_size() const override { return {}; }
    shell::PhysicalSize outer_size() const override { return {}; }
    shell::PhysicalPosition inner_position() const override { return {}; }
    shell::PhysicalPosition outer_position() const override { return {}; }
    double scale_factor() const override { return 1.0; }
    std::optional<shell::Monitor> current_monitor() const override { return std::nullopt; }
    std::string title() const override { return {}; }
    // Hands back the HWND for code that works on the real window.
    void* native_handle() const override { return hwnd_; }
    void evaluate_script(const std::string&) override {}

private:
    std::string label_;
    HWND hwnd_;
};

}  // namespace wintest
