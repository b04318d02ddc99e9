#pragma once

#include <gtk/gtk.h>

namespace shell {

// Stops the caret blinking once the user has left the app's windows alone
// for the desktop's blink time-out, as GTK's own text fields do, and lets it
// blink again at the next key or button press. WebKit blinks a focused
// field's caret for ever, and every blink repaints the window.
class CaretBlinkTimeout {
public:
    explicit CaretBlinkTimeout(GtkSettings* settings);
    ~CaretBlinkTimeout();
    CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
    CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

    // Key and button presses in `window` count as use.
    void watch(GtkWidget* window);
    void used();

private:
    void arm(gint64 delay_us);
    static gboolean on_timeout(gpointer self);

    GtkSettings* settings_;
    gint64 last_use_us_;
    guint timer_ = 0;
    bool stopped_ = false;
};

}  // namespace shell
