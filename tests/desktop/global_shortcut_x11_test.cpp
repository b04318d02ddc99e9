#include <gtest/gtest.h>

#include <chrono>

#include "desktop/shell_hooks.h"
#include "fake_app.h"
#include "platform/child_process.h"
#include "shell/plugins/global_shortcut.h"

namespace {

struct ShortcutFixture : ::testing::Test {
    void SetUp() override {
        auto plugin = shell::make_global_shortcut_plugin({"Alt+Space", "Alt+D", "Alt+S"}, desktop::handle_global_shortcut,
                                                         shell::make_platform_shortcut_backend());
        ASSERT_TRUE(plugin);
        std::vector<std::unique_ptr<shell::Plugin>> plugins;
        plugins.push_back(std::move(plugin).value());
        fake = std::make_unique<fake::App>(std::vector<std::string>{"main"}, std::move(plugins));
    }

    void key(const std::string& keys) {
        auto ran = platform::run_and_wait({"xdotool", "key", keys});
        ASSERT_TRUE(ran) << ran.error();
        ASSERT_EQ(ran.value(), 0) << "xdotool key " << keys;
    }

    // Runs what the shortcut thread posts until `event` reaches the page.
    bool wait_for_event(const std::string& event) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            fake->platform->drain();
            if (!fake->journal.starting_with("main.event " + event).empty()) return true;
            fake->platform->wait_for_post(std::chrono::milliseconds(500));
        }
        return false;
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
        fake->journal.entries.clear();
        key(c.keys);
        ASSERT_TRUE(wait_for_event(c.event)) << c.keys;
        EXPECT_EQ(fake->journal.index_of("main.show") == 0, c.shows_main) << c.keys;
    }
}

TEST_F(ShortcutFixture, CapsLockAndNumLockDoNotHideTheShortcuts) {
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        key(lock);
        fake->journal.entries.clear();
        key("alt+d");
        const bool seen = wait_for_event("discard-session-ui");
        key(lock);  // back off
        EXPECT_TRUE(seen) << lock << ": " << testing::PrintToString(fake->journal.entries);
    }
}

}  // namespace
