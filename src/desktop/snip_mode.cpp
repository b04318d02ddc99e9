/*
 * Drives the snipping overlay and screen captures. SNIP_ACTIVE moves between start_snip_mode,
 * which sizes the "snipper" overlay to the primary screen in logical pixels and shows it, and
 * end_snip_mode, which hides it and gives focus back to "main". capture_region converts the page's
 * logical rectangle to screen pixels, hides the overlay, keeps "main" out of the grab by display
 * affinity or else by hiding it, waits CAPTURE_SETTLE_DELAY, grabs, and then ends snip mode.
 * capture_screenshot grabs the whole primary screen; both return the PNG as base64.
 */
#include "desktop/snip_mode.h"

#include <fmt/core.h>

#include <thread>

#include "base/encoding.h"
#include "desktop/display_affinity.h"
#include "base/log.h"
#include "desktop/screen_capture.h"
#include "desktop/window_protection.h"

namespace desktop {

// Read and set with exchange, so of two concurrent starts only one sees false.
std::atomic<bool> SNIP_ACTIVE{false};

namespace {

// A missing grabber fails with the same text as a failed screen open. This value also seeds each
// png result until a grab replaces it.
base::Result<std::vector<std::uint8_t>> no_grabber() { return base::fail("Failed to get screen DC"); }

// The overlay's pixels per screen pixel: the overlay is sized in logical
// pixels, and the page reports its rectangle in them.
double overlay_scale(shell::App& app) {
    shell::Window* snipper = app.get_window("snipper");
    const double scale = snipper ? snipper->scale_factor() : 1.0;
    // A zero or negative factor, or no snipper window, counts as 1.
    return scale > 0 ? scale : 1.0;
}

// Where no window can be kept out of a capture (X11), ours leaves the
// screen for the moment of the grab and comes back as it was.
class OffScreenForTheGrab {
public:
    // Only a visible window is hidden, and it is remembered only when hide() succeeds, so the
    // destructor shows and refocuses just what this object hid. Focus is read before hiding.
    explicit OffScreenForTheGrab(shell::Window* window) {
        if (!window || !window->is_visible()) return;
        const bool focused = window->is_focused();
        if (!window->hide()) return;
        window_ = window;
        focused_ = focused;
    }
    ~OffScreenForTheGrab() {
        if (!window_) return;
        (void)window_->show();
        if (focused_) (void)window_->set_focus();
    }
    OffScreenForTheGrab(const OffScreenForTheGrab&) = delete;
    OffScreenForTheGrab& operator=(const OffScreenForTheGrab&) = delete;
    explicit operator bool() const { return window_ != nullptr; }

private:
    shell::Window* window_ = nullptr;
    bool focused_ = false;
};

base::Result<std::vector<std::uint8_t>> grab_region(double x, double y, double w, double h) {
    ScreenGrabber* grabber = installed_screen_grabber();
    if (!grabber) return no_grabber();
    return capture_screen_region_png(*grabber, x, y, w, h);
}

}  // namespace

base::Result<void> start_snip_mode(shell::App& app) {
    // A second start while active ends snip mode instead of restarting it.
    if (SNIP_ACTIVE.exchange(true)) {
        base::log_line("[snip] Re-entry while active - cancelling");
        return end_snip_mode(app);
    }
    shell::Window* snipper = app.get_window("snipper");
    if (!snipper) {
        SNIP_ACTIVE.exchange(false);
        return base::fail("Snipper window not found");
    }
    ScreenRect screen;
    if (ScreenGrabber* grabber = installed_screen_grabber()) screen = grabber->primary_screen();
    // Screen pixels become logical ones: a 2560x1440 screen at scale 1.25 gives a 2048x1152
    // overlay. With no grabber installed the rectangle stays empty.
    const double scale = snipper->scale_factor() > 0 ? snipper->scale_factor() : 1.0;
    (void)snipper->set_size(screen.width / scale, screen.height / scale);
    (void)snipper->set_position(screen.x, screen.y);
    if (auto shown = snipper->show(); !shown) {
        SNIP_ACTIVE.exchange(false);
        return base::fail("Failed to show snipper: " + shown.error());
    }
    if (auto focused = snipper->set_focus(); !focused) {
        base::log_line("[snip] Failed to focus snipper (non-fatal): " + focused.error());
    }
    app.emit_to("snipper", "snip-shown", nullptr);
    base::log_line("[snip] Snipper overlay shown");
    return {};
}

base::Result<void> end_snip_mode(shell::App& app) {
    SNIP_ACTIVE.exchange(false);
    if (shell::Window* snipper = app.get_window("snipper")) (void)snipper->hide();
    if (shell::Window* main = app.get_window("main")) (void)main->set_focus();
    app.emit("snip-ended", nullptr);
    base::log_line("[snip] Snip mode ended");
    return {};
}

base::Result<std::string> capture_region(shell::App& app, double x, double y, double w, double h) {
    // {} prints the shortest text that reads back to the same double.
    base::log_line(fmt::format("[snip] capture_region({}, {}, {}, {})", x, y, w, h));
    const double scale = overlay_scale(app);
    if (shell::Window* snipper = app.get_window("snipper")) (void)snipper->hide();

    auto grab = [&] {
        std::this_thread::sleep_for(CAPTURE_SETTLE_DELAY);
        // Page coordinates are logical: (100, 50, 200, 100) at scale 1.5 grabs (150, 75, 300,
        // 150).
        return grab_region(x * scale, y * scale, w * scale, h * scale);
    };
    base::Result<std::vector<std::uint8_t>> png = no_grabber();
    shell::Window* main = app.get_window("main");
    if (main && main->native_handle()) {
        auto current = get_display_affinity(*main);
        // An affinity that cannot be read is restored as None.
        const DisplayAffinity saved = current ? current.value() : DisplayAffinity::None;
        const bool excluded = set_display_affinity(*main, DisplayAffinity::ExcludeFromCapture) ||
                              set_display_affinity(*main, DisplayAffinity::Monitor);
        {
            // When neither exclusion mode can be set, main is hidden for the grab instead. It is
            // shown again when hidden goes out of scope, before the saved affinity is put back.
            const OffScreenForTheGrab hidden(excluded ? nullptr : main);
            png = grab();
        }
        (void)set_display_affinity(*main, saved);
    } else {
        png = grab();
    }

    base::Result<std::string> result = base::fail(png ? std::string() : png.error());
    if (png) {
        result = base::base64_encode(png.value());
        base::log_line(fmt::format("[snip] Captured region, {} bytes", png.value().size()));
    }
    (void)end_snip_mode(app);
    return result;
}

base::Result<std::string> capture_screenshot(shell::App& app) {
    ScreenGrabber* grabber = installed_screen_grabber();
    if (!grabber) return base::fail(no_grabber().error());
    // The system leaves out a protected window it can exclude; one it
    // cannot stays out all the same.
    shell::Window* main = app.get_window("main");
    // main is hidden only when it is protected and its affinity is None or cannot be read.
    bool leaves = false;
    if (main && main->native_handle() && main_window_protected()) {
        const auto affinity = get_display_affinity(*main);
        leaves = !affinity || affinity.value() == DisplayAffinity::None;
    }
    base::Result<std::vector<std::uint8_t>> png = no_grabber();
    {
        const OffScreenForTheGrab hidden(leaves ? main : nullptr);
        // The settle delay is waited only when a window was actually hidden.
        if (hidden) std::this_thread::sleep_for(CAPTURE_SETTLE_DELAY);
        png = capture_primary_screen_png(*grabber);
    }
    if (!png) return base::fail(png.error());
    return base::base64_encode(png.value());
}

}  // namespace desktop
