// Global shortcuts on X11: passive key grabs on the root window, on a
// connection and thread of our own so the toolkit's connection is never
// shared. Each shortcut is grabbed four times, with and without CapsLock and
// NumLock, since X matches the modifier state exactly.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/x11_error_trap.h"
#include "shell/plugins/global_shortcut.h"
#include "shell/plugins/key_holds.h"

namespace shell {

namespace {

// CapsLock and NumLock are left out, so an event's state still matches its grab when either lock
// is on.
constexpr unsigned RELEVANT_MASK = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

KeySym keysym_of(const std::string& code) {
    if (code == "Space") return XK_space;
    // Letters map to the lowercase keysyms. For example, "KeyC" gives XK_a + 2, which is XK_c, and
    // "F12" gives XK_F1 + 11.
    if (code.size() == 4 && code.starts_with("Key")) return XK_a + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit")) return XK_0 + (code[5] - '0');
    if (code.size() >= 2 && code[0] == 'F') return XK_F1 + (std::stoi(code.substr(1)) - 1);
    return NoSymbol;
}

unsigned x_modifiers(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & MODIFIER_ALT) mask |= Mod1Mask;
    if (modifiers & MODIFIER_CTRL) mask |= ControlMask;
    if (modifiers & MODIFIER_SHIFT) mask |= ShiftMask;
    if (modifiers & MODIFIER_SUPER) mask |= Mod4Mask;
    return mask;
}

// The modifier bit NumLock sits on in this keyboard map (usually Mod2).
unsigned numlock_mask(Display* display) {
    const KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    // A keyboard with no Num_Lock key has keycode 0, which ends the loop at once and leaves the
    // mask at 0.
    for (int modifier = 0; modifier < 8 && numlock; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // The row index is the modifier bit. For example, NumLock found in row 4 gives 1 << 4,
            // which is Mod2Mask.
            if (map->modifiermap[modifier * map->max_keypermod + k] == numlock) mask = 1u << modifier;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// A refused shortcut keeps a zeroed Grab, so positions in grabs_ still match the indexes of the
// shortcuts.
struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
};

class X11ShortcutBackend final : public ShortcutBackend {
public:
    // The byte written to the pipe wakes the loop's poll so the thread returns. It is joined
    // before any ungrab or XCloseDisplay because the thread reads display_.
    ~X11ShortcutBackend() override {
        if (thread_.joinable()) {
            const char wake = 1;
            (void)!::write(wake_[1], &wake, 1);
            thread_.join();
        }
        if (display_) {
            ::Window root = DefaultRootWindow(display_);
            for (const auto& grab : grabs_) {
                for (unsigned extra : extra_masks()) XUngrabKey(display_, grab.keycode, grab.modifiers | extra, root);
            }
            XCloseDisplay(display_);
        }
        for (int fd : wake_) {
            if (fd >= 0) ::close(fd);
        }
    }

    base::Result<std::vector<std::string>> start(const std::vector<Shortcut>& shortcuts, Deliver deliver) override {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return base::fail("cannot open the X display");
        if (::pipe(wake_) != 0) return base::fail("cannot create a wake-up pipe");
        // Holding a key then repeats presses only, without releases in between.
        XkbSetDetectableAutoRepeat(display_, True, nullptr);
        numlock_ = numlock_mask(display_);
        ::Window root = DefaultRootWindow(display_);
        std::vector<std::string> refused;
        for (const auto& shortcut : shortcuts) {
            // A code with no keysym becomes NoSymbol, which maps to keycode 0, so the shortcut is
            // refused.
            Grab grab{XKeysymToKeycode(display_, keysym_of(shortcut.code)), x_modifiers(shortcut.modifiers)};
            bool ok = grab.keycode != 0;
            if (ok) {
                platform::X11ErrorTrap trap(display_);
                for (unsigned extra : extra_masks()) {
                    XGrabKey(display_, grab.keycode, grab.modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
                }
                // If any of the four grabs raised an error, all four variants are ungrabbed, so a
                // shortcut is never left half grabbed. XSync makes the server handle those ungrabs
                // before the next shortcut is grabbed.
                ok = !trap.failed();
                if (!ok) {
                    for (unsigned extra : extra_masks()) XUngrabKey(display_, grab.keycode, grab.modifiers | extra, root);
                    XSync(display_, False);
                }
            }
            if (!ok) {
                refused.push_back(shortcut.text());
                grab = {};
            }
            grabs_.push_back(grab);
        }
        // Key events are selected on the root window so the grabbed presses and releases reach
        // this connection.
        XSelectInput(display_, root, KeyPressMask | KeyReleaseMask);
        XFlush(display_);
        // The thread starts only after grabs_ and numlock_ are complete. It reads them without a
        // lock, so they must not change from here on.
        thread_ = std::thread([this, deliver = std::move(deliver)] { loop(deliver); });
        return refused;
    }

private:
    // Grabs each combination under all four lock states. With NumLock on Mod2 the extra masks are
    // 0, Lock, Mod2Mask and Lock|Mod2Mask.
    std::vector<unsigned> extra_masks() const { return {0u, LockMask, numlock_, LockMask | numlock_}; }

    void loop(const Deliver& deliver) {
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (true) {
            // Events that Xlib has already read into its queue do not show up as readable on the
            // socket, so the queue is drained before each poll.
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress) {
                    // For example, Ctrl+D pressed with CapsLock on has the state Control|Lock.
                    // Masking leaves Control, which matches the grab for Ctrl+D.
                    const unsigned state = event.xkey.state & RELEVANT_MASK;
                    for (std::size_t i = 0; i < grabs_.size(); ++i) {
                        if (grabs_[i].keycode && grabs_[i].keycode == event.xkey.keycode &&
                            grabs_[i].modifiers == state && holds_.press(event.xkey.keycode, i)) {
                            deliver(i, ShortcutState::Pressed);
                        }
                    }
                } else if (event.type == KeyRelease) {
                    // Without detectable auto-repeat a repeat is a release and
                    // a press sent together, so its press is queued by now.
                    std::optional<KeyHolds::Key> next_press;
                    // Looks only at the next event already available, so a lone release is passed
                    // on with no next press.
                    if (XEventsQueued(display_, QueuedAfterReading)) {
                        XEvent next;
                        XPeekEvent(display_, &next);
                        if (next.type == KeyPress) next_press = KeyHolds::Key{next.xkey.keycode, next.xkey.time};
                    }
                    if (const auto held = holds_.release({event.xkey.keycode, event.xkey.time}, next_press)) {
                        deliver(*held, ShortcutState::Released);
                    }
                }
            }
            // A failed poll, such as one interrupted by a signal, is retried. A timeout of -1
            // waits until X data or the wake byte arrives.
            if (::poll(fds, 2, -1) < 0) continue;
            // Any activity on the wake pipe ends the loop, which ends the thread.
            if (fds[1].revents) return;
        }
    }

    Display* display_ = nullptr;
    int wake_[2] = {-1, -1};
    unsigned numlock_ = 0;
    std::vector<Grab> grabs_;
    KeyHolds holds_;  // the shortcut thread's own
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ShortcutBackend> make_platform_shortcut_backend() { return std::make_unique<X11ShortcutBackend>(); }

}  // namespace shell
