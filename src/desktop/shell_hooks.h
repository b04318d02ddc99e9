// The program's code that the shell calls back: the set-up hook, the
// second-launch callback, the deep-link URL listener and the global-shortcut
// handler. Each runs on the UI thread except the URL listener, which runs
// where the URL event is raised.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/plugins/global_shortcut.h"

namespace desktop {

// Registers the URL scheme, listens for deep-link URLs and protects both
// windows. Always succeeds.
base::Result<void> setup_app(shell::App& app);

// setup_app with the registration given: it runs on a thread of its own, so
// the first page and a second launch's hand-over do not wait behind the
// registry tool's runs.
base::Result<void> set_up_with(shell::App& app, std::function<void()> register_scheme);

// A later launch handed over its arguments (program path first).
void forward_second_instance_deep_link(shell::App& app, const std::vector<std::string>& args,
                                       const std::string& working_directory);

// The deep-link plug-in's URL event: a JSON array of URLs, or one quoted URL.
void handle_deep_link_urls(shell::App& app, std::string_view payload);

void handle_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

// A sign-in callback URL: holds "auth/callback" or "auth%2Fcallback".
bool is_auth_callback(std::string_view url);

// A URL or argument as the log may show it: up to, not including, the first
// "?" or "#", which is where sign-in credentials begin.
std::string_view redact_for_log(std::string_view text);

// ["a", "b"] with backslashes and double quotes escaped, each item redacted.
std::string redacted_list(const std::vector<std::string>& items);

}  // namespace desktop
