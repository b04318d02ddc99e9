#include "platform/x11_error_trap.h"

namespace platform {

namespace {
// Traps are used from one thread at a time (see the header).
X11ErrorTrap* active_trap = nullptr;
}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), outer_(active_trap) {
    active_trap = this;
    previous_ = XSetErrorHandler(&X11ErrorTrap::handle);
}

X11ErrorTrap::~X11ErrorTrap() {
    XSetErrorHandler(previous_);
    active_trap = outer_;
}

bool X11ErrorTrap::failed() {
    XSync(display_, False);
    return !message_.empty();
}

int X11ErrorTrap::handle(Display* display, XErrorEvent* event) {
    for (X11ErrorTrap* trap = active_trap; trap; trap = trap->outer_) {
        if (trap->display_ != display) continue;
        if (trap->message_.empty()) {
            char text[256] = {};
            XGetErrorText(display, event->error_code, text, sizeof text);
            trap->message_ = std::string(text) + " (X error " + std::to_string(event->error_code) + ")";
        }
        return 0;
    }
    // Another connection's error: the handler that was there before any trap.
    X11ErrorTrap* outermost = active_trap;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    return outermost && outermost->previous_ ? outermost->previous_(display, event) : 0;
}

}  // namespace platform
