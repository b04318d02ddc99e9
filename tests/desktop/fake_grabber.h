// A screen of known pixels for the capture code: the pixel at (x, y) of the
// desktop is blue x, green y, red x + y (each modulo 256), unused byte 0x7f.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/screen_grab.h"

namespace fake {

// Each channel keeps only the low byte of its value, so for x = 300, y = 10 the pixel is blue 44,
// green 10 and red 54, which lets tests compute the expected bytes at any desktop point.
inline std::uint8_t screen_blue(int x, int) { return static_cast<std::uint8_t>(x); }
inline std::uint8_t screen_green(int, int y) { return static_cast<std::uint8_t>(y); }
inline std::uint8_t screen_red(int x, int y) { return static_cast<std::uint8_t>(x + y); }

struct GrabRequest {
    int x, y, width, height;
};

class Grabber final : public desktop::ScreenGrabber {
public:
    explicit Grabber(desktop::ScreenRect screen = {0, 0, 64, 48}) : screen_(screen) {}

    desktop::ScreenRect primary_screen() override { return screen_; }

    base::Result<std::unique_ptr<desktop::ScreenSource>> open() override {
        // A non-empty open_error makes open fail with exactly that text, which lets a test
        // simulate a grabber that cannot start. Leaving it empty lets open succeed.
        if (!open_error.empty()) return base::fail(open_error);
        return std::unique_ptr<desktop::ScreenSource>(std::make_unique<Source>(*this));
    }

    // Both error fields work the same way: empty means the call succeeds, and any other text
    // becomes the failure message.
    std::string open_error;
    std::string copy_error;
    // Each copy call appends its arguments here before any failure check, so a copy that fails is
    // still recorded.
    std::vector<GrabRequest> requests;
    // Called at each copy, to tell what happened around it.
    std::function<void()> on_copy;

private:
    class Source final : public desktop::ScreenSource {
    public:
        explicit Source(Grabber& owner) : owner_(owner) {}
        base::Result<void> copy(int x, int y, int width, int height, std::uint8_t* bgrx) override {
            // The recording and on_copy both run before the copy_error check, so they see failing
            // copies as well as successful ones.
            owner_.requests.push_back({x, y, width, height});
            if (owner_.on_copy) owner_.on_copy();
            if (!owner_.copy_error.empty()) return base::fail(owner_.copy_error);
            const auto& s = owner_.screen_;
            for (int row = 0; row < height; ++row) {
                for (int col = 0; col < width; ++col) {
                    const int sx = x + col, sy = y + row;
                    // Points off the fake screen are skipped, and the caller's buffer keeps
                    // whatever bytes it held there. With the default 64x48 screen, a copy at x =
                    // 60 with width 10 fills only columns 0 to 3 of each row.
                    if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
                    // Rows are packed without padding at 4 bytes per pixel, so the caller's buffer
                    // must hold width * height * 4 bytes.
                    std::uint8_t* p = bgrx + (std::size_t(row) * width + col) * 4;
                    p[0] = screen_blue(sx, sy);
                    p[1] = screen_green(sx, sy);
                    p[2] = screen_red(sx, sy);
                    p[3] = 0x7f;
                }
            }
            return {};
        }

    private:
        // Source refers back to its Grabber, so the Grabber must outlive every Source that open
        // returned.
        Grabber& owner_;
    };

    desktop::ScreenRect screen_;
};

}  // namespace fake
