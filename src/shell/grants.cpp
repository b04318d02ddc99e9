/*
 * Decides whether a page may run one shell command, and words the refusal. check_grant refuses
 * every non-local page first. It then takes the window labels from a window grant that names the
 * command or, failing that, from the shared list when the command is in the sorted command list.
 * It then requires the calling window's label to be among them, and for the opener's open_url also
 * requires the URL to match a scope pattern through matches_url_pattern. grant_refusal_text maps
 * each decision to the page's error text.
 */
#include "shell/grants.h"

#include <algorithm>

namespace shell {

bool matches_url_pattern(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // On a "*", remember where it is and where in the text its run began; the run starts out
        // empty.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

GrantDecision check_grant(const GrantTable& table, std::string_view command_key,
                          std::string_view window_label, bool local_page, std::string_view url) {
    if (!local_page) return GrantDecision::RemotePage;
    const std::vector<std::string>* labels = nullptr;
    for (const auto& grant : table.window_grants) {
        // The loop does not stop at the first hit, so when several grants name the same command
        // the last one decides.
        if (grant.command == command_key) labels = &grant.window_labels;
    }
    if (!labels) {
        // binary_search relies on commands being sorted, as GrantTable requires.
        if (!std::binary_search(table.commands.begin(), table.commands.end(), command_key)) {
            return GrantDecision::NotGranted;
        }
        labels = &table.window_labels;
    }
    // Labels are compared exactly. An empty list refuses every window.
    const bool window_ok = std::any_of(labels->begin(), labels->end(),
                                       [&](const std::string& label) { return label == window_label; });
    if (!window_ok) return GrantDecision::WrongWindow;
    // A command allowed to the window still fails here when no scope pattern matches; an empty
    // scope refuses every URL.
    if (command_key == "plugin:opener|open_url") {
        const bool in_scope = std::any_of(table.opener_scope.begin(), table.opener_scope.end(),
                                          [&](const std::string& pattern) { return matches_url_pattern(pattern, url); });
        if (!in_scope) return GrantDecision::OutOfScope;
    }
    return GrantDecision::Allowed;
}

std::string grant_refusal_text(GrantDecision decision, std::string_view command_key,
                               std::string_view window_label) {
    const std::string key(command_key);
    switch (decision) {
        case GrantDecision::Allowed: return {};
        case GrantDecision::NotGranted: return key + " not allowed. Command not found";
        case GrantDecision::WrongWindow: return key + " not allowed on window " + std::string(window_label);
        case GrantDecision::RemotePage: return key + " not allowed from a remote page";
        case GrantDecision::OutOfScope: return "Not allowed to open url: not in the opener scope";
    }
    // Reached only for a value outside the enum's five cases.
    return key + " not allowed";
}

}  // namespace shell
