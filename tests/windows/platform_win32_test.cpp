/*
 * Tests the Win32 platform layer on real windows, with fake web views in place of the browser
 * control. FakeEnvironment hands each new window a FakeView, and every view writes what it was
 * told into one shared ViewLog under its mutex, keyed by window label. Tests then read back page
 * URLs, scripts, bounds, visibility changes and move counts. Win32PlatformTest owns a platform
 * inside an App that never runs, opens windows from the application context's records, and
 * destroys the windows before the App. Win32RealInput adds real mouse input through SendInput, and
 * the standalone tests run a whole App, a missing web view runtime and the folder opener.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_context.h"
#include "shell/bridge.h"
#include "shell/plugins/opener.h"
#include "shell/webview_host.h"
#include "shell/window_edges.h"

namespace {

using shell::App;
using shell::WindowConfig;

// What the fake web views saw, by window label.
struct ViewLog {
    // Every FakeView write and every test read takes this lock, because views may be called while
    // the test or another thread reads the log.
    std::mutex mutex;
    // The page URL from the spec passed to create_view; a second view under the same label would
    // overwrite it.
    std::map<std::string, std::string> first_page;
    // Scripts in the order evaluate_script received them, so tests can compare whole sequences per
    // window.
    std::map<std::string, std::vector<std::string>> scripts;
    // Only the last rectangle is kept; each set_bounds call replaces the previous one.
    std::map<std::string, RECT> bounds;
    // One entry per set_visible call, so the full history of transitions can be compared, not just
    // the final state.
    std::map<std::string, std::vector<bool>> visibility;
    // Counts parent_moved calls; operator[] starts a label that never moved at 0.
    std::map<std::string, int> moves;
    // The calling thread of every evaluate_script across all labels, checked against the UI
    // thread.
    std::vector<DWORD> script_threads;
};

class FakeView final : public shell::WebViewHost {
public:
    // Holds a reference, so the log must outlive the view; in the fixture log_ is declared before
    // app_ and windows_ and is therefore destroyed after them.
    FakeView(ViewLog& log, std::string label) : log_(log), label_(std::move(label)) {}
    void set_bounds(const RECT& bounds) override {
        std::lock_guard lock(log_.mutex);
        log_.bounds[label_] = bounds;
    }
    void evaluate_script(const std::string& script) override {
        std::lock_guard lock(log_.mutex);
        log_.scripts[label_].push_back(script);
        log_.script_threads.push_back(GetCurrentThreadId());
    }
    // Focus requests are not recorded; no test checks them.
    void focus() override {}
    void set_visible(bool visible) override {
        std::lock_guard lock(log_.mutex);
        log_.visibility[label_].push_back(visible);
    }
    void parent_moved() override {
        std::lock_guard lock(log_.mutex);
        ++log_.moves[label_];
    }

private:
    ViewLog& log_;
    std::string label_;
};

class FakeEnvironment final : public shell::WebViewEnvironment {
public:
    explicit FakeEnvironment(ViewLog& log) : log_(log) {}
    // Never fails: records the spec's page URL and returns a new FakeView for the spec's label.
    base::Result<std::unique_ptr<shell::WebViewHost>> create_view(App&, shell::Window&,
                                                                   const shell::WebViewSpec& spec) override {
        std::lock_guard lock(log_.mutex);
        log_.first_page[spec.label] = spec.page_url;
        // The FakeView pointer is converted to the base interface so it fits the Result's type.
        return std::unique_ptr<shell::WebViewHost>(std::make_unique<FakeView>(log_, spec.label));
    }

private:
    ViewLog& log_;
};

// The windows exactly as the application context describes them.
WindowConfig context_record(std::string_view label) {
    // Builds a fresh application context on each call and returns the first record with the
    // matching label.
    for (const auto& config : generate_app_context({}).windows) {
        if (config.label == label) return config;
    }
    // Marks the test failed but still returns an empty record, so the caller continues rather than
    // crashing here.
    ADD_FAILURE() << "no window record " << label;
    return {};
}

WindowConfig main_record() { return context_record("main"); }

WindowConfig snipper_record() {
    // The record's own title is replaced by one with a non-ASCII character, which
    // SnipperRecordStartsHiddenAndTopmost reads back.
    auto config = context_record("snipper");
    config.title = "Snipper \xe2\x9c\x82";  // the title goes through UTF-16
    return config;
}

// A platform with fake web views inside an App that is not running, so
// each test drives windows and the loop itself.
class Win32PlatformTest : public testing::Test {
protected:
    void SetUp() override {
        // The factory lambda is how the platform obtains its web view environment; here it always
        // yields a FakeEnvironment writing into log_.
        auto platform = shell::create_win32_platform({}, [this](App&, const shell::PlatformOptions&) {
            return base::Result<std::unique_ptr<shell::WebViewEnvironment>>(
                std::unique_ptr<shell::WebViewEnvironment>(std::make_unique<FakeEnvironment>(log_)));
        });
        // Taken before std::move hands ownership to the App; stays valid while app_ owns the
        // platform.
        platform_ = platform.get();
        // Empty context, no plugins and no set-up callback, so no window is opened unless a test
        // opens it.
        app_ = std::make_unique<App>(shell::AppContext{}, std::vector<std::unique_ptr<shell::Plugin>>{}, nullptr,
                                     nullptr, std::move(platform));
        // init must succeed before create_window is used; a failure stops the test in SetUp.
        auto ready = platform_->init(*app_);
        ASSERT_TRUE(ready) << ready.error();
    }
    void TearDown() override {
        // Windows go first because they were made by the platform that app_ owns.
        windows_.clear();
        app_.reset();
    }

    shell::Window& open(const WindowConfig& config) {
        // The page URL comes from app_page_url on the record's url, which is what first_page later
        // shows.
        auto window = platform_->create_window(*app_, config, shell::app_page_url(config.url));
        EXPECT_TRUE(window) << (window ? "" : window.error());
        // A reference cannot be returned for a failed window, so the process ends after the EXPECT
        // has reported the error.
        if (!window) std::abort();
        // The window object lives on the heap, so the returned reference stays valid when windows_
        // reallocates.
        windows_.push_back(std::move(window).value());
        return *windows_.back();
    }

    static HWND hwnd(const shell::Window& window) { return static_cast<HWND>(window.native_handle()); }
    static LONG_PTR ex_style(const shell::Window& window) { return GetWindowLongPtrW(hwnd(window), GWL_EXSTYLE); }
    static LONG_PTR style(const shell::Window& window) { return GetWindowLongPtrW(hwnd(window), GWL_STYLE); }
    static int scaled(const shell::Window& window, double logical) {
        // Logical to physical pixels, rounding halves up: at scale 1.5, 41 gives 61.5 + 0.5 = 62;
        // at 1.25, 580 gives 725.5, truncated to 725.
        return static_cast<int>(logical * window.scale_factor() + 0.5);
    }

    ViewLog log_;
    shell::Platform* platform_ = nullptr;
    std::unique_ptr<App> app_;
    std::vector<std::unique_ptr<shell::Window>> windows_;
};

TEST_F(Win32PlatformTest, MainRecordMakesAFramelessTransparentToolWindowCentredOnItsMonitor) {
    auto& main = open(main_record());
    ASSERT_TRUE(IsWindow(hwnd(main)));
    EXPECT_TRUE(main.is_visible());
    EXPECT_EQ(main.title(), "Velkaro");
    EXPECT_TRUE(ex_style(main) & WS_EX_TOOLWINDOW) << "hidden from the taskbar";
    // Transparent through the web view's own pixels: no redirection surface,
    // and no layering, whose one alpha would make every pixel opaque.
    EXPECT_TRUE(ex_style(main) & WS_EX_NOREDIRECTIONBITMAP);
    EXPECT_FALSE(ex_style(main) & WS_EX_LAYERED);
    EXPECT_FALSE(ex_style(main) & WS_EX_TOPMOST);
    EXPECT_TRUE(style(main) & WS_POPUP);
    EXPECT_FALSE(style(main) & WS_CAPTION);
    EXPECT_TRUE(style(main) & WS_THICKFRAME) << "resizable";

    const auto size = main.inner_size();
    // Sizes are compared in physical pixels, so the test holds at any DPI.
    EXPECT_EQ(size.width, scaled(main, 580));
    EXPECT_EQ(size.height, scaled(main, 460));
    // Frameless: the client area is the whole window.
    EXPECT_EQ(main.outer_size().width, size.width);
    EXPECT_EQ(main.outer_size().height, size.height);

    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(hwnd(main), MONITOR_DEFAULTTONEAREST), &info);
    const auto position = main.outer_position();
    // Centred in the work area with integer division: a 1920-wide work area from 0 and a 725-wide
    // window give (1920 - 725) / 2 = 597.
    EXPECT_EQ(position.x, info.rcWork.left + (info.rcWork.right - info.rcWork.left - size.width) / 2);
    EXPECT_EQ(position.y, info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - size.height) / 2);

    std::lock_guard lock(log_.mutex);
    // The record's url, passed through app_page_url, became this address for the first page.
    EXPECT_EQ(log_.first_page["main"], "app://localhost/index.html");
}

TEST_F(Win32PlatformTest, SnipperRecordStartsHiddenAndTopmost) {
    auto& snipper = open(snipper_record());
    // Hidden at creation, per the snipper record.
    EXPECT_FALSE(snipper.is_visible());
    EXPECT_TRUE(ex_style(snipper) & WS_EX_NOREDIRECTIONBITMAP);
    EXPECT_FALSE(ex_style(snipper) & WS_EX_LAYERED);
    EXPECT_TRUE(ex_style(snipper) & WS_EX_TOPMOST);
    EXPECT_TRUE(ex_style(snipper) & WS_EX_TOOLWINDOW);
    EXPECT_EQ(snipper.title(), "Snipper \xe2\x9c\x82");
    // Only the width is checked against the record.
    EXPECT_EQ(snipper.inner_size().width, scaled(snipper, 800));
}

TEST_F(Win32PlatformTest, ShowHideAndClose) {
    auto& snipper = open(snipper_record());
    ASSERT_TRUE(snipper.show());
    EXPECT_TRUE(snipper.is_visible());
    ASSERT_TRUE(snipper.hide());
    EXPECT_FALSE(snipper.is_visible());
    ASSERT_TRUE(snipper.set_focus());
    EXPECT_TRUE(snipper.is_visible()) << "focusing a hidden window shows it";
    // Closing from the system hides; the app ends only by quit.
    SendMessageW(hwnd(snipper), WM_CLOSE, 0, 0);
    // The handle still exists after WM_CLOSE, so the window was hidden rather than destroyed.
    EXPECT_TRUE(IsWindow(hwnd(snipper)));
    EXPECT_FALSE(snipper.is_visible());
}

TEST_F(Win32PlatformTest, TheWebViewIsVisibleExactlyWhileItsWindowIsShownAndNotMinimised) {
    auto& snipper = open(snipper_record());
    auto seen = [&] {
        std::lock_guard lock(log_.mutex);
        return log_.visibility["snipper"];
    };
    EXPECT_TRUE(seen().empty()) << "created hidden, the view was never made visible";
    ASSERT_TRUE(snipper.show());
    ASSERT_TRUE(snipper.hide());
    ASSERT_TRUE(snipper.set_focus());  // shows it too
    ShowWindow(hwnd(snipper), SW_MINIMIZE);
    ShowWindow(hwnd(snipper), SW_RESTORE);
    SendMessageW(hwnd(snipper), WM_CLOSE, 0, 0);  // hides
    // Show gives true, hide false, set_focus true, minimise false, restore true and WM_CLOSE
    // false, six transitions in all.
    EXPECT_EQ(seen(), (std::vector<bool>{true, false, true, false, true, false}));
}

TEST_F(Win32PlatformTest, TheWebViewHearsOfEveryMove) {
    auto& main = open(main_record());
    const auto moves = [&] {
        std::lock_guard lock(log_.mutex);
        return log_.moves["main"];
    };
    const int before = moves();
    ASSERT_TRUE(main.set_position(40, 50));
    // One set_position gives exactly one parent_moved notification.
    EXPECT_EQ(moves(), before + 1);
    ASSERT_TRUE(main.set_size(600, 500));
    EXPECT_EQ(moves(), before + 1) << "a resize in place is no move";
}

TEST_F(Win32PlatformTest, SizeAndPositionOperations) {
    auto& main = open(main_record());
    ASSERT_TRUE(main.set_size(640, 480));
    EXPECT_EQ(main.inner_size().width, scaled(main, 640));
    EXPECT_EQ(main.inner_size().height, scaled(main, 480));
    {
        std::lock_guard lock(log_.mutex);
        // The view is inset by the resize band on each side, so its right edge is the width minus
        // one scaled border.
        EXPECT_EQ(log_.bounds["main"].right, main.inner_size().width - scaled(main, shell::RESIZE_BORDER))
            << "the web view follows the window";
    }

    ASSERT_TRUE(main.set_position(10, 20));
    EXPECT_EQ(main.outer_position().x, 10);
    EXPECT_EQ(main.outer_position().y, 20);
    // Frameless, the client origin coincides with the window origin.
    EXPECT_EQ(main.inner_position().x, 10);
    EXPECT_EQ(main.inner_position().y, 20);

    // A new minimum applies at once.
    ASSERT_TRUE(main.set_min_size(700, 500));
    // Raising the minimum above the current size grows the window at once.
    EXPECT_EQ(main.inner_size().width, scaled(main, 700));
    EXPECT_EQ(main.inner_size().height, scaled(main, 500));
    // Lowered (ghost mode), the window can shrink below the record's minimum.
    ASSERT_TRUE(main.set_min_size(100, 40));
    ASSERT_TRUE(main.set_size(120, 44));
    EXPECT_EQ(main.inner_size().width, scaled(main, 120));
    EXPECT_EQ(main.inner_size().height, scaled(main, 44));
    // A maximum shrinks only the side that is too large.
    ASSERT_TRUE(main.set_size(900, 300));
    ASSERT_TRUE(main.set_max_size(600, std::nullopt));
    // std::nullopt leaves the height unbounded: 900 wide shrinks to 600, while the height of 300
    // stays.
    EXPECT_EQ(main.inner_size().width, scaled(main, 600));
    EXPECT_EQ(main.inner_size().height, scaled(main, 300));
}

TEST_F(Win32PlatformTest, SizeLimitsReachTheSystemsResizeTracking) {
    auto& main = open(main_record());
    MINMAXINFO info{};
    // Pre-filled so the test can tell whether the handler wrote a maximum or left the system's
    // value alone.
    info.ptMaxTrackSize = {5000, 5000};
    SendMessageW(hwnd(main), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // The record's minimum of 480 by 340 logical pixels, scaled to physical.
    EXPECT_EQ(info.ptMinTrackSize.x, scaled(main, 480));
    EXPECT_EQ(info.ptMinTrackSize.y, scaled(main, 340));
    EXPECT_EQ(info.ptMaxTrackSize.x, 5000) << "no maximum in the record";
    ASSERT_TRUE(main.set_max_size(1000, 800));
    SendMessageW(hwnd(main), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMaxTrackSize.x, scaled(main, 1000));
    EXPECT_EQ(info.ptMaxTrackSize.y, scaled(main, 800));
}

TEST_F(Win32PlatformTest, FramelessEdgesResizeTheWindow) {
    auto& main = open(main_record());
    ASSERT_TRUE(main.set_position(100, 100));
    const auto size = main.outer_size();
    const int border = scaled(main, shell::RESIZE_BORDER);
    // The last pixel inside the window, one less than its right edge.
    const int right = 100 + size.width - 1;
    const int bottom = 100 + size.height - 1;
    const int mid_x = 100 + size.width / 2;
    const int mid_y = 100 + size.height / 2;
    struct Hit {
        int x, y;
        LRESULT expected;
    };
    // Corners use 101, one pixel inside the top-left edge. A point 20 pixels below the top is
    // already client, so no caption strip is reported.
    const Hit rows[] = {
        {101, 101, HTTOPLEFT},     {mid_x, 101, HTTOP},       {right, 101, HTTOPRIGHT},
        {101, mid_y, HTLEFT},      {mid_x, mid_y, HTCLIENT},  {right, mid_y, HTRIGHT},
        {101, bottom, HTBOTTOMLEFT}, {mid_x, bottom, HTBOTTOM}, {right, bottom, HTBOTTOMRIGHT},
        {mid_x, 100 + 20, HTCLIENT},
        // Just inside the band, and the first pixel past it.
        {100 + border - 1, mid_y, HTLEFT}, {100 + border, mid_y, HTCLIENT},
    };
    for (const auto& row : rows) {
        // WM_NCHITTEST takes screen coordinates, which is why every row is offset by the window's
        // position of 100.
        EXPECT_EQ(SendMessageW(hwnd(main), WM_NCHITTEST, 0, MAKELPARAM(row.x, row.y)), row.expected)
            << "at " << row.x << "," << row.y;
    }

    // The web view would take every press; it stops short of the band.
    {
        std::lock_guard lock(log_.mutex);
        const RECT view = log_.bounds["main"];
        EXPECT_EQ(view.left, border);
        EXPECT_EQ(view.top, border);
        EXPECT_EQ(view.right, size.width - border);
        EXPECT_EQ(view.bottom, size.height - border);
    }

    // Over the band the pointer stays the arrow the page shows.
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    for (const LRESULT hit : {HTLEFT, HTTOPRIGHT, HTBOTTOM}) {
        // TRUE means the handler took WM_SETCURSOR; the low word of lParam carries the hit code.
        EXPECT_TRUE(SendMessageW(hwnd(main), WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd(main)),
                                 MAKELPARAM(hit, WM_MOUSEMOVE)));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW)) << "hit " << hit;
    }

    // Maximized, there are no edges to drag and the web view fills the window.
    ShowWindow(hwnd(main), SW_MAXIMIZE);
    RECT client{};
    GetClientRect(hwnd(main), &client);
    // The client's left edge at mid-height, converted to screen coordinates for the hit test.
    POINT left_edge{0, client.bottom / 2};
    ClientToScreen(hwnd(main), &left_edge);
    EXPECT_EQ(SendMessageW(hwnd(main), WM_NCHITTEST, 0, MAKELPARAM(left_edge.x, left_edge.y)), HTCLIENT);
    std::lock_guard lock(log_.mutex);
    // With no band to reserve, the view starts at 0 and ends at the client's right edge.
    EXPECT_EQ(log_.bounds["main"].left, 0);
    EXPECT_EQ(log_.bounds["main"].right, client.right);
}

TEST_F(Win32PlatformTest, TheSnipOverlayHasNoEdgesToResize) {
    auto& snipper = open(snipper_record());
    ASSERT_TRUE(snipper.set_position(0, 0));
    const auto size = snipper.outer_size();
    // A selection that starts at the screen's edge is the page's.
    for (const POINT point : {POINT{0, 0}, POINT{size.width - 1, size.height / 2}, POINT{size.width / 2, 0}}) {
        EXPECT_EQ(SendMessageW(hwnd(snipper), WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y)), HTCLIENT);
    }
    std::lock_guard lock(log_.mutex);
    const RECT view = log_.bounds["snipper"];
    // The view covers the whole window, with no inset for a band.
    EXPECT_EQ(view.left, 0);
    EXPECT_EQ(view.top, 0);
    EXPECT_EQ(view.right, size.width);
    EXPECT_EQ(view.bottom, size.height);
}

// Real mouse input through the system, so these run alone (RUN_SERIAL):
// the cursor and the button state are the whole session's.
class Win32RealInput : public Win32PlatformTest {
protected:
    static void mouse(DWORD flags, POINT at) {
        // Absolute input is in 1/65536 of the screen; rounded up, it maps
        // back to this very pixel.
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        INPUT input{};
        input.type = INPUT_MOUSE;
        // Ceiling of x * 65536 / width: x = 100 on a 1920-wide screen gives 3414, and 3414 * 1920
        // / 65536 is about 100.02, so pixel 100.
        input.mi.dx = static_cast<LONG>((static_cast<long long>(at.x) * 65536 + width - 1) / width);
        input.mi.dy = static_cast<LONG>((static_cast<long long>(at.y) * 65536 + height - 1) / height);
        // MOVE and ABSOLUTE are always added, so every call places the cursor; flags of 0 is a
        // plain move.
        input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &input, sizeof input);
    }

    // Presses the primary button at from, moves to to and releases it; the
    // release comes from another thread, as the system's sizing loop holds
    // this one until then.
    static void drag(POINT from, POINT to) {
        // The cursor is placed first so the press lands on from.
        mouse(0, from);
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // This thread moves to `to` and releases after pauses of 150 ms, while the test thread is
        // inside the press.
        std::thread hand([&] {
            Sleep(150);
            mouse(0, to);
            Sleep(150);
            mouse(MOUSEEVENTF_LEFTUP, to);
            SetEvent(done);
        });
        // The press goes from this thread; a sizing loop it starts runs inside DispatchMessage
        // below until the release arrives.
        mouse(MOUSEEVENTF_LEFTDOWN, from);
        const DWORD until = GetTickCount() + 5000;
        MSG message;
        // Pumps until the helper signals done or 5 s pass, waking every 100 ms or on new input.
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 && GetTickCount() < until) {
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        }
        // Joined before CloseHandle, because the helper uses `done` by reference.
        hand.join();
        CloseHandle(done);
        // Gives the last messages time to arrive, then handles them.
        Sleep(50);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
};

TEST_F(Win32RealInput, DraggingTheRightEdgeResizesDownToTheMinimum) {
    auto& main = open(main_record());
    // On top, the window is the one under the injected cursor, not whatever lies above it.
    ASSERT_TRUE(main.set_always_on_top(true));
    ASSERT_TRUE(main.set_position(100, 100));
    const int border = scaled(main, shell::RESIZE_BORDER);
    const auto start = main.outer_size();
    const int mid_y = 100 + start.height / 2;
    // Two pixels in from the right edge, inside the resize band.
    const int right = 100 + start.width - 2;

    drag({right, mid_y}, {right + 60, mid_y});
    EXPECT_EQ(main.outer_size().width, start.width + 60);
    EXPECT_EQ(main.outer_size().height, start.height);
    {
        std::lock_guard lock(log_.mutex);
        EXPECT_EQ(log_.bounds["main"].right, start.width + 60 - border) << "the web view follows the resize";
    }

    // A 460-pixel drag to the left asks for less than the minimum, so the width stops there.
    drag({right + 60, mid_y}, {right - 400, mid_y});
    EXPECT_EQ(main.inner_size().width, scaled(main, 480)) << "not below the minimum";

    // Past the band a press is the page's.
    const int page = 100 + main.outer_size().width - border - 1;
    const auto before = main.outer_size();
    drag({page, mid_y}, {page + 60, mid_y});
    EXPECT_EQ(main.outer_size().width, before.width);
    // Neither resize nor move: the press over the page dragged nothing.
    EXPECT_EQ(main.outer_position().x, 100);
}

TEST_F(Win32PlatformTest, AlwaysOnTopTurnsOnAndOff) {
    auto& main = open(main_record());
    ASSERT_TRUE(main.set_always_on_top(true));
    EXPECT_TRUE(ex_style(main) & WS_EX_TOPMOST);
    ASSERT_TRUE(main.set_always_on_top(false));
    EXPECT_FALSE(ex_style(main) & WS_EX_TOPMOST);
}

TEST_F(Win32PlatformTest, ScaleAndMonitor) {
    auto& main = open(main_record());
    const double scale = main.scale_factor();
    // At 144 DPI, for example, the scale is 144 / 96 = 1.5.
    EXPECT_EQ(scale, GetDpiForWindow(hwnd(main)) / 96.0);
    const auto monitor = main.current_monitor();
    ASSERT_TRUE(monitor.has_value());
    EXPECT_FALSE(monitor->name.empty());
    EXPECT_GT(monitor->size.width, 0);
    EXPECT_GT(monitor->size.height, 0);
    EXPECT_EQ(monitor->scale_factor, scale);
}

TEST_F(Win32PlatformTest, DraggingWithoutAPressedButtonDoesNothing) {
    auto& main = open(main_record());
    const auto before = main.outer_position();
    // Succeeds even though no button is held.
    ASSERT_TRUE(main.start_dragging());
    // Anything it queued would run here; nothing may hang or move.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    EXPECT_EQ(main.outer_position().x, before.x);
    EXPECT_EQ(main.outer_position().y, before.y);
}

TEST_F(Win32PlatformTest, WorkPostedFromAnotherThreadRunsOnTheUiThreadInOrder) {
    const DWORD ui_thread = GetCurrentThreadId();
    std::vector<int> order;
    std::vector<DWORD> threads;
    std::thread poster([&] {
        // The poster is not the UI thread; the test thread that built the platform is.
        EXPECT_FALSE(platform_->on_ui_thread());
        for (int i = 0; i < 200; ++i) {
            // The vectors are captured by reference and read only after run_loop returns and the
            // poster has joined.
            platform_->post([&, i] {
                order.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
        }
        // Queued behind the work, so the loop ends after all of it ran.
        platform_->quit_loop(5);
    });
    EXPECT_TRUE(platform_->on_ui_thread());
    // Blocks this thread handling posted work until the quit request is reached, then returns its
    // status.
    const int status = platform_->run_loop();
    poster.join();
    EXPECT_EQ(status, 5);
    ASSERT_EQ(order.size(), 200u);
    // 200 items in the order they were posted, each run on the UI thread.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const DWORD thread : threads) EXPECT_EQ(thread, ui_thread);
}

TEST(Win32App, EventsFromAnotherThreadReachThePagesOnTheUiThread) {
    ViewLog log;
    auto platform = shell::create_win32_platform({}, [&](App&, const shell::PlatformOptions&) {
        return base::Result<std::unique_ptr<shell::WebViewEnvironment>>(
            std::unique_ptr<shell::WebViewEnvironment>(std::make_unique<FakeEnvironment>(log)));
    });
    shell::Platform* raw = platform.get();
    shell::AppContext context;
    // Two windows, so broadcasts and targeted events can be told apart.
    context.windows = {main_record(), snipper_record()};
    std::thread session;
    DWORD ui_thread = 0;
    App app(std::move(context), {}, [&](App& running) -> base::Result<void> {
        // The set-up callback's thread is taken as the UI thread that every script must run on.
        ui_thread = GetCurrentThreadId();
        EXPECT_NE(running.get_window("main"), nullptr);
        EXPECT_NE(running.get_window("snipper"), nullptr);
        // main listens only to audio-status; snipper listens to both events.
        running.set_listening("main", "audio-status", true);
        running.set_listening("snipper", "audio-status", true);
        running.set_listening("snipper", "snip-result", true);
        // Emits from a thread other than the UI thread; joined after app.run returns.
        session = std::thread([&running, raw] {
            // emit reaches every listening window, while emit_to reaches only the named one.
            running.emit("audio-status", base::Json{{"status", "connected"}});
            running.emit_to("snipper", "snip-result", base::Json{{"ok", true}});
            raw->quit_loop(7);
        });
        return {};
    }, nullptr, std::move(platform));

    auto status = app.run();
    session.join();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status.value(), 7);

    // Built with event_script, so the exact script text each view received is compared.
    const auto everywhere = shell::event_script("audio-status", base::Json{{"status", "connected"}});
    const auto only_snipper = shell::event_script("snip-result", base::Json{{"ok", true}});
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.scripts["main"], std::vector<std::string>{everywhere});
    EXPECT_EQ(log.scripts["snipper"], (std::vector<std::string>{everywhere, only_snipper}));
    for (const DWORD thread : log.script_threads) EXPECT_EQ(thread, ui_thread);
}

// No WebView2 Runtime exists here, and no loader beside the tests: whichever
// host the build has, the app names what is missing instead of running.
TEST(Win32App, WithoutAWebViewTheAppSaysSoInsteadOfRunning) {
    shell::AppContext context;
    context.windows = {main_record()};
    // Platform::create gives the real web view environment, unlike the fakes above.
    App app(std::move(context), {}, nullptr, nullptr, shell::Platform::create({}));
    auto status = app.run();
    ASSERT_FALSE(status);
    // The error must name WebView2, so the user learns what is missing.
    EXPECT_NE(status.error().find("WebView2"), std::string::npos) << status.error();
}

TEST(Win32Opener, PathsThatAreNotFoldersAreNeverOpened) {
    // "open" on a program would run it.
    const char* rows[] = {"C:\\Windows\\System32\\cmd.exe", "C:\\velkaro-no-such-folder", "relative\\thing.bat"};
    for (const char* target : rows) {
        // Each target is a program, a missing folder or a relative path; every one must be
        // refused.
        auto opened = shell::open_with_default_handler(target);
        EXPECT_FALSE(opened) << target;
    }
}

}  // namespace
