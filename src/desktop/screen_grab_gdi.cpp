// Screen grab on Windows with GDI: BitBlt from the screen's device context
// into a compatible bitmap, read back top-down as 32-bit BGRX.
#include <windows.h>

#include <memory>
#include <mutex>

#include "desktop/screen_grab.h"
#include "desktop/screen_grab_gdi.h"
#include "platform/windows_error.h"

namespace desktop {

namespace {

class GdiScreenSource final : public ScreenSource {
public:
    GdiScreenSource(HWND window, HDC screen) : window_(window), screen_(screen) {}
    ~GdiScreenSource() override { ReleaseDC(window_, screen_); }
    GdiScreenSource(const GdiScreenSource&) = delete;
    GdiScreenSource& operator=(const GdiScreenSource&) = delete;

    base::Result<void> copy(int x, int y, int width, int height, std::uint8_t* bgrx) override {
        // Unchecked on purpose: a failure shows as a failing BitBlt below.
        HDC memory = CreateCompatibleDC(screen_);
        HBITMAP bitmap = CreateCompatibleBitmap(screen_, width, height);
        SelectObject(memory, bitmap);
        base::Result<void> result;
        // BitBlt does not always set an error of its own; a stale one would
        // name some earlier call.
        SetLastError(ERROR_SUCCESS);
        if (!BitBlt(memory, 0, 0, width, height, screen_, x, y, SRCCOPY)) {
            result = base::fail(platform::last_windows_error_text());
        } else {
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = width;
            info.bmiHeader.biHeight = -height;  // top-down rows
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            // Lines it does not fill stay zero; its count is not needed.
            GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bgrx, &info, DIB_RGB_COLORS);
        }
        // A bitmap still selected into a DC is not freed: the DC goes first.
        DeleteDC(memory);
        DeleteObject(bitmap);
        return result;
    }

private:
    HWND window_;
    HDC screen_;
};

// The screen's device context, or one window's when `window` is set.
class GdiScreenGrabber final : public ScreenGrabber {
public:
    explicit GdiScreenGrabber(HWND window) : window_(window) {}

    ScreenRect primary_screen() override {
        if (window_) {
            RECT client{};
            if (!GetClientRect(window_, &client)) return {};
            return {0, 0, client.right, client.bottom};
        }
        return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }

    base::Result<std::unique_ptr<ScreenSource>> open() override {
        HDC screen = GetDC(window_);
        if (!screen) return base::fail(platform::last_windows_error_text());
        return std::unique_ptr<ScreenSource>(std::make_unique<GdiScreenSource>(window_, screen));
    }

private:
    HWND window_;
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_platform_screen_grabber() { return std::make_unique<GdiScreenGrabber>(nullptr); }

std::unique_ptr<ScreenGrabber> make_gdi_window_grabber(void* hwnd) {
    return std::make_unique<GdiScreenGrabber>(static_cast<HWND>(hwnd));
}

}  // namespace desktop
