/*
 * Implements the fakes declared in fake_app.h. Window::evaluate_script splits a script into lines
 * and records each dispatch(...) call as one journal entry. Platform queues posted work under a
 * mutex, drain runs it on the calling thread, and wait_for_post waits for a post. App builds a
 * shell::App over these fakes, runs it once, and then marks every window as listening to a fixed
 * list of back-end events.
 */
#include "fake_app.h"

#include <chrono>

#include "base/json.h"

namespace fake {

void Window::evaluate_script(const std::string& script) {
    ++scripts_run;
    // Several events that waited together come as one script, a line each.
    std::size_t start = 0;
    while (start < script.size()) {
        auto end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        journal_script(script.substr(start, end - start));
        // Skips the newline. A final line without a newline ends at script.size().
        start = end + 1;
    }
}

void Window::journal_script(const std::string& script) {
    const auto open = script.find("dispatch(");
    const auto close = script.rfind(");");
    // Lines without a dispatch call are recorded only as "label.script".
    if (open == std::string::npos || close == std::string::npos) {
        journal_.add(label_ + ".script");
        return;
    }
    // 9 is the length of "dispatch(".
    const auto start = open + 9;
    // The call's arguments are wrapped in brackets and parsed as a JSON array. For a line like
    // dispatch("mic-interim","hi"); this records "main.event mic-interim \"hi\"".
    auto args = base::Json::parse("[" + script.substr(start, close - start) + "]");
    journal_.add(label_ + ".event " + args[0].get<std::string>() + " " + args[1].dump());
}

void Platform::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    // Notifying after the lock is released wakes wait_for_post.
    posted_.notify_all();
}

void Platform::drain() {
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // The work runs outside the lock, so work that posts more is not blocked, and what it
        // posts is run by this same drain.
        work();
    }
}

bool Platform::wait_for_post(std::chrono::milliseconds guard) {
    std::unique_lock lock(mutex_);
    // The predicate checks the queue, so work posted before the wait began also counts.
    return posted_.wait_for(lock, guard, [this] { return !queue_.empty(); });
}

App::App(std::vector<std::string> labels, std::vector<std::unique_ptr<shell::Plugin>> plugins,
         shell::SetupHook setup) {
    shell::AppContext context;
    context.identifier = "test.velkaro.desktop";
    context.plugins = {{"deep-link", {{"desktop", {{"schemes", {"velkaro"}}}}}}};
    for (const auto& label : labels) {
        shell::WindowConfig config;
        config.label = label;
        // Only "main" starts visible.
        config.visible = label == "main";
        context.windows.push_back(config);
    }
    auto fake_platform = std::make_unique<Platform>(journal);
    // A raw pointer is kept before ownership of the platform moves into the App.
    platform = fake_platform.get();
    app = std::make_unique<shell::App>(std::move(context), std::move(plugins), std::move(setup), nullptr,
                                       std::move(fake_platform));
    (void)app->run();
    // The pages listen to every event the back end sends.
    for (const auto& label : labels) {
        for (const char* event : {"deep-link-auth", "snip-shown", "snip-ended", "toggle-recording-ui",
                                  "discard-session-ui", "start-snip-ui", "audio-status"}) {
            app->set_listening(label, event, true);
        }
    }
}

}  // namespace fake
