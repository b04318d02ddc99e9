// X11: no protocol lets a client keep its window out of other clients'
// screen reads, so affinity requests are refused; topmost is the window
// manager's keep-above state.
#include "desktop/display_affinity.h"

namespace desktop {

base::Result<void> set_display_affinity(shell::Window&, DisplayAffinity) {
    return base::fail("X11 cannot exclude a window from screen capture");
}

base::Result<DisplayAffinity> get_display_affinity(shell::Window&) { return DisplayAffinity::None; }

base::Result<void> set_topmost(shell::Window& window, bool topmost) { return window.set_always_on_top(topmost); }

}  // namespace desktop
