#include "desktop/screen_capture.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "desktop/png_writer.h"

namespace desktop {

namespace {

// The pixel buffer's size must fit a signed 32-bit count, as the system's
// bitmap calls take it.
constexpr std::uint64_t MAX_PIXEL_BYTES = std::numeric_limits<std::int32_t>::max();

std::mutex grabber_lock;
std::unique_ptr<ScreenGrabber> grabber_instance;

// One writer for the process, so its buffers are reused from capture to capture.
std::mutex writer_lock;
PngWriter& shared_writer() {
    static PngWriter writer;
    return writer;
}

base::Result<std::vector<std::uint8_t>> grab(ScreenGrabber& grabber, double x, double y, double w, double h,
                                              bool check_size) {
    auto source = grabber.open();
    if (!source) return base::fail("Failed to get screen DC");
    const int width = to_capture_int(w);
    const int height = to_capture_int(h);
    if (check_size && (width <= 0 || height <= 0)) return base::fail("Empty capture region");
    const std::uint64_t bytes = std::uint64_t(width > 0 ? width : 0) * std::uint64_t(height > 0 ? height : 0) * 4;
    if (bytes > MAX_PIXEL_BYTES) return base::fail("Failed to create image");

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bytes), 0);
    if (auto copied = source.value()->copy(to_capture_int(x), to_capture_int(y), width, height, pixels.data());
        !copied) {
        return base::fail("BitBlt failed: " + copied.error());
    }
    source.value().reset();  // release the screen before encoding
    bgrx_to_opaque_rgba(pixels);

    std::lock_guard lock(writer_lock);
    auto png = shared_writer().encode_rgba(pixels, static_cast<std::uint32_t>(width > 0 ? width : 0),
                                           static_cast<std::uint32_t>(height > 0 ? height : 0));
    if (!png) return base::fail("PNG encode failed: " + png.error());
    return std::vector<std::uint8_t>(png.value().begin(), png.value().end());
}

}  // namespace

int to_capture_int(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(value);  // truncates toward zero
}

void bgrx_to_opaque_rgba(std::span<std::uint8_t> pixels) {
    std::uint8_t* p = pixels.data();
    const std::size_t n = pixels.size() / 4 * 4;
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint8_t blue = p[i];
        p[i] = p[i + 2];
        p[i + 2] = blue;
        p[i + 3] = 255;
    }
}

base::Result<std::vector<std::uint8_t>> capture_screen_region_png(ScreenGrabber& grabber, double x, double y,
                                                                   double w, double h) {
    return grab(grabber, x, y, w, h, /*check_size=*/true);
}

base::Result<std::vector<std::uint8_t>> capture_primary_screen_png(ScreenGrabber& grabber) {
    const ScreenRect screen = grabber.primary_screen();
    return grab(grabber, 0, 0, screen.width, screen.height, /*check_size=*/false);
}

void install_screen_grabber(std::unique_ptr<ScreenGrabber> grabber) {
    std::lock_guard lock(grabber_lock);
    grabber_instance = std::move(grabber);
}

ScreenGrabber* installed_screen_grabber() {
    std::lock_guard lock(grabber_lock);
    return grabber_instance.get();
}

}  // namespace desktop
