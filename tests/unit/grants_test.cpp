/*
 * Tests the grant table built by generate_app_context. It covers the sorted list of granted shell
 * commands, check_grant's decision for each mix of command, window label, page origin and URL, the
 * glob used for URL scopes, and the wording of refusals. Each decision is a row of GrantCase, so
 * covering a new command or scope means adding a row. The rows show that a key absent from the
 * table gives NotGranted even from the main window, a granted key from another label gives
 * WrongWindow, and a page that is not local gives RemotePage.
 */
#include "shell/grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app_context.h"

namespace {

using shell::GrantDecision;

// Calls generate_app_context with an empty argument and keeps only its grants table.
shell::GrantTable app_grants() { return generate_app_context({}).grants; }

TEST(Grants, ResolvedTableHoldsTheCapabilityOnce) {
    const auto keys = granted_shell_commands();
    // The count pins the whole resolved set, so adding or dropping a permission must update it.
    // Sortedness plus a set size equal to the list size shows each key appears once.
    EXPECT_EQ(keys.size(), 110u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
    // Every key has the form plugin:<name>|<command>.
    for (auto key : keys) EXPECT_TRUE(key.starts_with("plugin:") && key.find('|') != std::string_view::npos) << key;
}

struct GrantCase {
    const char* key;
    const char* label;
    bool local;
    const char* url;
    GrantDecision expected;
};

TEST(Grants, DecisionsByCommandWindowOriginAndScope) {
    const auto table = app_grants();
    // Matching is case-sensitive: "Main" and "plugin:window|Show" miss their lowercase forms.
    // Window and event commands reach snipper, but the secure-store commands are granted to main
    // alone. open_url is allowed for http, https, mailto and tel and refused for other schemes,
    // for an upper-case scheme and for an empty URL.
    const GrantCase cases[] = {
        {"plugin:window|show", "main", true, "", GrantDecision::Allowed},
        {"plugin:window|start_dragging", "snipper", true, "", GrantDecision::Allowed},
        {"plugin:event|emit", "snipper", true, "", GrantDecision::Allowed},
        {"plugin:process|restart", "main", true, "", GrantDecision::Allowed},
        {"plugin:updater|download_and_install", "main", true, "", GrantDecision::Allowed},
        // Not granted at all.
        {"plugin:window|close", "main", true, "", GrantDecision::NotGranted},
        {"plugin:window|create", "main", true, "", GrantDecision::NotGranted},
        {"plugin:window|set_always_on_top", "main", true, "", GrantDecision::NotGranted},
        {"plugin:window|start_resize_dragging", "main", true, "", GrantDecision::NotGranted},
        {"plugin:opener|open_path", "main", true, "", GrantDecision::NotGranted},
        {"plugin:window|Show", "main", true, "", GrantDecision::NotGranted},
        {"plugin:shell|execute", "main", true, "", GrantDecision::NotGranted},
        // Labels are matched exactly.
        {"plugin:window|show", "other", true, "", GrantDecision::WrongWindow},
        {"plugin:window|show", "Main", true, "", GrantDecision::WrongWindow},
        // Remote pages get nothing.
        {"plugin:window|show", "main", false, "", GrantDecision::RemotePage},
        // The session store belongs to the application window alone.
        {"plugin:secure-store|get", "main", true, "", GrantDecision::Allowed},
        {"plugin:secure-store|set", "main", true, "", GrantDecision::Allowed},
        {"plugin:secure-store|remove", "snipper", true, "", GrantDecision::WrongWindow},
        {"plugin:secure-store|get", "main", false, "", GrantDecision::RemotePage},
        {"plugin:secure-store|list", "main", true, "", GrantDecision::NotGranted},
        // The opener's scope.
        {"plugin:opener|open_url", "main", true, "https://example.com/a", GrantDecision::Allowed},
        {"plugin:opener|open_url", "main", true, "http://example.com", GrantDecision::Allowed},
        {"plugin:opener|open_url", "snipper", true, "mailto:a@b.c", GrantDecision::Allowed},
        {"plugin:opener|open_url", "main", true, "tel:+123", GrantDecision::Allowed},
        {"plugin:opener|open_url", "main", true, "file:///etc/passwd", GrantDecision::OutOfScope},
        {"plugin:opener|open_url", "main", true, "javascript:alert(1)", GrantDecision::OutOfScope},
        {"plugin:opener|open_url", "main", true, "HTTPS://example.com", GrantDecision::OutOfScope},
        {"plugin:opener|open_url", "main", true, "", GrantDecision::OutOfScope},
    };
    // Streams each row's inputs with a failure so the mismatching row can be identified.
    for (const auto& c : cases) {
        EXPECT_EQ(shell::check_grant(table, c.key, c.label, c.local, c.url), c.expected)
            << c.key << " from " << c.label << (c.local ? " (local) " : " (remote) ") << c.url;
    }
}

TEST(Grants, UrlPatternGlob) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"https://*", "https://a", true},  {"https://*", "https://", true},   {"https://*", "http://a", false},
        {"*", "", true},                   {"a*b*c", "axxbyyc", true},        {"a*b*c", "axxbyy", false},
        {"mailto:*", "mailto:", true},     {"tel:*", "xtel:1", false},
    };
    for (const auto& [pattern, text, expected] : cases) {
        EXPECT_EQ(shell::matches_url_pattern(pattern, text), expected) << pattern << " vs " << text;
    }
}

TEST(Grants, RefusalTextsNameTheCommand) {
    // Checks only that the refusal names the command or the window label, not the exact wording.
    EXPECT_NE(shell::grant_refusal_text(GrantDecision::NotGranted, "plugin:window|close", "main").find("plugin:window|close"),
              std::string::npos);
    EXPECT_NE(shell::grant_refusal_text(GrantDecision::WrongWindow, "plugin:window|show", "other").find("other"),
              std::string::npos);
}

}  // namespace
