/*
 * Checks capture exclusion and the invisibility toggle against a fake::App, comparing exact stderr
 * lines and the window journal. apply_capture_exclusion logs the refused exclusion and the
 * WDA_MONITOR fallback yet still turns on always-on-top; toggle_invisibility goes through main and
 * snipper, skipping hidden, handle-less or missing windows, and ends with one summary line.
 * focus_main_window returns a result whose error carries the shell's message.
 */
#include <gtest/gtest.h>

#include "desktop/window_protection.h"
#include "fake_app.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// On X11 every affinity call is refused, so these are the fallback's lines.
const std::string REFUSED =
    "WDA_EXCLUDEFROMCAPTURE failed (X11 cannot exclude a window from screen capture), trying WDA_MONITOR\n";

TEST(WindowProtection, RefusedExclusionFallsBackAndStillMakesTheWindowTopmost) {
    fake::App fake;
    CaptureStderr();
    desktop::apply_capture_exclusion(fake.window("main"), "main");
    EXPECT_EQ(GetCapturedStderr(),
              "[window:main] " + REFUSED + "[window:main] ✅ Ready (display affinity + always-on-top)\n");
    // Only the topmost change reaches the journal; the refused affinity call leaves no entry.
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"main.topmost on"}));
}

TEST(WindowProtection, TurningOffSkipsTheHiddenOverlay) {
    fake::App fake;
    CaptureStderr();
    // snipper starts hidden, so turning off logs and journals only main and writes a skip line for
    // snipper.
    desktop::toggle_invisibility(*fake.app, false);
    EXPECT_EQ(GetCapturedStderr(),
              "[window:main] Invisibility OFF (display affinity removed, no longer always-on-top)\n"
              "[window:snipper] Skipping (window is hidden)\n"
              "[invisibility] toggled → VISIBLE\n");
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"main.topmost off"}));
}

TEST(WindowProtection, TurningOnTwiceProtectsBothShownWindowsEachTime) {
    fake::App fake;
    (void)fake.window("snipper").show();
    // Showing snipper adds its own journal entry, so the journal is cleared to keep only the
    // toggles' effects.
    fake.journal.entries.clear();
    // Turning on a second time repeats every log line and journal entry: the toggle does not skip
    // windows that are already protected.
    for (int round = 0; round < 2; ++round) {
        CaptureStderr();
        desktop::toggle_invisibility(*fake.app, true);
        EXPECT_EQ(GetCapturedStderr(), "[window:main] " + REFUSED +
                                           "[window:main] ✅ Ready (display affinity + always-on-top)\n"
                                           "[window:snipper] " + REFUSED +
                                           "[window:snipper] ✅ Ready (display affinity + always-on-top)\n"
                                           "[invisibility] toggled → INVISIBLE\n")
            << "round " << round;
    }
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"main.topmost on", "snipper.topmost on",
                                                              "main.topmost on", "snipper.topmost on"}));
}

TEST(WindowProtection, WindowsWithoutAHandleOrMissingAreSkippedSilently) {
    // The app holds only main, and without a handle main is skipped with no log line, so only the
    // summary remains.
    fake::App fake({"main"});
    fake.window("main").has_handle = false;
    CaptureStderr();
    desktop::toggle_invisibility(*fake.app, true);
    EXPECT_EQ(GetCapturedStderr(), "[invisibility] toggled → INVISIBLE\n");
    EXPECT_TRUE(fake.journal.entries.empty());
}

TEST(FocusMainWindow, ReportsTheShellsErrorAndIgnoresAMissingWindow) {
    fake::App fake;
    // With a working main window the focus succeeds and is journalled as main.focus.
    EXPECT_TRUE(desktop::focus_main_window(*fake.app));
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"main.focus"}));

    // focus_error makes the shell's focus call fail; the result's error is that message prefixed
    // with "Failed to focus main window: ".
    fake.window("main").focus_error = "window is gone";
    auto failed = desktop::focus_main_window(*fake.app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to focus main window: window is gone");

    // An app without a main window still returns success, so a missing window is not an error.
    fake::App without_main({"snipper"});
    EXPECT_TRUE(desktop::focus_main_window(*without_main.app));
}

}  // namespace
