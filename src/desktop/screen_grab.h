// Reading pixels off the primary screen: the part of a capture that differs
// per platform (GDI on Windows, X11 on Linux). The checks, the pixel
// conversion and the encoding around it are shared (screen_capture.h).
//
// Calls may come from any thread; a grabber serialises its own use.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"

namespace desktop {

// A rectangle in physical pixels of the desktop.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// An open handle on the screen, the way a screen device context is: held for
// one capture and released when destroyed.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Copies the rectangle whose top-left corner is (x, y) relative to the
    // primary screen's top-left corner into `bgrx`: width*height*4 bytes, rows
    // top to bottom, each pixel blue, green, red, unused. Pixels outside the
    // desktop are left as they are. Fails with the system's error text.
    virtual base::Result<void> copy(int x, int y, int width, int height, std::uint8_t* bgrx) = 0;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The primary screen in physical pixels; an empty rectangle when the
    // screen cannot be asked.
    virtual ScreenRect primary_screen() = 0;
    // Fails when the screen cannot be opened for reading.
    virtual base::Result<std::unique_ptr<ScreenSource>> open() = 0;
};

// The grabber of the platform this build is for.
std::unique_ptr<ScreenGrabber> make_platform_screen_grabber();

// The process-wide grabber the capture commands use; installed once at
// start-up (tests install their own).
void install_screen_grabber(std::unique_ptr<ScreenGrabber> grabber);
ScreenGrabber* installed_screen_grabber();

}  // namespace desktop
