/*
 * Tests snip mode, in which the overlay window "snipper" is shown over the primary screen, and the
 * region and full-screen captures, using a fake grabber and fake::App. The fixture installs a
 * grabber that reports a 64x48 primary screen and clears the global SNIP_ACTIVE flag, since that
 * flag outlives each test; teardown removes the grabber. Captures return base64 PNG text that the
 * tests decode with libpng to check the size. The fake refuses window affinities, so a protected
 * main window is hidden for the grab and shown again.
 */
#include <gtest/gtest.h>

#include <limits>

#include "desktop/snip_mode.h"
#include "desktop/window_protection.h"
#include "fake_app.h"
#include "fake_grabber.h"
#include "png_decode.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct SnipFixture : ::testing::Test {
    void SetUp() override {
        auto owned = std::make_unique<fake::Grabber>(desktop::ScreenRect{0, 0, 64, 48});
        grabber = owned.get();
        // Ownership passes to desktop; the raw pointer stays usable for requests and on_copy until
        // TearDown installs nullptr.
        desktop::install_screen_grabber(std::move(owned));
        desktop::SNIP_ACTIVE.exchange(false);
    }
    void TearDown() override { desktop::install_screen_grabber(nullptr); }

    fake::App fake;
    fake::Grabber* grabber = nullptr;
};

// Start sizes the overlay to the screen, places it at the screen's origin, shows and focuses it,
// and then sends snip-shown to the overlay only; main is untouched.
TEST_F(SnipFixture, StartShowsTheOverlayOverThePrimaryScreenAndTellsOnlyIt) {
    CaptureStderr();
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    const std::string log = GetCapturedStderr();
    EXPECT_TRUE(desktop::SNIP_ACTIVE.load());
    EXPECT_TRUE(fake.window("snipper").is_visible());
    EXPECT_EQ(fake.journal.starting_with("snipper."),
              (std::vector<std::string>{"snipper.size 64x48", "snipper.position 0,0", "snipper.show", "snipper.focus",
                                        "snipper.event snip-shown null"}));
    EXPECT_TRUE(fake.journal.starting_with("main.").empty());
    EXPECT_NE(log.find("[snip] Snipper overlay shown\n"), std::string::npos) << log;
}

TEST_F(SnipFixture, OverlayIsSizedInLogicalPixelsAtTheScreensOrigin) {
    // A 3840x2160 screen at x=1920 with overlay scale 2: the size is divided by the scale, giving
    // 1920x1080, while the origin 1920,0 is passed as it stands.
    desktop::install_screen_grabber(std::make_unique<fake::Grabber>(desktop::ScreenRect{1920, 0, 3840, 2160}));
    fake.window("snipper").scale = 2;
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    EXPECT_EQ(fake.journal.starting_with("snipper.")[0], "snipper.size 1920x1080");
    EXPECT_EQ(fake.journal.starting_with("snipper.")[1], "snipper.position 1920,0");
}

// A start while active acts as an end and still returns success: it hides the overlay, focuses
// main and sends snip-ended to main and then to the overlay.
TEST_F(SnipFixture, ASecondStartCancels) {
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    fake.journal.entries.clear();
    CaptureStderr();
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    const std::string log = GetCapturedStderr();
    EXPECT_FALSE(desktop::SNIP_ACTIVE.load());
    EXPECT_FALSE(fake.window("snipper").is_visible());
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"snipper.hide", "main.focus",
                                                              "main.event snip-ended null",
                                                              "snipper.event snip-ended null"}));
    EXPECT_EQ(log, "[snip] Re-entry while active - cancelling\n[snip] Snip mode ended\n");
}

TEST_F(SnipFixture, EndWorksWhenInactive) {
    // Ending with no active snip still runs the whole sequence.
    ASSERT_TRUE(desktop::end_snip_mode(*fake.app));
    EXPECT_EQ(fake.journal.entries, (std::vector<std::string>{"snipper.hide", "main.focus",
                                                              "main.event snip-ended null",
                                                              "snipper.event snip-ended null"}));
}

TEST(SnipStart, FailuresLeaveSnipModeOff) {
    // Not a fixture test, so the flag is cleared here.
    desktop::SNIP_ACTIVE.exchange(false);
    fake::App no_overlay({"main"});
    auto missing = desktop::start_snip_mode(*no_overlay.app);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Snipper window not found");
    EXPECT_FALSE(desktop::SNIP_ACTIVE.load());

    // A show failure returns its message, sends no snip-shown and leaves the flag off.
    fake::App refusing;
    refusing.window("snipper").show_error = "no map";
    auto refused = desktop::start_snip_mode(*refusing.app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to show snipper: no map");
    EXPECT_FALSE(desktop::SNIP_ACTIVE.load());
    EXPECT_TRUE(refusing.journal.starting_with("snipper.event").empty());
}

// A focus failure is only logged; the start succeeds and the overlay still gets its event.
TEST_F(SnipFixture, AFocusFailureIsLoggedAndTheStartGoesOn) {
    fake.window("snipper").focus_error = "not focusable";
    CaptureStderr();
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    const std::string log = GetCapturedStderr();
    EXPECT_NE(log.find("[snip] Failed to focus snipper (non-fatal): not focusable\n"), std::string::npos) << log;
    EXPECT_EQ(fake.journal.starting_with("snipper.event").size(), 1u);
}

// The overlay is hidden and snip mode ended, with events sent, before the capture returns. At
// scale 1, x=10.9 is truncated to 10.
TEST_F(SnipFixture, CaptureRegionEndsSnipModeBeforeItAnswers) {
    ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
    fake.journal.entries.clear();
    CaptureStderr();
    auto text = desktop::capture_region(*fake.app, 10.9, 20, 5, 4);
    const std::string log = GetCapturedStderr();
    ASSERT_TRUE(text) << text.error();
    // The events were handed to the pages while the command still ran.
    EXPECT_GE(fake.journal.index_of("main.event snip-ended null"), 0);
    EXPECT_FALSE(desktop::SNIP_ACTIVE.load());
    EXPECT_EQ(fake.journal.entries.front(), "snipper.hide");
    EXPECT_EQ(grabber->requests.at(0).x, 10);

    auto png = testing_png::base64_decode(text.value());
    ASSERT_TRUE(png);
    auto image = testing_png::decode_base64_png(text.value());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->height, 4u);
    // The log shows the raw arguments and the decoded PNG's byte count.
    EXPECT_NE(log.find("[snip] capture_region(10.9, 20, 5, 4)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[snip] Captured region, " + std::to_string(png->size()) + " bytes\n"), std::string::npos)
        << log;
}

// The fake windows have no handle the system takes, so both affinities are
// refused, as on X11: the main window leaves the screen for the grab.
TEST_F(SnipFixture, MainWindowThatCannotBeExcludedIsHiddenForTheGrabAndShownAgain) {
    // A visible main window is hidden for the grab, then shown and focused; one already hidden
    // stays hidden and only gets focus and snip-ended.
    const struct {
        bool shown_before;
        std::vector<std::string> main_entries;
    } cases[] = {
        {true, {"main.hide", "main.show", "main.focus", "main.event snip-ended null"}},
        {false, {"main.focus", "main.event snip-ended null"}},
    };
    for (const auto& c : cases) {
        if (!c.shown_before) (void)fake.window("main").hide();
        fake.journal.entries.clear();
        auto text = desktop::capture_region(*fake.app, 1, 1, 4, 4);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(fake.journal.starting_with("main."), c.main_entries) << "shown before: " << c.shown_before;
        EXPECT_EQ(fake.window("main").is_visible(), c.shown_before);
    }
}

// Scaling comes before truncation: x 10.9*2=21.8 gives 21 (truncating first would give 20), y
// 3*2=6, width 5*2=10, height 4*2=8.
TEST_F(SnipFixture, RectangleIsScaledByTheOverlaysFactor) {
    fake.window("snipper").scale = 2;
    auto text = desktop::capture_region(*fake.app, 10.9, 3, 5, 4);
    ASSERT_TRUE(text) << text.error();
    ASSERT_EQ(grabber->requests.size(), 1u);
    EXPECT_EQ(grabber->requests[0].x, 21);
    EXPECT_EQ(grabber->requests[0].y, 6);
    EXPECT_EQ(grabber->requests[0].width, 10);
    EXPECT_EQ(grabber->requests[0].height, 8);
}

// A zero, negative or NaN size fails with "Empty capture region", but snip mode has already been
// ended and announced.
TEST_F(SnipFixture, EmptyRegionsFailAndStillEndSnipMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double w, h;
    } cases[] = {{0, 10}, {10, -4}, {nan, 10}};
    for (const auto& c : cases) {
        ASSERT_TRUE(desktop::start_snip_mode(*fake.app));
        fake.journal.entries.clear();
        auto text = desktop::capture_region(*fake.app, 1, 1, c.w, c.h);
        ASSERT_FALSE(text) << c.w << "x" << c.h;
        EXPECT_EQ(text.error(), "Empty capture region") << c.w << "x" << c.h;
        EXPECT_FALSE(desktop::SNIP_ACTIVE.load()) << c.w << "x" << c.h;
        EXPECT_GE(fake.journal.index_of("main.event snip-ended null"), 0) << c.w << "x" << c.h;
    }
}

// As on Windows, where a protected window is missing from the image: the
// fake's affinities are refused, as on X11, so it leaves the screen instead.
TEST_F(SnipFixture, ScreenshotLeavesOutTheMainWindowOnlyWhileItIsProtected) {
    // Main leaves the screen only when protection is on and it is visible; otherwise only the grab
    // happens. The image is always the full 64x48 screen.
    const struct {
        bool protect;
        bool shown_before;
        std::vector<std::string> main_entries;
    } cases[] = {
        {true, true, {"main.hide", "grab", "main.show"}},
        {true, false, {"grab"}},
        {false, true, {"grab"}},
    };
    // Marks the moment of the grab in the journal, so its order against hide and show is checked.
    grabber->on_copy = [&] { fake.journal.add("grab"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "protected " << c.protect << ", shown " << c.shown_before);
        desktop::toggle_invisibility(*fake.app, c.protect);
        if (c.shown_before) {
            (void)fake.window("main").show();
        } else {
            (void)fake.window("main").hide();
        }
        // Cleared after the protection and visibility steps, so only the capture's own steps are
        // compared.
        fake.journal.entries.clear();
        auto text = desktop::capture_screenshot(*fake.app);
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ(fake.journal.entries, c.main_entries);
        EXPECT_EQ(fake.window("main").is_visible(), c.shown_before);
        auto image = testing_png::decode_base64_png(text.value());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 64u);
        EXPECT_EQ(image->height, 48u);
    }
}

}  // namespace
