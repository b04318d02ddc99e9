// Which shell and plug-in commands a page may call. The application's own
// commands are not listed here; they are always allowed to the app's pages.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// One resolved grant: "plugin:<plug-in>|<command>" allowed for the windows
// whose labels match one of the patterns, from locally served pages only.
struct WindowGrant {
    std::string_view command;
    std::vector<std::string> window_labels;
};

struct GrantTable {
    std::span<const std::string_view> commands;  // sorted, unique
    std::vector<std::string> window_labels;      // exact labels, for every command above
    std::vector<WindowGrant> window_grants;      // commands allowed to their own windows
    std::vector<std::string> opener_scope;       // URL patterns, "*" matches any run
};

enum class GrantDecision { Allowed, NotGranted, WrongWindow, RemotePage, OutOfScope };

// Checks one shell command. `url` is only looked at for the opener's
// open_url, which must also match the opener scope.
GrantDecision check_grant(const GrantTable& table, std::string_view command_key,
                          std::string_view window_label, bool local_page,
                          std::string_view url = {});

// The page's error text for a refusal.
std::string grant_refusal_text(GrantDecision decision, std::string_view command_key,
                               std::string_view window_label);

// Glob match where "*" matches any run of characters (case-sensitive).
bool matches_url_pattern(std::string_view pattern, std::string_view text);

}  // namespace shell
