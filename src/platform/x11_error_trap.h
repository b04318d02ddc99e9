// Collects the X errors of one connection while it lives. Xlib has a single
// process-wide error handler, so the trap installs its own and passes errors
// of every other connection on to the handler it replaced. Keep it short and
// on one thread: it is meant to wrap a few requests.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits until the server has answered every request sent so far.
    bool failed();
    // The first error's text, e.g. "BadAccess (attempt to access private resource denied) (X error 10)".
    const std::string& message() const { return message_; }

private:
    static int handle(Display* display, XErrorEvent* event);

    Display* display_;
    X11ErrorTrap* outer_;
    XErrorHandler previous_;
    std::string message_;
};

}  // namespace platform
