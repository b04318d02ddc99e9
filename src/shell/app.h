// Our web-view application shell: an application with windows whose pages
// talk to native code through the bridge, plus plug-ins set up in order.
//
// Threads: the application's event loop runs on the thread that called
// Builder::run (the UI thread). Window operations and command bodies run
// there. emit() and post() may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/invocation.h"
#include "base/json.h"
#include "base/result.h"

namespace shell {

struct PhysicalSize {
    int width = 0;
    int height = 0;
};
struct PhysicalPosition {
    int x = 0;
    int y = 0;
};
struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

// A native window with its web view. Owned by the App; call on the UI thread.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual base::Result<void> show() = 0;
    virtual base::Result<void> hide() = 0;
    virtual base::Result<void> set_focus() = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    // Logical (device-independent) pixels.
    virtual base::Result<void> set_size(double width, double height) = 0;
    virtual base::Result<void> set_min_size(std::optional<double> width, std::optional<double> height) = 0;
    virtual base::Result<void> set_max_size(std::optional<double> width, std::optional<double> height) = 0;
    // Physical pixels of the desktop.
    virtual base::Result<void> set_position(int x, int y) = 0;
    virtual base::Result<void> set_always_on_top(bool on_top) = 0;
    virtual base::Result<void> start_dragging() = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual PhysicalSize outer_size() const = 0;
    virtual PhysicalPosition inner_position() const = 0;
    virtual PhysicalPosition outer_position() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::string title() const = 0;
    // HWND on Windows, GtkWindow* on Linux.
    virtual void* native_handle() const = 0;

    // Runs a script in the window's page (fire and forget).
    virtual void evaluate_script(const std::string& script) = 0;
};

class App;

// A plug-in: set up once, in the order it was added, before any window exists.
class Plugin {
public:
    virtual ~Plugin() = default;
    // The plug-in part of its command keys ("opener" in "plugin:opener|open_url").
    virtual std::string_view name() const = 0;
    virtual base::Result<void> setup(App&) { return {}; }
    // Script added to every page, before the page's own scripts.
    virtual std::string page_script() const { return {}; }
    // Answers an already granted "plugin:<name>|<command>". False: no such command.
    virtual bool handle(std::string_view command, Invocation& invocation) {
        (void)command;
        (void)invocation;
        return false;
    }
};

using SetupHook = std::function<base::Result<void>(App&)>;
// Returns whether it handled the invocation; unhandled ones are rejected
// with "Command {} not found".
using InvokeHandler = std::function<bool(Invocation&)>;

class Platform;

class App {
public:
    App(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
        InvokeHandler handler, std::unique_ptr<Platform> platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }

    // UI thread only.
    Window* get_window(std::string_view label);
    std::vector<Window*> windows();

    // Any thread. Delivered on the UI thread to the pages that listen.
    // Events from other threads that wait for the UI thread together go to
    // each page as one script, in the order they were emitted.
    void emit(std::string_view event, const base::Json& payload);
    void emit_to(std::string_view label, std::string_view event, const base::Json& payload);
    // UI thread: a window's page has started or stopped listening to an
    // event ("plugin:event|listen" / "unlisten"). Pages get only the events
    // they listen to.
    void set_listening(std::string_view label, std::string_view event, bool listening);

    // Any thread: queue work for the UI thread.
    void post(std::function<void()> work);
    // Any thread: run work on the UI thread and wait for it.
    void run_on_ui_thread(const std::function<void()>& work);

    [[noreturn]] void exit(int code);
    // Starts a fresh copy of this executable with the same arguments, then
    // exits 0; once the restart is handed over, it only exits.
    [[noreturn]] void restart();
    // Any thread: another program (an update's installer) waits for this
    // process to end and starts the new version itself.
    void hand_restart_over() { restart_handed_over_ = true; }

    // The plug-in of that kind, if added.
    Plugin* plugin(std::string_view name);

    // From the platform backend (UI thread): a message a page posted.
    void on_page_message(Window& window, std::string_view page_url, std::string_view message);
    // Whether a URL belongs to the app's own pages.
    bool is_local_url(std::string_view url) const;
    // The script every page gets before its own (bridge, plug-in scripts).
    std::string page_prelude(std::string_view label) const;
    // Opens an address with the system's default handler (through the opener plug-in).
    void open_external(std::string_view url);

    // Builds the plug-ins and windows, calls the set-up hook, runs the loop.
    base::Result<int> run();

private:
    struct QueuedEvent {
        std::string name;
        std::string script;
    };
    struct EventBatch {
        std::vector<QueuedEvent> events;
    };

    // Runs work now on the UI thread, or queues it there from another thread.
    void deliver(std::function<void()> work);
    // UI thread: the events of `events` that `window`'s page listens to, as one script.
    void run_events(Window& window, const std::vector<QueuedEvent>& events);
    void run_batch(const std::shared_ptr<EventBatch>& batch);
    bool listens(const Window& window, std::string_view event) const;
    void dispatch(Invocation& invocation);
    void handle_shell_command(std::string_view key, Invocation& invocation);

    AppContext context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    InvokeHandler handler_;
    std::unique_ptr<Platform> platform_;
    std::vector<std::unique_ptr<Window>> windows_;
    // UI thread: per window label, the events its page listens to.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> listening_;
    // The batch later events from other threads may join: open until other
    // work is posted after it, so everything keeps its order.
    std::mutex post_mutex_;
    std::shared_ptr<EventBatch> open_batch_;
    std::atomic<bool> restart_handed_over_{false};
};

// Assembles an App the way start-up describes it.
class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    // Returns the event loop's exit status, or an error when the application
    // cannot be built or run.
    base::Result<int> run(AppContext context);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    InvokeHandler handler_;
};

}  // namespace shell
