// A window of known pixels at the screen's top-left corner, painted by the
// X server itself from a background pixmap, so it shows whenever it is
// uncovered without a client having to redraw it. Pixel (x, y): red x,
// green 2y, blue x + y (modulo 256).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace xtest {

inline std::uint8_t pattern_red(int x, int) { return std::uint8_t(x); }
inline std::uint8_t pattern_green(int, int y) { return std::uint8_t(2 * y); }
inline std::uint8_t pattern_blue(int x, int y) { return std::uint8_t(x + y); }

class PatternWindow {
public:
    // A width of 256 lets red = x cover every byte value once per row without wrapping. A height
    // of 128 keeps green = 2y at or below 254.
    static constexpr int WIDTH = 256, HEIGHT = 128;

    PatternWindow() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) throw std::runtime_error("no X display");
        const int screen = DefaultScreen(display_);
        Visual* visual = DefaultVisual(display_, screen);
        const int depth = DefaultDepth(display_, screen);
        ::Window root = RootWindow(display_, screen);
        // The pixmap uses the root's default depth so it can serve as the window's background.
        pixmap_ = XCreatePixmap(display_, root, WIDTH, HEIGHT, unsigned(depth));
        std::vector<std::uint32_t> pixels(WIDTH * HEIGHT);
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                // Each pixel is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0
                // to 7 of a 32-bit word.
                pixels[y * WIDTH + x] = (std::uint32_t(pattern_red(x, y)) << 16) |
                                        (std::uint32_t(pattern_green(x, y)) << 8) | pattern_blue(x, y);
            }
        }
        // XCreateImage wraps the vector's memory with 32-bit padding and WIDTH * 4 bytes per line.
        // XPutImage then copies it into the pixmap on the server.
        XImage* image = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                     WIDTH, HEIGHT, 32, WIDTH * 4);
        GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
        XPutImage(display_, pixmap_, gc, image, 0, 0, 0, 0, WIDTH, HEIGHT);
        XFreeGC(display_, gc);
        // The data pointer is cleared first so XDestroyImage does not free memory that the vector
        // owns.
        image->data = nullptr;
        XDestroyImage(image);

        XSetWindowAttributes attributes{};
        // override_redirect stops a window manager from moving or decorating the window, so it
        // stays at 0,0. StructureNotifyMask is what delivers the MapNotify that wait_for_map looks
        // for.
        attributes.override_redirect = True;
        attributes.background_pixmap = pixmap_;
        attributes.event_mask = StructureNotifyMask;
        window_ = XCreateWindow(display_, root, 0, 0, WIDTH, HEIGHT, 0, depth, InputOutput, visual,
                                CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
        XMapRaised(display_, window_);
        // The constructor returns only once the server has mapped the window.
        wait_for_map();
    }
    // The window is destroyed before its background pixmap, and both before the display connection
    // closes.
    ~PatternWindow() {
        XDestroyWindow(display_, window_);
        XFreePixmap(display_, pixmap_);
        XCloseDisplay(display_);
    }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;

    void raise() {
        XRaiseWindow(display_, window_);
        // XSync waits until the server has processed the raise, so the new stacking is in effect
        // before a capture.
        XSync(display_, False);
    }

private:
    // Handles every event already queued, then polls the connection for up to 10 seconds for more.
    // A timeout or poll error throws. XSync after MapNotify makes sure earlier requests have
    // completed too.
    void wait_for_map() {
        XFlush(display_);
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        while (true) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify && event.xmap.window == window_) {
                    XSync(display_, False);
                    return;
                }
            }
            if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("pattern window never mapped");
        }
    }

    Display* display_ = nullptr;
    Pixmap pixmap_ = 0;
    ::Window window_ = 0;
};

}  // namespace xtest
