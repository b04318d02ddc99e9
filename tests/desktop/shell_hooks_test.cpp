/*
 * Tests the hooks between the shell plug-ins and the main page: redaction of URLs and argument
 * lists for the log, the second-launch handler, deep-link payload parsing, the global-shortcut
 * handler and the setup hook. Each case builds a fresh fake::App, captures standard error around
 * the call, and compares the log. It also compares the fake's journal of window actions, whose
 * entries name the window and then the action, such as "main.show" or "main.event name payload".
 * starting_with("main.") therefore picks out one window's actions in order.
 */
#include <gtest/gtest.h>

#include "desktop/shell_hooks.h"
#include "fake_app.h"
#include "shell/plugins/deep_link.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LogRedaction, StopsBeforeTheFirstQueryOrFragment) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"velkaro://auth/callback#access_token=secret", "velkaro://auth/callback"},
        {"velkaro://auth/callback?code=1#x", "velkaro://auth/callback"},
        {"velkaro://x#a?b", "velkaro://x"},
        {"C:\\Program Files\\Velkaro\\velkaro.exe", "C:\\Program Files\\Velkaro\\velkaro.exe"},
        {"?everything", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::redact_for_log(c.in), c.out) << c.in;
}

// Each item is redacted, quoted, and has backslashes and quotes escaped, and items are joined by
// ", ". So C:\a b\v.exe is written "C:\\a b\\v.exe"; an empty list is "[]".
TEST(LogRedaction, ListsQuoteAndEscapeEachRedactedItem) {
    EXPECT_EQ(desktop::redacted_list({}), "[]");
    EXPECT_EQ(desktop::redacted_list({"C:\\a b\\v.exe", "say \"hi\"", "velkaro://auth/callback#t=1"}),
              R"(["C:\\a b\\v.exe", "say \"hi\"", "velkaro://auth/callback"])");
}

// One launch: the arguments the later instance passed, and whether a deep-link event is expected.
struct SecondLaunch {
    const char* name;
    std::vector<std::string> args;
    bool forwarded;
};

// Only args[1] is checked, and only for "auth/callback" (or that route with the slash written as
// %2F) anywhere in its text, even outside a URL. A callback in args[2] and a different URL are not
// forwarded. Show and focus happen in every case.
TEST(SecondLaunchCallback, ShowsTheMainWindowAndForwardsOnlyACallbackInFirstPlace) {
    const SecondLaunch cases[] = {
        {"no arguments", {"/opt/velkaro"}, false},
        {"fragment", {"/opt/velkaro", "velkaro://auth/callback#access_token=SECRET"}, true},
        {"encoded route", {"/opt/velkaro", "velkaro://auth%2Fcallback?code=SECRET"}, true},
        {"route inside other text", {"/opt/velkaro", "xxauth/callbackyy"}, true},
        {"callback as second argument", {"/opt/velkaro", "--flag", "velkaro://auth/callback#SECRET"}, false},
        {"other URL", {"/opt/velkaro", "velkaro://settings"}, false},
    };
    for (const auto& c : cases) {
        // A fresh fake per case keeps each journal starting empty.
        fake::App fake;
        CaptureStderr();
        desktop::forward_second_instance_deep_link(*fake.app, c.args, "/home/u");
        const std::string log = GetCapturedStderr();
        auto main = fake.journal.starting_with("main.");
        ASSERT_GE(main.size(), 2u) << c.name;
        EXPECT_EQ(main[0], "main.show") << c.name;
        EXPECT_EQ(main[1], "main.focus") << c.name;
        const auto events = fake.journal.starting_with("main.event");
        if (c.forwarded) {
            ASSERT_EQ(events.size(), 1u) << c.name;
            // The event carries the full argument, JSON-encoded and not redacted; only the log is
            // redacted.
            EXPECT_EQ(events[0], "main.event deep-link-auth " + base::Json(c.args[1]).dump()) << c.name;
            EXPECT_NE(log.find("[single-instance] Forwarding deep link: " + std::string(desktop::redact_for_log(c.args[1])) + "\n"),
                      std::string::npos)
                << c.name << log;
        } else {
            EXPECT_TRUE(events.empty()) << c.name;
            EXPECT_EQ(log.find("Forwarding"), std::string::npos) << c.name;
        }
        // rfind from position 0 tests a prefix, so the argv line must be the first thing logged.
        EXPECT_EQ(log.rfind("[single-instance] argv: [\"/opt/velkaro\"", 0), 0u) << c.name << log;
        // The token text must never be logged, whatever the case.
        EXPECT_EQ(log.find("SECRET"), std::string::npos) << c.name << log;
    }
}

TEST(SecondLaunchCallback, AShowFailureStillFocuses) {
    fake::App fake;
    // A failing show must not stop the focus or the forwarded event.
    fake.window("main").show_error = "cannot map";
    // An empty working directory is accepted.
    desktop::forward_second_instance_deep_link(*fake.app, {"/opt/velkaro", "velkaro://auth/callback"}, "");
    EXPECT_EQ(fake.journal.starting_with("main."),
              (std::vector<std::string>{"main.show", "main.focus",
                                        "main.event deep-link-auth \"velkaro://auth/callback\""}));
}

TEST(DeepLinkUrls, PayloadsAreAJsonArrayOrOneQuotedUrl) {
    const struct {
        const char* name;
        std::string payload;
        std::vector<std::string> logged;
        std::vector<std::string> emitted;
    } cases[] = {
        {"two URLs, the second a callback",
         R"(["velkaro://home","velkaro://auth/callback#access_token=SECRET"])",
         {"velkaro://home", "velkaro://auth/callback"},
         {"velkaro://auth/callback#access_token=SECRET"}},
        // Between the quotes as it stands: the backslash escape stays.
        {"one quoted URL", R"("velkaro://auth/callback?a=\u0041")", {"velkaro://auth/callback"},
         {R"(velkaro://auth/callback?a=\u0041)"}},
        {"not JSON", "velkaro://auth/callback", {}, {}},
        {"array of other things", R"([1,2])", {}, {}},
        {"object", R"({"url":"velkaro://auth/callback"})", {}, {}},
        {"one quote only", "\"", {}, {}},
    };
    for (const auto& c : cases) {
        fake::App fake;
        CaptureStderr();
        desktop::handle_deep_link_urls(*fake.app, c.payload);
        const std::string log = GetCapturedStderr();
        std::string expected_log;
        for (const auto& url : c.logged) expected_log += "[deep-link] Received URL: " + url + "\n";
        EXPECT_EQ(log, expected_log) << c.name;
        std::vector<std::string> expected_events;
        for (const auto& url : c.emitted) expected_events.push_back("main.event deep-link-auth " + base::Json(url).dump());
        EXPECT_EQ(fake.journal.starting_with("main.event"), expected_events) << c.name;
        // No window is shown or focused for a URL event.
        EXPECT_EQ(fake.journal.index_of("main.show"), -1) << c.name;
        EXPECT_EQ(fake.journal.index_of("main.focus"), -1) << c.name;
    }
}

// Alt+Space and Alt+D show and focus main before their event. Alt+S sends start-snip-ui without
// showing main and is the only press that logs. Releases do nothing, and every event payload is
// null.
TEST(GlobalShortcutHandler, TurnsPressesIntoPageEvents) {
    using shell::ShortcutState;
    const struct {
        const char* text;
        ShortcutState state;
        std::vector<std::string> main;
    } cases[] = {
        {"Alt+Space", ShortcutState::Pressed, {"main.show", "main.focus", "main.event toggle-recording-ui null"}},
        {"Alt+D", ShortcutState::Pressed, {"main.show", "main.focus", "main.event discard-session-ui null"}},
        {"Alt+S", ShortcutState::Pressed, {"main.event start-snip-ui null"}},
        {"Alt+Space", ShortcutState::Released, {}},
        {"Alt+S", ShortcutState::Released, {}},
    };
    for (const auto& c : cases) {
        fake::App fake;
        auto shortcut = shell::parse_shortcut(c.text);
        ASSERT_TRUE(shortcut) << c.text;
        CaptureStderr();
        desktop::handle_global_shortcut(*fake.app, shortcut.value(), c.state);
        const std::string log = GetCapturedStderr();
        EXPECT_EQ(fake.journal.starting_with("main."), c.main) << c.text;
        const bool snip_press = std::string(c.text) == "Alt+S" && c.state == ShortcutState::Pressed;
        EXPECT_EQ(log, snip_press ? "[hotkey] Alt+S → snip mode\n" : "") << c.text;
    }
}

// Setup marks main and then snipper always-on-top, logs the overlay's ready line, and attaches a
// deep-link listener. set_up_with gets an empty callback in place of the registration step.
TEST(SetupHook, ProtectsBothWindowsAndListensForUrls) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_deep_link_plugin());
    // The registration itself has tests of its own.
    CaptureStderr();
    fake::App fake({"main", "snipper"}, std::move(plugins),
                   [](shell::App& app) { return desktop::set_up_with(app, [] {}); });
    const std::string log = GetCapturedStderr();
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"main.topmost on", "snipper.topmost on"}));
    EXPECT_NE(log.find("[window:snipper] ✅ Ready (display affinity + always-on-top)\n"), std::string::npos) << log;

    CaptureStderr();
    shell::raise_deep_link_urls(*fake.app, {"velkaro://auth/callback#x"});
    // The log of the raised URL is discarded; only the event reaching main is checked.
    GetCapturedStderr();
    EXPECT_GE(fake.journal.index_of("main.event deep-link-auth \"velkaro://auth/callback#x\""), 0);
}

}  // namespace
