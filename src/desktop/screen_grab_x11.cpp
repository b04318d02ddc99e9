// Screen grab on X11: the primary output from RandR, pixels through MIT-SHM
// when the server is local (one copy into shared memory), XGetImage when not.
// The grabber keeps its own connection, so it never touches the toolkit's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "desktop/screen_grab.h"
#include "platform/x11_error_trap.h"

namespace desktop {

namespace {

// Counts the zero bits below a mask's lowest set bit; a zero mask gives 0. For 0x00ff00 the loop
// runs 8 times.
int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Scales the mask's field of the pixel to 0..255. With the 5-bit mask 0xf800, shift is 11 and max
// is 31, so a field of 16 gives 16*255/31 = 131 and a field of 31 gives 255. A channel with mask 0
// reads as 0.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const int shift = shift_of(mask);
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Copies an image of the server into the caller's BGRX rows at (dx, dy).
void copy_image(XImage* image, std::uint8_t* bgrx, int stride_pixels, int dx, int dy) {
    // Only a 32-bit little-endian image with the usual red, green and blue masks already stores
    // its bytes as blue, green, red, unused, so it can be copied byte for byte. Any other layout
    // goes through XGetPixel one pixel at a time.
    const bool native = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                        image->green_mask == 0x00ff00 && image->blue_mask == 0x0000ff;
    for (int row = 0; row < image->height; ++row) {
        std::uint8_t* out = bgrx + (std::size_t(dy + row) * stride_pixels + dx) * 4;
        if (native) {
            // Copied row by row because bytes_per_line can exceed width*4 when rows are padded.
            std::memcpy(out, image->data + std::size_t(row) * image->bytes_per_line, std::size_t(image->width) * 4);
            continue;
        }
        for (int col = 0; col < image->width; ++col) {
            const unsigned long pixel = XGetPixel(image, col, row);
            out[col * 4 + 0] = channel(pixel, image->blue_mask);
            out[col * 4 + 1] = channel(pixel, image->green_mask);
            out[col * 4 + 2] = channel(pixel, image->red_mask);
        }
    }
}

class X11ScreenGrabber;

// Holds the grabber's mutex, moved in from open(), for its whole life, so every other call on the
// grabber waits until the source is destroyed.
class X11ScreenSource final : public ScreenSource {
public:
    X11ScreenSource(X11ScreenGrabber& grabber, std::unique_lock<std::mutex> lock)
        : grabber_(grabber), lock_(std::move(lock)) {}
    base::Result<void> copy(int x, int y, int width, int height, std::uint8_t* bgrx) override;

private:
    X11ScreenGrabber& grabber_;
    std::unique_lock<std::mutex> lock_;
};

class X11ScreenGrabber final : public ScreenGrabber {
public:
    // Shared memory is detached first, while the display it was attached on is still open.
    ~X11ScreenGrabber() override {
        release_shm();
        if (display_) XCloseDisplay(display_);
    }

    ScreenRect primary_screen() override {
        std::lock_guard lock(mutex_);
        if (!connect()) return {};
        return primary_locked();
    }

    // The lock moves into the returned source and stays held after open() returns. On failure it
    // is released here.
    base::Result<std::unique_ptr<ScreenSource>> open() override {
        std::unique_lock lock(mutex_);
        if (!connect()) return base::fail("cannot open the X display");
        return std::unique_ptr<ScreenSource>(std::make_unique<X11ScreenSource>(*this, std::move(lock)));
    }

    // With the lock held (through the source).
    base::Result<void> copy_locked(int x, int y, int width, int height, std::uint8_t* bgrx) {
        const ScreenRect primary = primary_locked();
        const int screen = DefaultScreen(display_);
        const int root_w = DisplayWidth(display_, screen);
        const int root_h = DisplayHeight(display_, screen);
        // Desktop coordinates, clipped to the root window: the server refuses
        // to read outside it, and the rest stays black as on other systems.
        const long left = long(primary.x) + x, top = long(primary.y) + y;
        // Example: with the primary at (0, 0), x = -10 and width = 100 on a 1920-wide root, left =
        // -10, x0 = 0 and x1 = 90. That gives cw = 90 and dx = 10, so the first 10 columns of each
        // output row stay as they were.
        const long x0 = std::max(left, 0L), y0 = std::max(top, 0L);
        const long x1 = std::min(left + width, long(root_w)), y1 = std::min(top + height, long(root_h));
        // A rectangle wholly off the root succeeds without touching the buffer.
        if (x1 <= x0 || y1 <= y0) return {};
        const int cw = int(x1 - x0), ch = int(y1 - y0);
        const int dx = int(x0 - left), dy = int(y0 - top);
        Window root = RootWindow(display_, screen);

        // copy_shm returns false when the segment cannot grow, the image cannot be made, the
        // padded layout is too big, or the server reports an error.
        if (use_shm_) {
            if (auto done = copy_shm(root, int(x0), int(y0), cw, ch, bgrx, width, dx, dy); done) return {};
            // A failed shared-memory read falls back to the plain one for good.
            use_shm_ = false;
            release_shm();
        }
        platform::X11ErrorTrap trap(display_);
        XImage* image = XGetImage(display_, root, int(x0), int(y0), unsigned(cw), unsigned(ch), AllPlanes, ZPixmap);
        // An error caught by the trap, or no image, fails with the trap's message, or with a fixed
        // text when the trap has none.
        if (trap.failed() || !image) {
            if (image) XDestroyImage(image);
            return base::fail(trap.message().empty() ? "XGetImage returned no image" : trap.message());
        }
        copy_image(image, bgrx, width, dx, dy);
        XDestroyImage(image);
        return {};
    }

private:
    // Opens the connection on first use and keeps it. A failed open leaves display_ null, so the
    // next call tries again.
    bool connect() {
        if (display_) return true;
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        int major = 0, minor = 0;
        Bool pixmaps = False;
        use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
        int event_base = 0, error_base = 0;
        has_randr_ = XRRQueryExtension(display_, &event_base, &error_base);
        return true;
    }

    // Falls back to the whole root window when RandR is missing, the resources cannot be read, or
    // no output qualifies.
    ScreenRect primary_locked() {
        const int screen = DefaultScreen(display_);
        ScreenRect whole{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
        if (!has_randr_) return whole;
        Window root = RootWindow(display_, screen);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
        if (!resources) return whole;
        ScreenRect found = whole;
        RROutput primary = XRRGetOutputPrimary(display_, root);
        // Without a primary output the first lit one stands in for it.
        for (int i = -1; i < resources->noutput; ++i) {
            RROutput output = i < 0 ? primary : resources->outputs[i];
            if (output == None) continue;
            XRROutputInfo* info = XRRGetOutputInfo(display_, resources, output);
            if (!info) continue;
            bool done = false;
            if (info->connection == RR_Connected && info->crtc != None) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc)) {
                    if (crtc->width > 0 && crtc->height > 0) {
                        found = {crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
                        done = true;
                    }
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(info);
            if (done) break;
        }
        XRRFreeScreenResources(resources);
        return found;
    }

    bool copy_shm(Window root, int x, int y, int w, int h, std::uint8_t* bgrx, int stride, int dx, int dy) {
        const int screen = DefaultScreen(display_);
        // Sized for tightly packed 32-bit rows. A smaller segment is replaced by a larger one
        // before the image is made.
        const std::size_t needed = std::size_t(w) * std::size_t(h) * 4;
        if (needed > shm_size_ && !grow_shm(needed)) return false;
        platform::X11ErrorTrap trap(display_);
        XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)),
                                        ZPixmap, shm_.shmaddr, &shm_, unsigned(w), unsigned(h));
        if (!image) return false;
        // The shared segment may hold fewer bytes than a padded row layout needs.
        bool ok = std::size_t(image->bytes_per_line) * std::size_t(h) <= shm_size_ &&
                  XShmGetImage(display_, root, image, x, y, AllPlanes);
        ok = !trap.failed() && ok;
        if (ok) copy_image(image, bgrx, stride, dx, dy);
        image->data = nullptr;  // the segment is ours, not the image's
        XDestroyImage(image);
        return ok;
    }

    // Replaces the old segment rather than extending it. Example: 1920x1080 needs 8,294,400 bytes
    // and gets 12,441,600.
    bool grow_shm(std::size_t size) {
        release_shm();
        // Room for the row padding of odd depths.
        size += size / 2;
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* address = shmat(id, nullptr, 0);
        // shmat reports failure as (void*)-1, not null. The unattached segment is removed at once.
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        shm_ = {};
        shm_.shmid = id;
        shm_.shmaddr = static_cast<char*>(address);
        shm_.readOnly = False;
        platform::X11ErrorTrap trap(display_);
        const bool attached = XShmAttach(display_, &shm_) && !trap.failed();
        // Freed once both sides have detached, even if we never get to.
        shmctl(id, IPC_RMID, nullptr);
        // On a failed attach the mapping is dropped and shm_ cleared, leaving shm_size_ at the 0
        // that release_shm set.
        if (!attached) {
            shmdt(address);
            shm_ = {};
            return false;
        }
        shm_size_ = size;
        return true;
    }

    // XSync waits for the server to handle the detach before the segment is unmapped here. With no
    // segment attached, nothing is done.
    void release_shm() {
        if (!shm_.shmaddr) return;
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
        shm_ = {};
        shm_size_ = 0;
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    bool use_shm_ = false;
    bool has_randr_ = false;
    XShmSegmentInfo shm_{};
    std::size_t shm_size_ = 0;
};

base::Result<void> X11ScreenSource::copy(int x, int y, int width, int height, std::uint8_t* bgrx) {
    return grabber_.copy_locked(x, y, width, height, bgrx);
}

}  // namespace

std::unique_ptr<ScreenGrabber> make_platform_screen_grabber() { return std::make_unique<X11ScreenGrabber>(); }

}  // namespace desktop
