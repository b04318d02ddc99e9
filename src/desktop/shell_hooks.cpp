/*
 * Connects the shell's callbacks to the app. set_up_with starts URL-scheme registration on a
 * detached thread, subscribes to deep-link events and applies capture exclusion to the "main" and
 * "snipper" windows that have native handles. Deep-link payloads and second-launch arguments are
 * filtered down to sign-in callback URLs, which are re-emitted as "deep-link-auth" events; every
 * URL or argument written to the log passes through redact_for_log first. Global shortcuts become
 * UI events, the non-snip ones after the main window is brought forward.
 */
#include "desktop/shell_hooks.h"

#include <thread>

#include "base/encoding.h"
#include "base/log.h"
#include "desktop/url_scheme.h"
#include "desktop/window_protection.h"
#include "platform/thread.h"
#include "shell/plugins/deep_link.h"

namespace desktop {

namespace {

// Does nothing when no window is labelled "main".
void show_and_focus_main(shell::App& app) {
    shell::Window* main = app.get_window("main");
    if (!main) return;
    // Focus is tried even when showing failed.
    (void)main->show();
    (void)main->set_focus();
}

void protect(shell::App& app, std::string_view label) {
    shell::Window* window = app.get_window(label);
    if (window && window->native_handle()) apply_capture_exclusion(*window, label);
}

}  // namespace

bool is_auth_callback(std::string_view url) {
    return url.find("auth/callback") != std::string_view::npos || url.find("auth%2Fcallback") != std::string_view::npos;
}

std::string_view redact_for_log(std::string_view text) { return base::without_query(text); }

// Example: {"a?t=1", "x\"y"} becomes ["a", "x\"y"], the query cut off and the inner quote escaped.
std::string redacted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : redact_for_log(items[i])) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

base::Result<void> setup_app(shell::App& app) { return set_up_with(app, register_url_scheme); }

base::Result<void> set_up_with(shell::App& app, std::function<void()> register_scheme) {
    // Left to finish on its own: it touches nothing of the app, and a quit
    // while it runs needs it no more.
    std::thread([register_scheme = std::move(register_scheme)] {
        platform::set_current_thread_name("velkaro-url-scheme");
        register_scheme();
    }).detach();
    shell::listen_deep_link_urls(app, [&app](const std::string& payload) { handle_deep_link_urls(app, payload); });
    protect(app, "main");
    protect(app, "snipper");
    return {};
}

void forward_second_instance_deep_link(shell::App& app, const std::vector<std::string>& args,
                                       const std::string& working_directory) {
    (void)working_directory;
    base::log_line("[single-instance] argv: " + redacted_list(args));
    show_and_focus_main(app);
    // args[0] is the program path, so only the second argument can be the URL; any further
    // arguments are ignored.
    if (args.size() < 2) return;
    const std::string& url = args[1];
    if (!is_auth_callback(url)) return;
    base::log_line("[single-instance] Forwarding deep link: " + std::string(redact_for_log(url)));
    app.emit("deep-link-auth", url);
}

void handle_deep_link_urls(shell::App& app, std::string_view payload) {
    std::vector<std::string> urls;
    // A payload wrapped in double quotes counts as one URL; anything else must parse as a JSON
    // array of strings or is dropped.
    if (payload.size() >= 2 && payload.front() == '"' && payload.back() == '"') {
        // Taken as it stands, not unescaped.
        urls.emplace_back(payload.substr(1, payload.size() - 2));
    } else {
        auto parsed = base::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
        if (!parsed.is_array()) return;
        for (const auto& item : parsed) {
            // One non-string item drops the whole payload, including the URLs already collected.
            if (!item.is_string()) return;
            urls.push_back(item.get<std::string>());
        }
    }
    for (const auto& url : urls) {
        base::log_line("[deep-link] Received URL: " + std::string(redact_for_log(url)));
        if (is_auth_callback(url)) app.emit("deep-link-auth", url);
    }
}

void handle_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState state) {
    // Only presses act. The shortcut's text is matched by key name with S checked before D, so a
    // text holding both starts snipping.
    if (state == shell::ShortcutState::Released) return;
    const std::string text = shortcut.text();
    if (text.find("KeyS") != std::string::npos) {
        base::log_line("[hotkey] Alt+S → snip mode");
        app.emit("start-snip-ui", nullptr);
        return;
    }
    show_and_focus_main(app);
    app.emit(text.find("KeyD") != std::string::npos ? "discard-session-ui" : "toggle-recording-ui", nullptr);
}

}  // namespace desktop
