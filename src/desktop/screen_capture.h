// Screen captures as PNG files: the argument rule, the checks, the pixel
// conversion and the encoding that every platform's grab shares.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/screen_grab.h"
#include "base/result.h"

namespace desktop {

// Truncates toward zero and clamps to the 32-bit range; NaN becomes 0.
int to_capture_int(double value);

// Blue, green, red, unused -> red, green, blue, 255, in place.
void bgrx_to_opaque_rgba(std::span<std::uint8_t> pixels);

// The grab shared by region capture and the full screenshot: the PNG file of
// the rectangle, or one of "Failed to get screen DC", "Empty capture region",
// "BitBlt failed: {}", "Failed to create image", "PNG encode failed: {}".
base::Result<std::vector<std::uint8_t>> capture_screen_region_png(ScreenGrabber& grabber, double x, double y,
                                                                   double w, double h);

// The whole primary screen, with the same errors (the size is not checked).
base::Result<std::vector<std::uint8_t>> capture_primary_screen_png(ScreenGrabber& grabber);

}  // namespace desktop
