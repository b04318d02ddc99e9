// Snip mode on real GTK windows under X: the command bodies with the
// toolkit's own windows, and the X11 grab behind them.
// gtest first: the X headers define macros (None, Bool) that clash with it.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// clang-format on

#include <chrono>

#include "desktop/screen_capture.h"
#include "desktop/snip_mode.h"
#include "gtk_pump.h"
#include "png_decode.h"
#include "pattern_window.h"
#include "shell/platform.h"
#include "xvfb_environment.h"

shell::EmbeddedAssets fixture_assets();

namespace {

using xtest::pump_until;

// Defines two windows. main is 580x460, centred and undecorated. snipper starts hidden and is
// always on top, undecorated and transparent, and start_snip_mode is expected to show it over the
// whole screen.
shell::AppContext snip_context() {
    shell::AppContext context;
    context.identifier = "test.velkaro.gtk";
    context.assets = fixture_assets();
    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.width = 580;
    main.height = 460;
    main.center = true;
    main.decorations = false;
    shell::WindowConfig snipper;
    snipper.label = "snipper";
    snipper.url = "index.html";
    snipper.visible = false;
    snipper.always_on_top = true;
    snipper.decorations = false;
    snipper.transparent = true;
    context.windows = {main, snipper};
    return context;
}

// The X server's idea of a window's frame: mapped, where and how large.
struct Placement {
    bool mapped = false;
    int x = 0, y = 0, width = 0, height = 0;
};
// Queries the X server directly rather than GTK, so the result reflects the real mapped state and
// the root-relative position. XTranslateCoordinates maps the window's origin (0, 0) to root
// coordinates. Without a GDK window, or if the attribute query fails, it returns an unmapped
// all-zero Placement.
Placement placement(shell::Window& window) {
    GtkWidget* widget = GTK_WIDGET(window.native_handle());
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return {};
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, GDK_WINDOW_XID(gdk), &attributes)) return {};
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(display, GDK_WINDOW_XID(gdk), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {attributes.map_state == IsViewable, x, y, attributes.width, attributes.height};
}

TEST(GtkSnip, OverlayCoversThePrimaryScreenAndTheRegionComesBackAsPng) {
    // Skips the test unless it runs on the tests' own X server.
    if (!xtest::own_server()) GTEST_SKIP() << "needs the tests' own X server";
    // Installs the real platform grabber used by capture_region. It is removed again at the end of
    // the test.
    desktop::install_screen_grabber(desktop::make_platform_screen_grabber());
    xtest::PatternWindow pattern;
    bool ran = false;
    // The start callback only posts work, so the body runs inside app.run's loop. The second post
    // quits GTK once the first has finished.
    shell::App app(snip_context(), {}, [&](shell::App& a) -> base::Result<void> {
        a.post([&] {
            ran = true;
            shell::Window& snipper = *a.get_window("snipper");
            ASSERT_TRUE(desktop::start_snip_mode(a));
            EXPECT_TRUE(desktop::SNIP_ACTIVE.load());
            // pump_until keeps the GTK loop turning until the overlay is mapped at the full screen
            // size.
            EXPECT_TRUE(pump_until([&] {
                const auto p = placement(snipper);
                return p.mapped && p.width == xtest::SCREEN_WIDTH && p.height == xtest::SCREEN_HEIGHT;
            })) << "overlay never covered the screen";
            const auto where = placement(snipper);
            EXPECT_EQ(where.x, 0);
            EXPECT_EQ(where.y, 0);

            pattern.raise();  // the region is read from the pattern, not a web view
            // The expected pixels start at column 10, so the fractional x of 10.9 must be rounded
            // down, not to the nearest pixel.
            auto text = desktop::capture_region(a, 10.9, 5, 30, 20);
            ASSERT_TRUE(text) << text.error();
            // A successful capture ends snip mode and hides the overlay.
            EXPECT_FALSE(desktop::SNIP_ACTIVE.load());
            EXPECT_FALSE(snipper.is_visible());
            auto image = testing_png::decode_base64_png(text.value());
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, 30u);
            EXPECT_EQ(image->height, 20u);
            for (int col = 0; col < 30; ++col) {
                // Only the first row is checked: red must match the pattern and alpha must be
                // fully opaque.
                const std::uint8_t* p = &image->rgba[std::size_t(col) * 4];
                EXPECT_EQ(p[0], xtest::pattern_red(10 + col, 5)) << col;
                EXPECT_EQ(p[3], 255) << col;
            }

            // Twice in a row: the second start cancels.
            ASSERT_TRUE(desktop::start_snip_mode(a));
            ASSERT_TRUE(desktop::start_snip_mode(a));
            EXPECT_FALSE(desktop::SNIP_ACTIVE.load());
            EXPECT_FALSE(snipper.is_visible());

            // X11 cannot keep our window out of the grab: over the pattern,
            // it leaves the screen for the grab and comes back.
            shell::Window& main = *a.get_window("main");
            // Moving main to 0,0 puts it over the top-left pattern window.
            ASSERT_TRUE(main.set_position(0, 0));
            EXPECT_TRUE(pump_until([&] {
                const auto p = placement(main);
                return p.mapped && p.x == 0 && p.y == 0;
            })) << "main window never covered the pattern";
            // Columns 40 to 59 of row 30 lie inside the 256x128 pattern and under main. Getting
            // pattern values there shows main was out of the way during the grab.
            auto covered = desktop::capture_region(a, 40, 30, 20, 1);
            ASSERT_TRUE(covered) << covered.error();
            auto row = testing_png::decode_base64_png(covered.value());
            ASSERT_TRUE(row);
            for (int col = 0; col < 20; ++col) {
                const std::uint8_t* p = &row->rgba[std::size_t(col) * 4];
                EXPECT_EQ(p[0], xtest::pattern_red(40 + col, 30)) << col;
                EXPECT_EQ(p[1], xtest::pattern_green(40 + col, 30)) << col;
            }
            // After the capture, main must be visible and mapped again.
            EXPECT_TRUE(main.is_visible());
            EXPECT_TRUE(pump_until([&] { return placement(main).mapped; })) << "main window never came back";

            // A zero width is refused with its own error before any grab.
            auto empty = desktop::capture_region(a, 0, 0, 0, 10);
            ASSERT_FALSE(empty);
            EXPECT_EQ(empty.error(), "Empty capture region");
        });
        a.post([] { gtk_main_quit(); });
        return {};
    }, nullptr, shell::Platform::create({}));
    auto status = app.run();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(ran);
    // Removes the grabber so later tests do not use the real X grab.
    desktop::install_screen_grabber(nullptr);
}

}  // namespace
