/*
 * Drives KeyHolds with scripted key events to check that each held shortcut is reported as exactly
 * one press and one release, however auto-repeat arrives. A release step carries the press queued
 * right behind it, if any, and release uses it to tell a repeat from letting go. Each case records
 * the reports in order and compares the whole list.
 */
#include "shell/plugins/key_holds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Key = shell::KeyHolds::Key;

// Two distinct keycodes; only their being different matters to these cases.
constexpr unsigned SPACE = 65, S = 39;

// One key event as the server reports it; a release carries the press queued
// right behind it, if any.
struct Step {
    bool press;
    unsigned keycode;
    unsigned long time;
    std::size_t shortcut = 0;
    std::optional<Key> next_press = std::nullopt;
};

// shortcut is the index press reports back. Releases carry 0 because release returns the index
// KeyHolds recorded at the press, as "released 1" shows.
Step press(unsigned keycode, unsigned long time, std::size_t shortcut = 0) { return {true, keycode, time, shortcut}; }
Step release(unsigned keycode, unsigned long time, std::optional<Key> next_press = std::nullopt) {
    return {false, keycode, time, 0, next_press};
}

// A release whose queued press is the same key at the same time (760) is a repeat and is
// swallowed. A press at 201 after a release at 200 starts a new hold. A different key queued at
// the same time does not hide the first key's release.
TEST(KeyHolds, AHoldIsOnePressAndOneReleaseHoweverTheKeyRepeats) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> passed;
    } cases[] = {
        {"repeats as presses alone",
         {press(SPACE, 100), press(SPACE, 760), press(SPACE, 800), release(SPACE, 830)},
         {"pressed 0", "released 0"}},
        {"repeats as a release and a press at the same time",
         {press(SPACE, 100), release(SPACE, 760, Key{SPACE, 760}), press(SPACE, 760),
          release(SPACE, 800, Key{SPACE, 800}), press(SPACE, 800), release(SPACE, 830)},
         {"pressed 0", "released 0"}},
        {"a press after letting go, however soon, is a new hold",
         {press(SPACE, 100), release(SPACE, 200, Key{SPACE, 201}), press(SPACE, 201), release(SPACE, 300)},
         {"pressed 0", "released 0", "pressed 0", "released 0"}},
        {"another key pressed as one is let go does not keep the first held",
         {press(SPACE, 100), release(SPACE, 200, Key{S, 200}), press(S, 200, 1), release(S, 300)},
         {"pressed 0", "released 0", "pressed 1", "released 1"}},
        {"two shortcuts held over each other",
         {press(SPACE, 100), press(S, 150, 1), press(S, 810, 1), release(SPACE, 830), press(S, 850, 1),
          release(S, 900)},
         {"pressed 0", "pressed 1", "released 0", "released 1"}},
        {"a release of a key that is not held", {release(SPACE, 100)}, {}},
    };
    for (const auto& c : cases) {
        shell::KeyHolds holds;
        std::vector<std::string> passed;
        for (const auto& step : c.steps) {
            if (step.press) {
                // press returns true only for the first press of a hold; repeats return false and
                // are not recorded.
                if (holds.press(step.keycode, step.shortcut)) passed.push_back("pressed " + std::to_string(step.shortcut));
            } else if (const auto shortcut = holds.release({step.keycode, step.time}, step.next_press)) {
                passed.push_back("released " + std::to_string(*shortcut));
            }
        }
        EXPECT_EQ(passed, c.passed) << c.what;
    }
}

}  // namespace
