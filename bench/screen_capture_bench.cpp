// Capture benchmark: a 1920x1080 screen of text, interface panels and a
// photo-like panel is put on the X server, then grabbed, converted, encoded
// and turned into base64 the way a capture does, each step timed on its own.
// libpng at its default settings encodes the same pixels in the same run as
// the baseline. Prints medians in milliseconds and the ratios to libpng.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "base/encoding.h"
#include "desktop/png_writer.h"
#include "desktop/screen_capture.h"

namespace {

constexpr int WIDTH = 1920, HEIGHT = 1080;

// BGRX pixels of the synthetic screen.
std::vector<std::uint32_t> synthetic_screen() {
    // Every pixel starts as the background colour; each 32-bit value holds red in bits 16–23,
    // green in 8–15 and blue in 0–7, as packed below.
    std::vector<std::uint32_t> px(std::size_t(WIDTH) * HEIGHT, 0xf4f5f7);
    // No bounds checks; every caller keeps its rectangle inside 1920x1080.
    auto fill = [&](int x0, int y0, int w, int h, std::uint32_t colour) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) px[std::size_t(y) * WIDTH + x] = colour;
    };
    // A fixed seed makes every run draw the same screen, so both encoders always see the same
    // bytes.
    std::mt19937 random(7);
    // Interface: a title bar, a side bar with entries, panels with borders and buttons.
    fill(0, 0, WIDTH, 36, 0x2b2d31);
    fill(0, 36, 260, HEIGHT - 36, 0x1e1f22);
    // 18 entries 44 px apart; the fourth is drawn highlighted.
    for (int i = 0; i < 18; ++i) fill(16, 60 + i * 44, 228, 32, i == 3 ? 0x404249 : 0x2b2d31);
    for (int p = 0; p < 3; ++p) {
        const int x = 300 + p * 330, y = 80;
        fill(x, y, 310, 200, 0xcfd3da);
        // The inner white fill leaves a one-pixel border of the outer colour.
        fill(x + 1, y + 1, 308, 198, 0xffffff);
        fill(x + 20, y + 150, 90, 30, 0x5865f2);
    }
    // Text: lines of glyph-like strokes, anti-aliased edges in greys.
    auto text_block = [&](int x0, int y0, int lines, int width, std::uint32_t ink) {
        for (int line = 0; line < lines; ++line) {
            int x = x0;
            while (x < x0 + width) {
                // Words of 3 to 10 glyphs, each in an 8-px cell with 6 px of ink, followed by an
                // 8-px space.
                const int word = 3 + int(random() % 8);
                for (int c = 0; c < word && x < x0 + width; ++c, x += 8) {
                    const unsigned glyph = unsigned(random());
                    for (int gy = 0; gy < 11; ++gy) {
                        for (int gx = 0; gx < 6; ++gx) {
                            // Each glyph pixel takes bit (gy×6 + gx) mod 31 of one random value,
                            // so the 66 positions wrap over 31 bits.
                            if (!((glyph >> ((gy * 6 + gx) % 31)) & 1)) continue;
                            // The outer columns of a glyph are grey, standing in for anti-aliased
                            // edges.
                            const std::uint32_t shade = (gx == 0 || gx == 5) ? 0x9aa0a6 : ink;
                            px[std::size_t(y0 + line * 18 + gy) * WIDTH + x + gx] = shade;
                        }
                    }
                }
                x += 8;
            }
        }
    };
    // 38 lines at an 18-px pitch end at row 997 and stop by x 1285, clear of the photo panel that
    // starts at x 1320.
    text_block(300, 320, 38, 980, 0x202124);
    text_block(24, 64, 2, 200, 0xdbdee1);
    // A photo-like panel: smooth gradients with sensor noise.
    std::normal_distribution<double> noise(0, 6);
    for (int y = 300; y < 300 + 640; ++y) {
        for (int x = 1320; x < 1320 + 560; ++x) {
            const double u = (x - 1320) / 560.0, v = (y - 300) / 640.0;
            auto channel = [&](double base) {
                // Noise with a standard deviation of 6, clamped to the 0..255 byte range.
                return std::uint32_t(std::clamp(base + noise(random), 0.0, 255.0));
            };
            const std::uint32_t r = channel(120 + 100 * std::sin(u * 5 + v * 2));
            const std::uint32_t g = channel(90 + 80 * std::cos(v * 4));
            const std::uint32_t b = channel(60 + 120 * u * v);
            px[std::size_t(y) * WIDTH + x] = (r << 16) | (g << 8) | b;
        }
    }
    return px;
}

// Shows the pixels full screen as a window background the server paints itself.
void show_on_screen(Display* display, std::vector<std::uint32_t>& pixels) {
    const int screen = DefaultScreen(display);
    ::Window root = RootWindow(display, screen);
    Pixmap pixmap = XCreatePixmap(display, root, WIDTH, HEIGHT, unsigned(DefaultDepth(display, screen)));
    // The XImage points at the vector's memory with 32 bits per pixel and a stride of WIDTH×4
    // bytes.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), WIDTH, HEIGHT, 32, WIDTH * 4);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, WIDTH, HEIGHT);
    // Cleared so that XDestroyImage does not free the vector's memory.
    image->data = nullptr;
    XDestroyImage(image);
    XFreeGC(display, gc);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from reparenting or decorating the window; the
    // server paints the pixmap as the background.
    attributes.override_redirect = True;
    attributes.background_pixmap = pixmap;
    attributes.event_mask = StructureNotifyMask;
    ::Window window = XCreateWindow(display, root, 0, 0, WIDTH, HEIGHT, 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
    XMapRaised(display, window);
    XEvent event;
    // MapNotify arrives because of StructureNotifyMask; the XSync after it makes the server finish
    // all requests before any grab.
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSync(display, False);
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    // The upper middle value for an even number of samples.
    return samples[samples.size() / 2];
}

template <class F>
double time_ms(int runs, F&& step) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return median_ms(samples);
}

// libpng with every setting left at its default.
std::vector<std::uint8_t> libpng_encode(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error; the run then stops.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "libpng failed\n");
        std::exit(1);
    }
    // Every chunk libpng writes is appended to out; no flush callback is given.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(HEIGHT);
    // Row pointers into the RGBA buffer, 1920×4 bytes apart; the cast only meets libpng's
    // non-const parameter type.
    for (int y = 0; y < HEIGHT; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t(y) * WIDTH * 4);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // 15 runs unless the first argument gives a count.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    auto screen = synthetic_screen();
    show_on_screen(display, screen);

    auto grabber = desktop::make_platform_screen_grabber();
    std::vector<std::uint8_t> bgrx(std::size_t(WIDTH) * HEIGHT * 4);
    std::vector<std::uint8_t> rgba;
    const double grab = time_ms(runs, [&] {
        // The source is opened inside the timed step, so the open's cost counts as grab time.
        auto source = grabber->open();
        if (!source || !source.value()->copy(0, 0, WIDTH, HEIGHT, bgrx.data())) {
            std::fprintf(stderr, "grab failed\n");
            std::exit(1);
        }
    });
    const double convert = time_ms(runs, [&] {
        rgba = bgrx;  // each run converts fresh pixels; the copy is timed apart below
        desktop::bgrx_to_opaque_rgba(rgba);
    });
    const double copy_only = time_ms(runs, [&] { rgba = bgrx; });
    // The copy-only timing left unconverted pixels, so they are converted once more before
    // encoding.
    desktop::bgrx_to_opaque_rgba(rgba);

    desktop::PngWriter writer;
    std::size_t ours_size = 0;
    std::vector<std::uint8_t> ours;
    const double encode = time_ms(runs, [&] {
        auto png = writer.encode_rgba(rgba, WIDTH, HEIGHT);
        ours_size = png.value().size();
        ours.assign(png.value().begin(), png.value().end());
    });
    std::string text;
    const double base64 = time_ms(runs, [&] { text = base::base64_encode(ours); });
    std::size_t libpng_size = 0;
    // libpng runs a third as often, at least 3 times: 15 runs give 5.
    const double libpng = time_ms(std::max(3, runs / 3), [&] { libpng_size = libpng_encode(rgba).size(); });

    // The conversion's own time is the converted run minus the bare copy, floored at zero.
    const double conversion = std::max(0.0, convert - copy_only);
    std::printf("capture benchmark, %dx%d, median of %d runs (libpng: %d)\n", WIDTH, HEIGHT, runs, std::max(3, runs / 3));
    std::printf("  grab (X11)          %8.2f ms\n", grab);
    std::printf("  conversion          %8.2f ms\n", conversion);
    std::printf("  PNG encode (ours)   %8.2f ms  %9zu bytes\n", encode, ours_size);
    std::printf("  base64              %8.2f ms  %9zu chars\n", base64, text.size());
    std::printf("  PNG encode (libpng) %8.2f ms  %9zu bytes\n", libpng, libpng_size);
    // Ratios above 1 mean our encoder was slower or its output larger than libpng's.
    std::printf("  ours / libpng: time %.3f, size %.3f\n", encode / libpng, double(ours_size) / double(libpng_size));
    std::printf("  total (grab+conversion+encode+base64) %.2f ms\n", grab + conversion + encode + base64);
    XCloseDisplay(display);
    return 0;
}
