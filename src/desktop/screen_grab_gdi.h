// The GDI grab over one window's client area instead of the whole screen,
// down the same device-context path: usable where the screen itself cannot
// be read back, as on a display without a desktop surface.
#pragma once

#include <memory>

#include "desktop/screen_grab.h"

namespace desktop {

// `hwnd` is an HWND; primary_screen() is then the client rectangle.
std::unique_ptr<ScreenGrabber> make_gdi_window_grabber(void* hwnd);

}  // namespace desktop
