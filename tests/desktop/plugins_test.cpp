/*
 * Exercises the shell's plug-ins against fake app, platform and backend objects. It covers
 * shortcut text parsing, the global-shortcut plug-in's registration and hand-off of key events to
 * the UI thread, the deep-link plug-in's start-up URLs and page events, and the single-instance
 * hand-over bytes and name claim. Each test builds plug-ins, moves them into a fake::App and
 * drives them through delivery callbacks, raised URLs or invocations. It then checks what reaches
 * the test's own handlers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "fake_app.h"
#include "shell/plugins/deep_link.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/single_instance.h"
#include "shell/process_args.h"

namespace {

// The parsed text puts modifiers in a fixed order, not the input's: "Ctrl+Shift+7" becomes
// "shift+control+Digit7". Letters and digits gain Key and Digit prefixes, and case does not
// matter, so "alt+s" and "Alt+S" both give "alt+KeyS". A second key, an unknown modifier, an empty
// key or F13 are refused.
TEST(Shortcuts, ParseIntoModifiersAndKeyCodes) {
    const struct {
        const char* text;
        const char* parsed;  // nullptr: refused
    } cases[] = {
        {"Alt+Space", "alt+Space"}, {"Alt+D", "alt+KeyD"}, {"Alt+S", "alt+KeyS"}, {"alt+s", "alt+KeyS"},
        {"Ctrl+Shift+7", "shift+control+Digit7"}, {"Super+F12", "super+F12"}, {"Alt+F13", nullptr},
        {"Alt+", nullptr}, {"Hyper+S", nullptr}, {"", nullptr}, {"Alt+Space+S", nullptr},
    };
    for (const auto& c : cases) {
        auto shortcut = shell::parse_shortcut(c.text);
        if (!c.parsed) {
            EXPECT_FALSE(shortcut) << c.text;
            continue;
        }
        // A gtest message is only built on failure, so error() is read only when the parse failed,
        // and value() below is reached only on success.
        ASSERT_TRUE(shortcut) << c.text << ": " << shortcut.error();
        EXPECT_EQ(shortcut.value().text(), c.parsed) << c.text;
    }
}

// Records what the plug-in registers and lets the test press keys.
class FakeBackend final : public shell::ShortcutBackend {
public:
    // Points at the test's locals, so the test can see what was registered and press keys after
    // the plug-in owns this backend.
    std::vector<shell::Shortcut>* registered;
    Deliver* deliver;
    FakeBackend(std::vector<shell::Shortcut>* r, Deliver* d) : registered(r), deliver(d) {}
    // Keeps a copy of the list and the callback, and returns an empty list of strings.
    base::Result<std::vector<std::string>> start(const std::vector<shell::Shortcut>& shortcuts, Deliver d) override {
        *registered = shortcuts;
        *deliver = std::move(d);
        return std::vector<std::string>{};
    }
};

TEST(GlobalShortcutPlugin, RegistersInOrderAndHandsPressesToTheUiThread) {
    std::vector<shell::Shortcut> registered;
    shell::ShortcutBackend::Deliver deliver;
    std::vector<std::string> handled;
    // The handler records each event as the parsed text plus " down" or " up".
    auto plugin = shell::make_global_shortcut_plugin(
        {"Alt+Space", "Alt+D", "Alt+S"},
        [&](shell::App&, const shell::Shortcut& s, shell::ShortcutState state) {
            handled.push_back(s.text() + (state == shell::ShortcutState::Pressed ? " down" : " up"));
        },
        std::make_unique<FakeBackend>(&registered, &deliver));
    ASSERT_TRUE(plugin);
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(std::move(plugin).value());
    fake::App fake({"main"}, std::move(plugins));
    // The backend's start has already run by this point, so building fake::App is what starts the
    // plug-in.
    ASSERT_EQ(registered.size(), 3u);
    EXPECT_EQ(registered[0].text(), "alt+Space");
    EXPECT_EQ(registered[2].text(), "alt+KeyS");

    // Delivered from another thread, handled only once the UI thread runs it.
    std::thread([&] {
        // Index 2 is the third text given, "Alt+S", which is why the handled entries read
        // "alt+KeyS".
        deliver(2, shell::ShortcutState::Pressed);
        deliver(2, shell::ShortcutState::Released);
    }).join();
    // Both deliveries have finished on the other thread, yet nothing ran, because delivery only
    // queues work for the UI thread.
    EXPECT_TRUE(handled.empty());
    // Draining runs the queued work here, in the order it was delivered: press, then release.
    fake.platform->drain();
    EXPECT_EQ(handled, (std::vector<std::string>{"alt+KeyS down", "alt+KeyS up"}));
}

TEST(GlobalShortcutPlugin, AnUnreadableTextFailsTheBuild) {
    // The null handler and backend are never needed, because the expected outcome is only the
    // parse error naming "Alt+Nope".
    auto plugin = shell::make_global_shortcut_plugin({"Alt+Space", "Alt+Nope"}, nullptr, nullptr);
    ASSERT_FALSE(plugin);
    EXPECT_NE(plugin.error().find("Alt+Nope"), std::string::npos);
}

TEST(DeepLinkPlugin, StartUpUrlsAreRaisedBeforeAnyListenerAttaches) {
    // Of these three arguments, only the custom-scheme URL comes back from get_current; the flag
    // and the https URL do not.
    shell::set_process_arguments({"--flag", "velkaro://auth/callback#t", "https://example.org"});
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(shell::make_deep_link_plugin());
    std::vector<std::string> seen;
    fake::App fake({"main"}, std::move(plugins), [&](shell::App& app) -> base::Result<void> {
        shell::listen_deep_link_urls(app, [&](const std::string& payload) { seen.push_back(payload); });
        return {};
    });
    // Process arguments are global, so they are cleared here to keep other tests from seeing them.
    shell::set_process_arguments({});
    // The start-up URL is not pushed to the listener attached in setup; the page has to ask for
    // it.
    EXPECT_TRUE(seen.empty());

    shell::raise_deep_link_urls(*fake.app, {"velkaro://a", "velkaro://b?\"x\""});
    // Both URLs arrive in one call as a JSON array text, with the inner quote escaped.
    EXPECT_EQ(seen, (std::vector<std::string>{R"(["velkaro://a","velkaro://b?\"x\""])"}));

    // The page may still ask for the start-up URL.
    base::Json answer;
    shell::Invocation invocation;
    invocation.responder = shell::Responder([&](bool, const base::Json& value) { answer = value; });
    // handle returns true for a command the plug-in knows; the responder stores the answer it
    // sends.
    ASSERT_TRUE(fake.app->plugin("deep-link")->handle("get_current", invocation));
    EXPECT_EQ(answer, base::Json({"velkaro://auth/callback#t"}));
}

TEST(SingleInstance, HandOverBytesRoundTrip) {
    // Each case has an argument list and a working directory; empty arguments, spaces, an empty
    // list and an empty directory must all come back equal.
    const shell::HandOver cases[] = {
        {{"/opt/velkaro"}, "/home/u"},
        {{"/opt/velkaro", "velkaro://auth/callback#x", "", "a b"}, ""},
        {{}, "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::decode_hand_over(shell::encode_hand_over(c)), c) << shell::encode_hand_over(c);
    }
}

TEST(SingleInstance, ALaterClaimHandsItsArgumentsToTheFirst) {
    // The process id keeps the name apart from other test runs on the same machine.
    const std::string name = "velkaro-test-" + std::to_string(::getpid());
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<shell::HandOver> received;
    // The callback runs on another thread, hence the mutex and condition variable around received.
    auto first = shell::claim_single_instance(name, {{"/first"}, "/"}, [&](shell::HandOver h) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(h));
        arrived.notify_all();
    });
    ASSERT_TRUE(first) << first.error();
    // The outer result is the claim's success; the inner value is true when this caller now holds
    // the name.
    ASSERT_TRUE(first.value());

    const shell::HandOver later{{"/second", "velkaro://auth/callback#token"}, "/home/u"};
    // This callback fails the test if the second claim ever acts as the primary.
    auto second = shell::claim_single_instance(name, later, [](shell::HandOver) { FAIL() << "second became primary"; });
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second.value()) << "the name was free for the second claim";
    {
        std::unique_lock lock(mutex);
        // Waits up to 10 seconds for the first's callback; the predicate also covers a hand-over
        // that arrived before the wait began.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !received.empty(); }));
        EXPECT_EQ(received[0], later);
    }

    // Once the first lets go, the name is free again.
    first.value().reset();
    auto third = shell::claim_single_instance(name, {{"/third"}, "/"}, [](shell::HandOver) {});
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third.value());
}

}  // namespace
