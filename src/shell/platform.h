// What a toolkit backend (GTK + WebKitGTK, Win32 + WebView2) provides to the
// portable App. One implementation is linked per platform.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"

namespace shell {

struct PlatformOptions {
    // Lets a WebDriver session drive the windows (end-to-end tests).
    bool automation = false;
};

class Platform {
public:
    virtual ~Platform() = default;

    static std::unique_ptr<Platform> create(const PlatformOptions& options);

    // Toolkit start and serving of the app's own pages. UI thread.
    virtual base::Result<void> init(App& app) = 0;
    // Creates one window of the context with its web view loading `page_url`.
    virtual base::Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config,
                                                          const std::string& page_url) = 0;
    // Runs the event loop until quit(); returns its exit status.
    virtual int run_loop() = 0;
    virtual void quit_loop(int status) = 0;
    // Any thread.
    virtual void post(std::function<void()> work) = 0;
    virtual bool on_ui_thread() const = 0;
};

}  // namespace shell
