// Win32 windows and message loop. The web view inside each window comes
// from the WebViewEnvironment (webview_host.h); work posted from other
// threads reaches the UI thread through a hidden message-only window
// (posted messages to a window, unlike thread messages, are not lost in the
// system's modal loops for moving and resizing).
#include <windows.h>
#include <dwmapi.h>
#include <shellscalingapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_window.h"
#include "platform/utf16.h"
#include "platform/windows_error.h"
#include "shell/platform.h"
#include "shell/webview_host.h"
#include "shell/window_edges.h"

namespace shell {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"VelkaroWindow";
constexpr wchar_t MESSAGE_CLASS[] = L"VelkaroShellPosted";
constexpr UINT WM_RUN_POSTED = WM_APP + 1;
int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

// Every monitor's whole and work areas, in the system's order.
std::vector<MonitorAreas> monitor_areas() {
    std::vector<MonitorAreas> monitors;
    const auto add = [](HMONITOR monitor, HDC, RECT*, LPARAM into) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(monitor, &info)) {
            const auto rect = [](const RECT& r) { return DesktopRect{r.left, r.top, r.right, r.bottom}; };
            reinterpret_cast<std::vector<MonitorAreas>*>(into)->push_back({rect(info.rcMonitor), rect(info.rcWork)});
        }
        return TRUE;
    };
    EnumDisplayMonitors(nullptr, nullptr, add, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

class Win32Window final : public Window {
public:
    Win32Window(App& app, const WindowConfig& config)
        : app_(app),
          label_(config.label),
          decorations_(config.decorations),
          resizable_(config.resizable),
          resize_from_edges_(config.resize_from_edges),
          activate_on_show_(config.focus),
          min_width_(config.min_width),
          min_height_(config.min_height),
          max_width_(config.max_width),
          max_height_(config.max_height) {}

    ~Win32Window() override {
        view_.reset();
        if (hwnd_) DestroyWindow(hwnd_);
    }

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    base::Result<void> create(const WindowConfig& config, WebViewEnvironment& environment, const std::string& page_url) {
        DWORD style = WS_CLIPCHILDREN;
        if (decorations_) {
            style |= WS_OVERLAPPEDWINDOW;
            if (!resizable_) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
        } else {
            // WS_THICKFRAME keeps the system's resizing and snapping;
            // WM_NCCALCSIZE below takes its visible frame away.
            style |= WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
            if (resizable_) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
        }
        DWORD ex_style = 0;
        if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
        // No redirection surface: the web view's own transparent pixels are
        // what the desktop composes, with nothing of ours behind them (a
        // layered window with one alpha has no see-through pixels at all).
        if (config.transparent) ex_style |= WS_EX_NOREDIRECTIONBITMAP;
        if (config.always_on_top) ex_style |= WS_EX_TOPMOST;

        const std::wstring title = platform::utf8_to_utf16(config.title);
        hwnd_ = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!hwnd_) return base::fail("CreateWindowExW failed: " + platform::last_windows_error_text());
        if (!decorations_ && config.shadow) {
            const MARGINS shadow{1, 1, 1, 1};
            DwmExtendFrameIntoClientArea(hwnd_, &shadow);
        }

        const double scale = scale_factor();
        const SIZE outer = outer_for_inner(to_physical(config.width, scale), to_physical(config.height, scale));
        POINT origin{0, 0};
        if (config.center) {
            const RECT work = monitor_work_area();
            origin = {work.left + (work.right - work.left - outer.cx) / 2, work.top + (work.bottom - work.top - outer.cy) / 2};
        } else if (config.x && config.y) {
            origin = {to_physical(*config.x, scale), to_physical(*config.y, scale)};
        }
        SetWindowPos(hwnd_, nullptr, origin.x, origin.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);

        WebViewSpec spec;
        spec.parent = hwnd_;
        spec.label = label_;
        spec.page_url = page_url;
        spec.transparent = config.transparent;
        auto view = environment.create_view(app_, *this, spec);
        if (!view) return base::fail(view.error());
        view_ = std::move(view).value();
        resize_view();
        sync_view_visibility();

        if (config.visible) return show();
        return {};
    }

    const std::string& label() const override { return label_; }

    base::Result<void> show() override {
        ShowWindow(hwnd_, activate_on_show_ ? SW_SHOW : SW_SHOWNOACTIVATE);
        return {};
    }
    base::Result<void> hide() override {
        ShowWindow(hwnd_, SW_HIDE);
        return {};
    }
    base::Result<void> set_focus() override {
        if (IsIconic(hwnd_)) {
            ShowWindow(hwnd_, SW_RESTORE);
        } else if (!IsWindowVisible(hwnd_)) {
            ShowWindow(hwnd_, SW_SHOW);
        }
        BringWindowToTop(hwnd_);
        // The system may refuse the foreground to a background process; the
        // window then flashes in its place, which is the best it allows.
        SetForegroundWindow(hwnd_);
        SetFocus(hwnd_);
        return {};
    }
    bool is_visible() const override { return IsWindowVisible(hwnd_) != FALSE; }
    bool is_focused() const override { return GetForegroundWindow() == hwnd_; }

    base::Result<void> set_size(double width, double height) override {
        const double scale = scale_factor();
        return set_inner_size(to_physical(width, scale), to_physical(height, scale));
    }
    base::Result<void> set_min_size(std::optional<double> width, std::optional<double> height) override {
        min_width_ = width;
        min_height_ = height;
        return apply_size_limits();
    }
    base::Result<void> set_max_size(std::optional<double> width, std::optional<double> height) override {
        max_width_ = width;
        max_height_ = height;
        return apply_size_limits();
    }
    base::Result<void> set_position(int x, int y) override {
        if (!SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
            return base::fail("SetWindowPos failed: " + platform::last_windows_error_text());
        }
        return {};
    }
    base::Result<void> set_always_on_top(bool on_top) override {
        if (!SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                          SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
            return base::fail("SetWindowPos failed: " + platform::last_windows_error_text());
        }
        return {};
    }
    base::Result<void> start_dragging() override {
        // The page asks on a press of the primary button. If it is already
        // up there is nothing to drag, and the system's move loop would wait
        // for a release that never comes.
        const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
        if (!(GetAsyncKeyState(primary) & 0x8000)) return {};
        POINT cursor{};
        GetCursorPos(&cursor);
        // The web view holds the mouse capture; the caption press hands the
        // drag to the system. Posted, so the page's call is answered first.
        ReleaseCapture();
        PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        return {};
    }
    PhysicalSize inner_size() const override {
        RECT rect{};
        GetClientRect(hwnd_, &rect);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }
    PhysicalSize outer_size() const override {
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }
    PhysicalPosition inner_position() const override {
        POINT origin{0, 0};
        ClientToScreen(hwnd_, &origin);
        return {origin.x, origin.y};
    }
    PhysicalPosition outer_position() const override {
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        return {rect.left, rect.top};
    }
    double scale_factor() const override {
        const UINT dpi = GetDpiForWindow(hwnd_);
        return dpi ? dpi / 96.0 : 1.0;
    }
    std::optional<Monitor> current_monitor() const override {
        HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST);
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
        UINT dpi_x = 96, dpi_y = 96;
        if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
        const RECT& area = info.rcMonitor;
        return Monitor{platform::utf16_to_utf8(info.szDevice),
                       {area.left, area.top},
                       {area.right - area.left, area.bottom - area.top},
                       dpi_x / 96.0};
    }
    std::string title() const override {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
        return platform::utf16_to_utf8(text);
    }
    void* native_handle() const override { return hwnd_; }

    void evaluate_script(const std::string& script) override {
        if (view_) view_->evaluate_script(script);
    }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            auto* self = static_cast<Win32Window*>(create->lpCreateParams);
            self->hwnd_ = hwnd;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
        if (message == WM_NCDESTROY) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            self->hwnd_ = nullptr;
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
        return self->handle(message, wparam, lparam);
    }

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
        case WM_NCCALCSIZE:
            if (!decorations_ && wparam) {
                // The client area is the whole window; a maximized one is
                // kept to the work area instead of spilling over the edges.
                if (IsZoomed(hwnd_)) {
                    RECT& proposed = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0];
                    if (const auto work = maximized_work_area(
                            {proposed.left, proposed.top, proposed.right, proposed.bottom}, monitor_areas())) {
                        proposed = {work->left, work->top, work->right, work->bottom};
                    }
                }
                return 0;
            }
            break;
        case WM_NCHITTEST:
            if (resizes_from_edges()) return edge_hit(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
            break;
        case WM_SETCURSOR:
            // The pointer keeps its arrow over the edges too, as it does over
            // the page; the system shows its sizing pointer only while sizing.
            if (reinterpret_cast<HWND>(wparam) == hwnd_ && is_edge_hit(LOWORD(lparam))) {
                SetCursor(LoadCursorW(nullptr, IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_GETMINMAXINFO:
            apply_size_limits(*reinterpret_cast<MINMAXINFO*>(lparam));
            return 0;
        case WM_SIZE:
            resize_view();
            sync_view_visibility();
            return 0;
        case WM_WINDOWPOSCHANGED:
            // Shown or hidden by any route (show, hide, focus, the system);
            // the default handling then sends WM_SIZE and WM_MOVE.
            sync_view_visibility();
            break;
        case WM_MOVE:
            if (view_) view_->parent_moved();
            return 0;
        case WM_ERASEBKGND:
            // Nothing is painted: the band around the web view stays see-through.
            return 1;
        case WM_SETFOCUS:
            if (view_) view_->focus();
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_CLOSE:
            // The app ends only by quit; closing a window hides it.
            ShowWindow(hwnd_, SW_HIDE);
            return 0;
        default:
            break;
        }
        return DefWindowProcW(hwnd_, message, wparam, lparam);
    }

    // Frameless windows get their edges from us: the web view stops short of
    // a band along them, and presses there start the system's resizing.
    bool resizes_from_edges() const {
        return !decorations_ && resizable_ && resize_from_edges_ && !IsZoomed(hwnd_) &&
               !held_at_one_size(min_width_, min_height_, max_width_, max_height_);
    }

    int border() const { return to_physical(RESIZE_BORDER, scale_factor()); }

    LRESULT edge_hit(POINT point) const {
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        const auto edge = edge_at(rect.right - rect.left, rect.bottom - rect.top, point.x - rect.left,
                                  point.y - rect.top, border());
        if (!edge) return HTCLIENT;
        switch (*edge) {
        case WindowEdge::north: return HTTOP;
        case WindowEdge::south: return HTBOTTOM;
        case WindowEdge::east: return HTRIGHT;
        case WindowEdge::west: return HTLEFT;
        case WindowEdge::north_east: return HTTOPRIGHT;
        case WindowEdge::north_west: return HTTOPLEFT;
        case WindowEdge::south_east: return HTBOTTOMRIGHT;
        case WindowEdge::south_west: return HTBOTTOMLEFT;
        }
        return HTCLIENT;
    }

    static bool is_edge_hit(WORD hit) { return hit >= HTLEFT && hit <= HTBOTTOMRIGHT; }

    RECT monitor_work_area() const {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
        return info.rcWork;
    }

    // Window size for a client area of this size.
    SIZE outer_for_inner(int width, int height) const {
        if (!decorations_) return {width, height};
        RECT rect{0, 0, width, height};
        AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), GetDpiForWindow(hwnd_));
        return {rect.right - rect.left, rect.bottom - rect.top};
    }

    base::Result<void> set_inner_size(int width, int height) {
        const SIZE outer = outer_for_inner(width, height);
        if (!SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
            return base::fail("SetWindowPos failed: " + platform::last_windows_error_text());
        }
        return {};
    }

    void apply_size_limits(MINMAXINFO& info) const {
        const double scale = scale_factor();
        if (min_width_ || min_height_) {
            const SIZE min = outer_for_inner(to_physical(min_width_.value_or(0), scale),
                                             to_physical(min_height_.value_or(0), scale));
            if (min_width_) info.ptMinTrackSize.x = min.cx;
            if (min_height_) info.ptMinTrackSize.y = min.cy;
        }
        if (max_width_ || max_height_) {
            const SIZE max = outer_for_inner(to_physical(max_width_.value_or(0), scale),
                                             to_physical(max_height_.value_or(0), scale));
            if (max_width_) info.ptMaxTrackSize.x = max.cx;
            if (max_height_) info.ptMaxTrackSize.y = max.cy;
        }
    }

    // New limits apply at once, as they do on the other platform, not only
    // at the user's next resize.
    // New limits may also start or end resizing from the edges, which moves
    // the view's edge band.
    base::Result<void> apply_size_limits() {
        auto result = enforce_size_limits();
        resize_view();
        return result;
    }

    base::Result<void> enforce_size_limits() {
        const double scale = scale_factor();
        const PhysicalSize now = inner_size();
        int width = now.width;
        int height = now.height;
        if (min_width_) width = std::max(width, to_physical(*min_width_, scale));
        if (min_height_) height = std::max(height, to_physical(*min_height_, scale));
        if (max_width_) width = std::min(width, to_physical(*max_width_, scale));
        if (max_height_) height = std::min(height, to_physical(*max_height_, scale));
        if (width == now.width && height == now.height) return {};
        return set_inner_size(width, height);
    }

    // The web view is visible while its window is shown and not minimised.
    void sync_view_visibility() {
        if (!view_) return;
        const bool visible = IsWindowVisible(hwnd_) && !IsIconic(hwnd_);
        if (visible == view_visible_) return;
        view_visible_ = visible;
        view_->set_visible(visible);
    }

    void resize_view() {
        if (!view_) return;
        RECT rect{};
        GetClientRect(hwnd_, &rect);
        if (resizes_from_edges()) {
            const int band = std::min({border(), static_cast<int>(rect.right) / 2, static_cast<int>(rect.bottom) / 2});
            InflateRect(&rect, -band, -band);
        }
        view_->set_bounds(rect);
    }

    App& app_;
    std::string label_;
    bool decorations_;
    bool resizable_;
    bool resize_from_edges_;
    bool activate_on_show_;
    std::optional<double> min_width_, min_height_, max_width_, max_height_;
    HWND hwnd_ = nullptr;
    std::unique_ptr<WebViewHost> view_;
    bool view_visible_ = false;
};

class Win32Platform final : public Platform {
public:
    Win32Platform(const PlatformOptions& options, WebViewEnvironmentFactory factory)
        : options_(options), factory_(std::move(factory)) {}

    ~Win32Platform() override {
        environment_.reset();
        posted_hwnd_.store(nullptr);
        messages_.reset();
        if (window_class_) UnregisterClassW(WINDOW_CLASS, GetModuleHandleW(nullptr));
        if (com_initialized_) CoUninitialize();
    }

    base::Result<void> init(App&) override {
        ui_thread_ = GetCurrentThreadId();
        // Physical pixels everywhere; each window follows its monitor's DPI.
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        // The web view and the shell's dialogs need a single-threaded apartment.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        com_initialized_ = SUCCEEDED(com);

        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = &Win32Window::window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // The icon group of the executable's resources.
        window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        window_class.lpszClassName = WINDOW_CLASS;
        window_class_ = RegisterClassExW(&window_class);
        if (!window_class_) return base::fail("RegisterClassExW failed: " + platform::last_windows_error_text());

        auto messages = platform::MessageWindow::create(MESSAGE_CLASS, [this](UINT message, WPARAM, LPARAM) {
            if (message != WM_RUN_POSTED) return std::optional<LRESULT>();
            run_posted();
            return std::optional<LRESULT>(0);
        });
        if (!messages) return base::fail("cannot create the message window: " + messages.error());
        messages_ = std::move(messages).value();
        posted_hwnd_.store(messages_->hwnd());
        return {};
    }

    base::Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config,
                                                  const std::string& page_url) override {
        if (!messages_) return base::fail("the platform is not initialised");
        // Made with the first window, after the plug-ins are set up: a second
        // launch hands over before the runtime starts. One for every window,
        // so all share the runtime's processes and the data folder.
        if (!environment_) {
            auto environment = factory_(app, options_);
            if (!environment) return base::fail(environment.error());
            environment_ = std::move(environment).value();
        }
        auto window = std::make_unique<Win32Window>(app, config);
        if (auto created = window->create(config, *environment_, page_url); !created) return base::fail(created.error());
        return std::unique_ptr<Window>(std::move(window));
    }

    int run_loop() override {
        // Work posted before now (a second launch's hand-over, a shortcut)
        // waited for the windows and the set-up hook, in its order.
        loop_running_ = true;
        run_posted();
        MSG message{};
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return status_;
    }

    void quit_loop(int status) override {
        if (!on_ui_thread()) {
            post([this, status] { quit_loop(status); });
            return;
        }
        status_ = status;
        PostQuitMessage(status);
    }

    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        // One wake-up runs everything queued so far, so a wake-up the system
        // refuses (its queue is full) only delays the work until the next.
        if (HWND messages = posted_hwnd_.load()) PostMessageW(messages, WM_RUN_POSTED, 0, 0);
    }

    bool on_ui_thread() const override { return GetCurrentThreadId() == ui_thread_; }

private:
    void run_posted() {
        // A loop run while the first window waits for the runtime is not yet the app's.
        if (!loop_running_) return;
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(posted_);
        }
        for (auto& work : batch) work();
    }

    PlatformOptions options_;
    WebViewEnvironmentFactory factory_;
    std::unique_ptr<WebViewEnvironment> environment_;
    DWORD ui_thread_ = 0;
    bool com_initialized_ = false;
    ATOM window_class_ = 0;
    std::unique_ptr<platform::MessageWindow> messages_;
    // The message window's handle, for posting from other threads.
    std::atomic<HWND> posted_hwnd_{nullptr};
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    bool loop_running_ = false;
    int status_ = 0;
};

}  // namespace

std::unique_ptr<Platform> create_win32_platform(const PlatformOptions& options, WebViewEnvironmentFactory factory) {
    return std::make_unique<Win32Platform>(options, std::move(factory));
}

std::unique_ptr<Platform> Platform::create(const PlatformOptions& options) {
    return create_win32_platform(options, &create_webview_environment);
}

}  // namespace shell
