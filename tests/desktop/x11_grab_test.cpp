/*
 * Captures from a live X server through the platform screen grabber and decodes the PNGs to
 * compare each pixel with the colours PatternWindow computes. Region captures truncate a
 * fractional origin toward zero, give every pixel full alpha and fill columns left of the screen
 * with black; a full screenshot has the size primary_screen reports.
 */
#include <gtest/gtest.h>

#include "desktop/screen_capture.h"
#include "png_decode.h"
#include "pattern_window.h"
#include "xvfb_environment.h"

namespace {

using testing_png::decode_capture;

TEST(X11Grab, ThePrimaryOutputComesFromRandr) {
    auto grabber = desktop::make_platform_screen_grabber();
    const auto screen = grabber->primary_screen();
    // The grabber is still queried before skipping; only the size check needs a server started by
    // this run, whose size is SCREEN_WIDTH by SCREEN_HEIGHT.
    if (!xtest::own_server()) GTEST_SKIP() << "screen size unknown on a server we did not start";
    EXPECT_EQ(screen.x, 0);
    EXPECT_EQ(screen.y, 0);
    EXPECT_EQ(screen.width, xtest::SCREEN_WIDTH);
    EXPECT_EQ(screen.height, xtest::SCREEN_HEIGHT);
}

TEST(X11Grab, RegionsComeFromTheTruncatedColumnAndAreOpaque) {
    xtest::PatternWindow pattern;
    auto grabber = desktop::make_platform_screen_grabber();
    // Each case is x, y, w, h and the expected top-left screen pixel: 10.9 gives column 10 and
    // -3.5 gives -3, so the origin is truncated toward zero rather than floored.
    const struct {
        double x, y, w, h;
        int left, top;
    } cases[] = {{10.9, 5, 30, 20, 10, 5}, {0, 0, 1, 1, 0, 0}, {-3.5, 2.2, 8, 3, -3, 2}, {100, 7, 101, 13, 100, 7}};
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the shared memory
        for (const auto& c : cases) {
            const auto image = decode_capture(desktop::capture_screen_region_png(*grabber, c.x, c.y, c.w, c.h));
            // The image is exactly w by h pixels even when the region starts left of the screen.
            ASSERT_EQ(image.width, std::uint32_t(c.w)) << c.x;
            ASSERT_EQ(image.height, std::uint32_t(c.h)) << c.x;
            for (std::uint32_t row = 0; row < image.height; ++row) {
                for (std::uint32_t col = 0; col < image.width; ++col) {
                    // Pixels are four bytes each, RGBA, row after row.
                    const std::uint8_t* p = &image.rgba[(row * image.width + col) * 4];
                    const int sx = c.left + int(col), sy = c.top + int(row);
                    ASSERT_EQ(p[3], 255) << sx << "," << sy;
                    // Columns with a negative screen x must be black; their alpha of 255 was
                    // already checked above.
                    if (sx < 0) {
                        ASSERT_EQ(p[0] | p[1] | p[2], 0) << "off-screen " << sx << "," << sy;
                        continue;
                    }
                    ASSERT_EQ(p[0], xtest::pattern_red(sx, sy)) << sx << "," << sy;
                    ASSERT_EQ(p[1], xtest::pattern_green(sx, sy)) << sx << "," << sy;
                    ASSERT_EQ(p[2], xtest::pattern_blue(sx, sy)) << sx << "," << sy;
                }
            }
        }
    }
}

TEST(X11Grab, TheScreenshotHasThePrimaryScreensSize) {
    auto grabber = desktop::make_platform_screen_grabber();
    const auto screen = grabber->primary_screen();
    const auto image = decode_capture(desktop::capture_primary_screen_png(*grabber));
    EXPECT_EQ(image.width, std::uint32_t(screen.width));
    EXPECT_EQ(image.height, std::uint32_t(screen.height));
}

}  // namespace
