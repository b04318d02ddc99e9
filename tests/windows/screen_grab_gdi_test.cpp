// The GDI grab on a real window painted in known colours (top half, bottom
// half). Wine's null display driver cannot read the screen back, so there
// the screen grab is checked for its error and the pixels are checked through
// the window's own device context, which goes down the same path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../desktop/png_decode.h"
#include "desktop/screen_capture.h"
#include "desktop/screen_grab.h"
#include "desktop/screen_grab_gdi.h"
#include "test_window.h"

namespace {

constexpr int LEFT = 40, TOP = 50, WIDTH = 64, HEIGHT = 48;

// The colour the painted window has at row `y` of its client area.
COLORREF painted_colour(int y) { return y < HEIGHT / 2 ? wintest::TOP_COLOUR : wintest::BOTTOM_COLOUR; }

// Every pixel of an RGBA image of the window's rectangle (x, y, w, h):
// the painted colour and opaque. Stops at the first wrong pixel.
void expect_painted_rgba(const std::vector<std::uint8_t>& rgba, int x, int y, int w, int h) {
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w * h * 4));
    for (int row = 0; row < h; ++row) {
        const COLORREF colour = painted_colour(y + row);
        for (int column = 0; column < w; ++column) {
            const std::uint8_t* p = &rgba[static_cast<std::size_t>((row * w + column) * 4)];
            const bool right = p[0] == GetRValue(colour) && p[1] == GetGValue(colour) && p[2] == GetBValue(colour) &&
                               p[3] == 255;
            ASSERT_TRUE(right) << "pixel (" << x + column << ", " << y + row << ") is " << int(p[0]) << ","
                               << int(p[1]) << "," << int(p[2]) << "," << int(p[3]);
        }
    }
}

class GdiGrab : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(window_.hwnd()); }
    wintest::PaintedWindow window_{LEFT, TOP, WIDTH, HEIGHT};
};

TEST_F(GdiGrab, SourceCopiesRowsTopDownAsBlueGreenRed) {
    auto grabber = desktop::make_gdi_window_grabber(window_.hwnd());
    const auto area = grabber->primary_screen();
    EXPECT_EQ(area.width, WIDTH);
    EXPECT_EQ(area.height, HEIGHT);
    auto source = grabber->open();
    ASSERT_TRUE(source) << source.error();
    // A rectangle across the colour boundary, away from the corner.
    const int x = 10, y = HEIGHT / 2 - 3, w = 9, h = 6;
    std::vector<std::uint8_t> bgrx(w * h * 4, 0xab);
    auto copied = source.value()->copy(x, y, w, h, bgrx.data());
    ASSERT_TRUE(copied) << copied.error();
    for (int row = 0; row < h; ++row) {
        const COLORREF colour = painted_colour(y + row);
        const std::uint8_t* p = &bgrx[static_cast<std::size_t>(row * w * 4)];
        EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}),
                  (std::vector<int>{GetBValue(colour), GetGValue(colour), GetRValue(colour)}))
            << "row " << row;
    }
}

TEST_F(GdiGrab, CaptureIsAnOpaquePngOfExactlyTheRectangle) {
    auto grabber = desktop::make_gdi_window_grabber(window_.hwnd());
    struct Case {
        double x, y, w, h;
    };
    const Case cases[] = {{10.7, 20.2, 8, 8}, {0, 0, 1, 1}, {0, HEIGHT - 1, WIDTH, 1}, {3, 0, 5.9, HEIGHT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        auto png = desktop::capture_screen_region_png(*grabber, c.x, c.y, c.w, c.h);
        ASSERT_TRUE(png) << png.error();
        auto image = testing_png::decode(png.value());
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, static_cast<std::uint32_t>(c.w));
        EXPECT_EQ(image->height, static_cast<std::uint32_t>(c.h));
        EXPECT_EQ(image->colour_type, 6);
        EXPECT_EQ(image->bit_depth, 8);
        expect_painted_rgba(image->rgba, int(c.x), int(c.y), int(c.w), int(c.h));
    }
    auto whole = desktop::capture_primary_screen_png(*grabber);
    ASSERT_TRUE(whole) << whole.error();
    auto image = testing_png::decode(whole.value());
    ASSERT_TRUE(image);
    expect_painted_rgba(image->rgba, 0, 0, WIDTH, HEIGHT);
}

// Grabs that leave GDI objects behind (a bitmap deleted while still selected
// is not freed) would show in the process's count.
TEST_F(GdiGrab, RepeatedGrabsReleaseTheirGdiObjects) {
    auto grabber = desktop::make_gdi_window_grabber(window_.hwnd());
    ASSERT_TRUE(desktop::capture_screen_region_png(*grabber, 0, 0, 16, 16));
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (before == 0) GTEST_SKIP() << "this system does not count GDI objects";
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(desktop::capture_screen_region_png(*grabber, 0, 0, 16, 16)) << i;
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
}

// The screen itself: where the display can be read back, the painted window
// (topmost, just shown) is what the grab sees.
TEST_F(GdiGrab, ScreenGrabSeesTheWindowWhereTheDisplayAllows) {
    auto grabber = desktop::make_platform_screen_grabber();
    const auto screen = grabber->primary_screen();
    ASSERT_GE(screen.width, LEFT + WIDTH);
    ASSERT_GE(screen.height, TOP + HEIGHT);
    auto png = desktop::capture_screen_region_png(*grabber, LEFT, TOP, WIDTH, HEIGHT);
    if (!png) {
        EXPECT_EQ(png.error().rfind("BitBlt failed: ", 0), 0u) << png.error();
        GTEST_SKIP() << "this display cannot read the screen back: " << png.error();
    }
    auto image = testing_png::decode(png.value());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(WIDTH));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(HEIGHT));
    expect_painted_rgba(image->rgba, 0, 0, WIDTH, HEIGHT);
}

}  // namespace
