/*
 * Tests the screen-capture helpers: the conversion of capture coordinates from double to int,
 * base64 encoding, and the PNG writer read back through a separate decoder. Region capture runs
 * against fake::Grabber, which records each copy request in requests and can be set to fail when
 * opening the screen or when copying. CaptureFixture gives a 64x48 screen at the origin and
 * decodes each capture's PNG, so the tests compare pixels with fake::screen_red, screen_green and
 * screen_blue at the same screen points. The failure cases also check that no copy is requested
 * when the region or the screen is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/encoding.h"
#include "desktop/png_writer.h"
#include "desktop/screen_capture.h"
#include "fake_grabber.h"
#include "png_decode.h"

namespace {

using desktop::to_capture_int;

TEST(CaptureNumbers, TruncateTowardZeroClampAndTurnNanIntoZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Conversion truncates toward zero: -3.5 gives -3 and 20.5 gives 20. Values past the int
    // range, such as 3e9, clamp. INT_MIN is written as -2147483647 - 1 because 2147483648 is not
    // an int literal.
    const struct {
        double in;
        int out;
    } cases[] = {
        {10.9, 10}, {-3.5, -3}, {20.5, 20}, {0.999, 0}, {-0.999, 0}, {300, 300},
        {nan, 0}, {inf, std::numeric_limits<int>::max()}, {-inf, std::numeric_limits<int>::min()},
        {3e9, std::numeric_limits<int>::max()}, {-3e9, std::numeric_limits<int>::min()},
        {2147483647.9, 2147483647}, {-2147483648.9, -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(to_capture_int(c.in), c.out) << "input " << c.in;
}

TEST(Base64, StandardAlphabetWithPadding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    // One input byte yields two padding characters and two bytes yield one. The last case's output
    // uses only '+' and '/'.
    for (const auto& c : cases) {
        // Bytes above 0x7f in the string keep their value when converted to std::uint8_t; for
        // example, '\xfb' becomes 251.
        std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base::base64_encode(bytes), c.out) << "input \"" << c.in << '"';
    }
}

// Pixels with flat areas, edges and noise, so every filter difference occurs.
std::vector<std::uint8_t> test_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    // w is widened before multiplying, so the size is computed in std::size_t.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
            // For example, x 0..6 with y 0..4 gives 0 + 0, which is noisy, while x 7 with y 0
            // gives 1, which is a smooth gradient.
            const bool noisy = (x / 7 + y / 5) % 3 == 0;
            p[0] = noisy ? std::uint8_t(random()) : std::uint8_t(x * 3);
            p[1] = noisy ? std::uint8_t(random()) : std::uint8_t(y * 5);
            p[2] = std::uint8_t(x ^ y);
            p[3] = 255;
        }
    }
    return rgba;
}

TEST(PngWriter, AnIndependentDecoderReadsBackTheSamePixels) {
    desktop::PngWriter writer;
    // Large then small: buffers kept from the big image must not leak into the small one.
    const struct {
        std::uint32_t w, h;
    } sizes[] = {{1, 1}, {301, 199}, {2, 3}, {1920, 4}, {1, 100}, {3, 1}};
    unsigned seed = 1;
    for (const auto& s : sizes) {
        const auto rgba = test_image(s.w, s.h, seed++);
        auto png = writer.encode_rgba(rgba, s.w, s.h);
        ASSERT_TRUE(png) << s.w << "x" << s.h << ": " << png.error();
        auto decoded = testing_png::decode({png.value().begin(), png.value().end()});
        ASSERT_TRUE(decoded) << s.w << "x" << s.h;
        EXPECT_EQ(decoded->width, s.w);
        EXPECT_EQ(decoded->height, s.h);
        EXPECT_EQ(decoded->bit_depth, 8);
        // Colour type 6 with bit depth 8 is PNG's RGBA with 8 bits per channel.
        EXPECT_EQ(decoded->colour_type, 6);
        EXPECT_EQ(decoded->rgba, rgba) << s.w << "x" << s.h;
    }
}

TEST(PngWriter, RefusesImagesItCannotDescribe) {
    desktop::PngWriter writer;
    std::vector<std::uint8_t> pixels(16);
    EXPECT_FALSE(writer.encode_rgba(pixels, 0, 1));
    // A 3x2 image needs 3 * 2 * 4 = 24 bytes, but only 16 are given.
    EXPECT_FALSE(writer.encode_rgba(pixels, 3, 2));  // 24 bytes needed
}

struct CaptureFixture : ::testing::Test {
    // A 64x48 screen whose top-left corner is at 0,0.
    fake::Grabber grabber{{0, 0, 64, 48}};

    testing_png::Image capture(double x, double y, double w, double h) {
        return testing_png::decode_capture(desktop::capture_screen_region_png(grabber, x, y, w, h));
    }
};

TEST_F(CaptureFixture, GrabsTheTruncatedRectangleAsOpaqueRgba) {
    // The rectangle 10.9, 20.5, 5.99 x 3 truncates to x 10, y 20, width 5, height 3, in a single
    // copy request.
    const auto image = capture(10.9, 20.5, 5.99, 3);
    ASSERT_EQ(image.width, 5u);
    ASSERT_EQ(image.height, 3u);
    ASSERT_EQ(grabber.requests.size(), 1u);
    EXPECT_EQ(grabber.requests[0].x, 10);
    EXPECT_EQ(grabber.requests[0].y, 20);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        for (std::uint32_t col = 0; col < image.width; ++col) {
            const std::uint8_t* p = &image.rgba[(row * image.width + col) * 4];
            const int sx = 10 + int(col), sy = 20 + int(row);
            EXPECT_EQ(p[0], fake::screen_red(sx, sy)) << col << "," << row;
            EXPECT_EQ(p[1], fake::screen_green(sx, sy)) << col << "," << row;
            EXPECT_EQ(p[2], fake::screen_blue(sx, sy)) << col << "," << row;
            EXPECT_EQ(p[3], 255) << col << "," << row;
        }
    }
}

TEST_F(CaptureFixture, PartsOffTheScreenAreOpaqueBlack) {
    // x -3.5 truncates to -3, so columns 0..2 lie at screen x -3..-1, off the screen, and column 3
    // lies at x 0.
    const auto image = capture(-3.5, 0, 5, 1);
    ASSERT_EQ(image.width, 5u);
    EXPECT_EQ(grabber.requests.at(0).x, -3);
    for (int col = 0; col < 3; ++col) {
        const std::uint8_t* p = &image.rgba[col * 4];
        EXPECT_EQ(p[0] | p[1] | p[2], 0) << col;
        EXPECT_EQ(p[3], 255) << col;
    }
    // Index 3 * 4 + 2 is the blue byte of column 3, the first on-screen pixel.
    EXPECT_EQ(image.rgba[3 * 4 + 2], fake::screen_blue(0, 0));
}

TEST_F(CaptureFixture, OnePixelIsAValidOpaqueImage) {
    // The bottom-right pixel of the 64x48 screen.
    const auto image = capture(63, 47, 1, 1);
    ASSERT_EQ(image.width, 1u);
    ASSERT_EQ(image.height, 1u);
    EXPECT_EQ(image.rgba[3], 255);
}

TEST_F(CaptureFixture, FailuresCarryTheirTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double w, h;
        std::string open_error, copy_error, expected;
    } cases[] = {
        {"zero width", 0, 10, "", "", "Empty capture region"},
        {"negative height", 10, -1, "", "", "Empty capture region"},
        {"NaN width", nan, 10, "", "", "Empty capture region"},
        {"width below one", 0.9, 10, "", "", "Empty capture region"},
        {"no screen", 10, 10, "no display", "", "Failed to get screen DC"},
        {"no screen beats empty", 0, 0, "no display", "", "Failed to get screen DC"},
        {"copy refused", 10, 10, "", "BadMatch (X error 8)", "BitBlt failed: BadMatch (X error 8)"},
        {"buffer over 2^31-1 bytes", 40000, 40000, "", "", "Failed to create image"},
    };
    // A width of 0.9 truncates to 0, so it counts as empty. A 40000 x 40000 RGBA buffer would need
    // 6.4e9 bytes. "no screen beats empty" shows that a failure to open the screen is reported
    // even for an empty region.
    for (const auto& c : cases) {
        grabber.open_error = c.open_error;
        grabber.copy_error = c.copy_error;
        grabber.requests.clear();
        auto png = desktop::capture_screen_region_png(grabber, 0, 0, c.w, c.h);
        ASSERT_FALSE(png) << c.name;
        EXPECT_EQ(png.error(), c.expected) << c.name;
        // Unless a copy error is scripted, the failure must come before any copy is requested.
        if (c.copy_error.empty()) {
            EXPECT_TRUE(grabber.requests.empty()) << c.name;
        }
    }
}

TEST(Screenshot, CoversThePrimaryScreen) {
    // A whole-screen capture must cover all 32x18 pixels from the origin.
    fake::Grabber grabber({0, 0, 32, 18});
    auto png = desktop::capture_primary_screen_png(grabber);
    ASSERT_TRUE(png) << png.error();
    auto image = testing_png::decode(png.value());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 18u);
    EXPECT_EQ(grabber.requests.at(0).x, 0);
    EXPECT_EQ(grabber.requests.at(0).y, 0);
}

}  // namespace
