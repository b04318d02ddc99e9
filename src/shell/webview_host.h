// The web view inside a Win32 window, behind a small interface: the
// WebView2 host implements it when the build has the WebView2 SDK, and
// without it there is no web view at all.
//
// Everything here is called on the UI thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/platform.h"
#include "base/result.h"

namespace shell {

// One web view filling its parent window's client area.
class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // The parent's client area, in physical pixels, after every resize.
    virtual void set_bounds(const RECT& bounds) = 0;
    // Fire and forget; dropped if the page is not loaded yet.
    virtual void evaluate_script(const std::string& script) = 0;
    // The parent window got the keyboard focus.
    virtual void focus() = 0;
    // The parent window was shown, hidden, minimised or restored: a view
    // the runtime believes visible while its window is not may stay blank
    // once shown, and a hidden one should stop drawing.
    virtual void set_visible(bool visible) = 0;
    // The parent window moved on the screen (the runtime places its popups
    // from it).
    virtual void parent_moved() = 0;
};

struct WebViewSpec {
    HWND parent = nullptr;
    std::string label;     // the window's label, for the page bridge
    std::string page_url;  // the first page
    bool transparent = false;
};

// The process's web-view runtime, made when the first window is (after the
// plug-ins are set up, so a second launch that hands over never starts
// it) and shared by every window. A host it
// creates serves the app's embedded files, gives each page the bridge and
// App::page_prelude before its own scripts, hands posted messages to
// App::on_page_message with `window`, and keeps navigation on the app's
// pages (App::is_local_url, App::open_external).
class WebViewEnvironment {
public:
    virtual ~WebViewEnvironment() = default;
    virtual base::Result<std::unique_ptr<WebViewHost>> create_view(App& app, Window& window, const WebViewSpec& spec) = 0;
};

using WebViewEnvironmentFactory =
    std::function<base::Result<std::unique_ptr<WebViewEnvironment>>(App& app, const PlatformOptions& options)>;

// How long the runtime's host waits and how often it tries again; tests
// shorten them.
struct WebViewTimings {
    // Between tries to create the environment while another process is
    // still starting or ending the browser on the data folder (a new
    // instance right after an update): a few seconds in all.
    std::vector<std::chrono::milliseconds> retry_delays{
        std::chrono::milliseconds(100), std::chrono::milliseconds(200), std::chrono::milliseconds(400),
        std::chrono::milliseconds(800), std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
        std::chrono::milliseconds(2000)};
    // Tries to bring the windows' views back after the browser process failed.
    int recovery_tries = 3;
    // How long a failed browser process may take to release the data folder.
    std::chrono::milliseconds browser_exit_wait{5000};
    // A page reported unresponsive is loaded again only after this many
    // reports spanning at least this long: a busy machine's page comes back.
    int unresponsive_reports = 3;
    std::chrono::milliseconds unresponsive_threshold{45000};
    // A process that fails again this soon after it was brought back counts
    // as one more failure in a row; this many in a row end the run.
    std::chrono::milliseconds crash_window{10000};
    int crash_limit = 4;
};

// The build's own runtime. Fails, with a text saying so, when the build has
// no web-view host.
base::Result<std::unique_ptr<WebViewEnvironment>> create_webview_environment(App& app, const PlatformOptions& options);
// The same with other timings (WebView2 builds).
base::Result<std::unique_ptr<WebViewEnvironment>> create_webview_environment_with(App& app,
                                                                                  const PlatformOptions& options,
                                                                                  const WebViewTimings& timings);

// The Win32 platform over any web-view runtime (tests bring their own).
std::unique_ptr<Platform> create_win32_platform(const PlatformOptions& options, WebViewEnvironmentFactory factory);

}  // namespace shell
