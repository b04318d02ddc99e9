/*
 * Runs the shell application. run() initialises the platform, sets up plug-ins in order, creates
 * the windows, calls the set-up hook and enters the loop. A page's message goes from
 * on_page_message through dispatch to a shell command or the invoke handler; its answer returns
 * through deliver. Events from other threads share batches guarded by post_mutex_, and post()
 * closes the open batch so events and posted work stay in order.
 */
#include "shell/app.h"
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <fmt/format.h>

#include "shell/bridge.h"
#include "shell/core_commands.h"
#include "shell/fatal.h"
#include "shell/platform.h"
#include "shell/process_args.h"
#include "platform/child_process.h"

namespace shell {

App::App(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
         InvokeHandler handler, std::unique_ptr<Platform> platform)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      platform_(std::move(platform)) {}

App::~App() = default;

// Linear search; the first window with that label wins, and nullptr means none.
Window* App::get_window(std::string_view label) {
    for (auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

std::vector<Window*> App::windows() {
    std::vector<Window*> out;
    for (auto& window : windows_) out.push_back(window.get());
    return out;
}

// On the UI thread an event goes out at once, so it keeps its place among
// the answers that thread sends (a command's events reach the pages before
// its answer); from other threads it is queued for the UI thread.
void App::deliver(std::function<void()> work) {
    if (platform_->on_ui_thread()) {
        work();
    } else {
        post(std::move(work));
    }
}

void App::emit(std::string_view event, const base::Json& payload) {
    // The script is built on the calling thread, before any lock is taken.
    QueuedEvent queued{std::string(event), event_script(event, payload)};
    if (platform_->on_ui_thread()) {
        const std::vector<QueuedEvent> events{std::move(queued)};
        for (auto& window : windows_) run_events(*window, events);
        return;
    }
    // One wake-up of the UI thread and one script per page for all the
    // events that arrive before it runs them.
    std::lock_guard lock(post_mutex_);
    // For example, three emits from a worker before the UI thread wakes make one post and one
    // three-line script per page. The lambda holds the batch even after open_batch_ drops it.
    if (!open_batch_) {
        open_batch_ = std::make_shared<EventBatch>();
        // Posting while holding the lock keeps batches in order with post() calls from other
        // threads.
        platform_->post([this, batch = open_batch_] { run_batch(batch); });
    }
    open_batch_->events.push_back(std::move(queued));
}

void App::emit_to(std::string_view label, std::string_view event, const base::Json& payload) {
    // Through deliver, not a batch: from another thread this calls post, which closes the open
    // batch. The window is looked up when the work runs, so a missing label drops the event.
    deliver([this, target = std::string(label), queued = QueuedEvent{std::string(event), event_script(event, payload)}] {
        if (auto* window = get_window(target)) run_events(*window, {queued});
    });
}

void App::set_listening(std::string_view label, std::string_view event, bool listening) {
    // operator[] creates an empty set even when unlistening. Because it is a set, listening twice
    // still needs only one unlisten.
    auto& events = listening_[std::string(label)];
    if (listening) {
        events.emplace(event);
    } else if (auto found = events.find(event); found != events.end()) {
        events.erase(found);
    }
}

bool App::listens(const Window& window, std::string_view event) const {
    const auto found = listening_.find(window.label());
    return found != listening_.end() && found->second.contains(event);
}

// Only the events this page listens to are joined; if it listens to none, no script runs.
void App::run_events(Window& window, const std::vector<QueuedEvent>& events) {
    std::string script;
    for (const auto& event : events) {
        if (!listens(window, event.name)) continue;
        // A line each: no event script holds a raw line break.
        if (!script.empty()) script += '\n';
        script += event.script;
    }
    if (!script.empty()) window.evaluate_script(script);
}

void App::run_batch(const std::shared_ptr<EventBatch>& batch) {
    std::vector<QueuedEvent> events;
    {
        std::lock_guard lock(post_mutex_);
        // Clears open_batch_ only if it is still this batch, since post() may already have closed
        // it and a newer batch may be open. The events are moved out under the lock because
        // emitters may still be appending.
        if (open_batch_ == batch) open_batch_.reset();
        events = std::move(batch->events);
    }
    for (auto& window : windows_) run_events(*window, events);
}

void App::post(std::function<void()> work) {
    std::lock_guard lock(post_mutex_);
    // Closing the batch orders the work: emit A, post W, emit B runs as batch{A}, then W, then
    // batch{B}.
    open_batch_.reset();
    platform_->post(std::move(work));
}

void App::run_on_ui_thread(const std::function<void()>& work) {
    // On the UI thread the work runs directly; posting and waiting there would block the loop that
    // must run it.
    if (platform_->on_ui_thread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference holds because this frame waits for done.
    post([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

void App::exit(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so buffered output is flushed first.
    std::_Exit(code);
}

Plugin* App::plugin(std::string_view name) {
    for (auto& plugin : plugins_) {
        if (plugin->name() == name) return plugin.get();
    }
    return nullptr;
}

bool App::is_local_url(std::string_view url) const {
    if (is_same_origin(url, APP_ORIGIN)) return true;
    // The dev origin counts only when dev_url is set.
    return !context_.dev_url.empty() && is_same_origin(url, context_.dev_url);
}

std::string App::page_prelude(std::string_view label) const {
    (void)label;
    std::string script;
    // Plug-in scripts are joined in plug-in order, each followed by a newline.
    for (const auto& plugin : plugins_) {
        auto extra = plugin->page_script();
        if (!extra.empty()) {
            script += extra;
            script += '\n';
        }
    }
    return script;
}

void App::on_page_message(Window& window, std::string_view page_url, std::string_view message) {
    // Only the app's own pages may reach native code; anything else is
    // dropped unanswered so a foreign page learns nothing.
    if (!is_local_url(page_url)) {
        base::log_line(fmt::format("[bridge] dropped a message from a page outside the app (window {})", window.label()));
        return;
    }
    auto parsed = parse_page_message(message);
    if (!parsed) {
        base::log_line(fmt::format("[bridge] {}", parsed.error()));
        return;
    }
    auto& msg = parsed.value();
    Invocation invocation;
    invocation.command = std::move(msg.command);
    invocation.body = std::move(msg.body);
    invocation.window_label = window.label();
    invocation.app = this;
    // The responder keeps the label, not the Window, so an answer for a window that no longer
    // exists is dropped.
    invocation.responder = Responder([this, label = window.label(), id = msg.id](bool ok, const base::Json& value) {
        deliver([this, label, script = settle_script(id, ok, value)] {
            if (auto* target = get_window(label)) target->evaluate_script(script);
        });
    });
    if (msg.refusal) {
        base::log_line(fmt::format("[bridge] {}", *msg.refusal));
        // A refused message still gets an answer, carrying the refusal text.
        invocation.responder.reject(*msg.refusal);
        return;
    }
    dispatch(invocation);
}

void App::dispatch(Invocation& invocation) {
    constexpr std::string_view prefix = "plugin:";
    const std::string& name = invocation.command;
    if (name.starts_with(prefix)) {
        handle_shell_command(name, invocation);
        return;
    }
    // With no handler, or one that returns false, the command is rejected as not found.
    if (!handler_ || !handler_(invocation)) {
        invocation.responder.reject("Command " + name + " not found");
    }
}

void App::handle_shell_command(std::string_view key, Invocation& invocation) {
    const auto bar = key.find('|');
    if (bar == std::string_view::npos) {
        invocation.responder.reject("Command " + std::string(key) + " not found");
        return;
    }
    // 7 is the length of "plugin:". For "plugin:opener|open_url", bar = 13, so the plug-in is
    // "opener" and the command is "open_url".
    const auto plugin_name = key.substr(7, bar - 7);
    const auto command = key.substr(bar + 1);
    std::string url;
    // Only a string "url" field of an object body is passed to the grant check; otherwise url
    // stays empty.
    if (const auto* args = std::get_if<base::Json>(&invocation.body); args && args->is_object()) {
        if (auto it = args->find("url"); it != args->end() && it->is_string()) url = it->get<std::string>();
    }
    // The page was checked to be local when its message arrived.
    const auto decision = check_grant(context_.grants, key, invocation.window_label, true, url);
    if (decision != GrantDecision::Allowed) {
        invocation.responder.reject(grant_refusal_text(decision, key, invocation.window_label));
        return;
    }
    // Core plug-ins are answered before any added plug-in is looked up.
    if (is_core_plugin(plugin_name)) {
        handle_core_command(*this, plugin_name, command, invocation);
        return;
    }
    // A plug-in that returns false gets the same not-found rejection as a missing one.
    if (auto* owner = plugin(plugin_name); owner && owner->handle(command, invocation)) return;
    invocation.responder.reject("Command " + std::string(key) + " not found");
}

// Calls the opener plug-in directly, without dispatch or check_grant, on behalf of "main".
// Failures are only logged, and nothing happens without an opener.
void App::open_external(std::string_view url) {
    Invocation invocation;
    invocation.command = "plugin:opener|open_url";
    invocation.body = base::Json{{"url", std::string(url)}};
    invocation.window_label = "main";
    invocation.app = this;
    invocation.responder = Responder([url = std::string(url)](bool ok, const base::Json& value) {
        if (!ok) base::log_line(fmt::format("[opener] could not open a link: {}", value.dump()));
    });
    if (auto* opener = plugin("opener")) {
        opener->handle("open_url", invocation);
    }
}

base::Result<int> App::run() {
    if (auto started = platform_->init(*this); !started) return base::fail(started.error());
    for (auto& plugin : plugins_) {
        auto ready = plugin->setup(*this);
        if (!ready) return base::fail("plug-in " + std::string(plugin->name()) + " failed to set up: " + ready.error());
    }
    for (const auto& config : context_.windows) {
        const std::string url =
            context_.dev_url.empty() ? app_page_url(config.url) : context_.dev_url + config.url;
        auto window = platform_->create_window(*this, config, url);
        if (!window) return base::fail("failed to create window " + config.label + ": " + window.error());
        windows_.push_back(std::move(window).value());
    }
    if (setup_) {
        if (auto ready = setup_(*this); !ready) {
            // A failing set-up hook ends the process here instead of returning an error.
            fatal_exit("set-up hook failed: " + ready.error());
        }
    }
    return platform_->run_loop();
}

void App::restart() {
    if (restart_handed_over_) {
        base::log_line("[process] exiting for the update's installer, which starts the new version");
        exit(0);
    }
    // Exits 0 even when spawning fails; the failure is only logged.
    auto started = platform::spawn_detached(process_arguments_with_executable());
    if (!started) base::log_line(fmt::format("[process] restart failed: {}", started.error()));
    exit(0);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    // Each call replaces the previous hook, while plugin() appends in order.
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

}  // namespace shell

