/*
 * End-to-end tests of the global shortcut plugin on a live X server. The fixture registers
 * Alt+Space, Alt+D and Alt+S with desktop::handle_global_shortcut and the platform backend, inside
 * a fake app that has one window, "main". Keys are pressed by running the xdotool program. Work
 * from the shortcut thread is posted to the fake platform, and wait_for_event drains those posts
 * and counts journal entries until the expected page event appears. The tests cover the event each
 * shortcut sends, Caps Lock and Num Lock, and a held, auto-repeating shortcut counting as one
 * press.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/shell_hooks.h"
#include "fake_app.h"
#include "platform/child_process.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/key_holds.h"

namespace {

struct ShortcutFixture : ::testing::Test {
    void SetUp() override {
        auto plugin = shell::make_global_shortcut_plugin({"Alt+Space", "Alt+D", "Alt+S"}, desktop::handle_global_shortcut,
                                                         shell::make_platform_shortcut_backend());
        // Creating the plugin can fail. An ASSERT in SetUp then skips the test body.
        ASSERT_TRUE(plugin);
        std::vector<std::unique_ptr<shell::Plugin>> plugins;
        plugins.push_back(std::move(plugin).value());
        fake = std::make_unique<fake::App>(std::vector<std::string>{"main"}, std::move(plugins));
    }

    void key(const std::string& keys) { xdotool("key", keys); }

    void xdotool(const std::string& action, const std::string& keys) {
        // xdotool must run and exit with 0. An ASSERT inside this void helper returns only from
        // the helper, not from the calling test.
        auto ran = platform::run_and_wait({"xdotool", action, keys});
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_EQ(ran.value(), 0) << "xdotool " << action << " " << keys;
    }

    // Runs what the shortcut thread posts until `event` has reached the page
    // `times` times.
    bool wait_for_event(const std::string& event, std::size_t times = 1) {
        // The 30-second guard turns a missing event into a failure instead of a hang. Draining
        // before each check means posts already queued are counted, and each wait lasts at most
        // 500 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            fake->platform->drain();
            if (events(event) >= times) return true;
            fake->platform->wait_for_post(std::chrono::milliseconds(500));
        }
        return false;
    }

    std::size_t events(const std::string& event) const {
        // An event counts once for each journal entry whose text starts with "main.event "
        // followed by its name.
        return fake->journal.starting_with("main.event " + event).size();
    }

    std::unique_ptr<fake::App> fake;
};

TEST_F(ShortcutFixture, EachShortcutReachesThePageAsItsEvent) {
    const struct {
        const char* keys;
        const char* event;
        bool shows_main;
    } cases[] = {
        {"alt+space", "toggle-recording-ui", true},
        {"alt+d", "discard-session-ui", true},
        {"alt+s", "start-snip-ui", false},
    };
    for (const auto& c : cases) {
        // The journal is cleared for each case, so index_of("main.show") == 0 means showing the
        // main window was the first thing logged after the key. Alt+S expects no such show.
        fake->journal.entries.clear();
        key(c.keys);
        ASSERT_TRUE(wait_for_event(c.event)) << c.keys;
        EXPECT_EQ(fake->journal.index_of("main.show") == 0, c.shows_main) << c.keys;
    }
}

TEST_F(ShortcutFixture, CapsLockAndNumLockDoNotHideTheShortcuts) {
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        // The first press turns the lock on, so the shortcut below is pressed while it is active.
        key(lock);
        fake->journal.entries.clear();
        key("alt+d");
        const bool seen = wait_for_event("discard-session-ui");
        key(lock);  // back off
        EXPECT_TRUE(seen) << lock << ": " << testing::PrintToString(fake->journal.entries);
    }
}

TEST_F(ShortcutFixture, AHeldShortcutIsOnePressUntilItIsLetGo) {
    const struct {
        const char* key;
        const char* event;
        bool alt_let_go_first;
    } cases[] = {
        {"space", "toggle-recording-ui", false},
        {"s", "start-snip-ui", true},
    };
    for (const auto& c : cases) {
        fake->journal.entries.clear();
        // The journal is cleared only before the first hold, so counts add up. After the second
        // hold the event must have arrived exactly twice, once per hold, despite auto-repeat.
        for (std::size_t holds = 1; holds <= 2; ++holds) {
            xdotool("keydown", std::string("alt+") + c.key);
            // Held past the server's auto-repeat delay (660 ms unless set
            // otherwise), so the key repeats.
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            // The hold ends with its key, whichever is let go first.
            xdotool("keyup", c.alt_let_go_first ? "alt" : c.key);
            xdotool("keyup", c.alt_let_go_first ? c.key : "alt");
            // Alt+D goes through after the hold, so once it is here, so is
            // everything the hold delivered.
            key("alt+d");
            ASSERT_TRUE(wait_for_event("discard-session-ui", holds)) << c.key;
            // Exactly equal, not at least: repeats during the hold must not add events.
            EXPECT_EQ(events(c.event), holds) << c.key << " held " << holds << " times";
        }
    }
}

}  // namespace
