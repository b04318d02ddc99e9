#pragma once

#include <gtk/gtk.h>

#include <vector>

namespace shell {

// Stops the caret blinking once the user has left the app's windows alone
// for the desktop's blink time-out, as GTK's own text fields do, and lets it
// blink again at the next key or button press, or when a window takes the
// focus. WebKit blinks a focused field's caret for ever, and every blink
// repaints the window.
//
// A caret that stops blinking keeps the phase it was in, so it is restarted
// once, and starts visible and steady.
// UI thread only.
class CaretBlinkTimeout {
public:
    explicit CaretBlinkTimeout(GtkSettings* settings);
    ~CaretBlinkTimeout();
    CaretBlinkTimeout(const CaretBlinkTimeout&) = delete;
    CaretBlinkTimeout& operator=(const CaretBlinkTimeout&) = delete;

    // Key and button presses in `window`, and its taking the focus, count
    // as use; a web view focused in it gets its caret restarted.
    void watch(GtkWidget* window);

private:
    enum class Caret { Blinking, Still };

    void used(GtkWidget* window);
    void arm(gint64 delay_us);
    void restart_caret(GtkWidget* window);
    static gboolean on_timer(gpointer self);

    GtkSettings* settings_;
    std::vector<GtkWidget*> windows_;
    gint64 last_use_us_;
    guint timer_ = 0;
    Caret caret_ = Caret::Blinking;
};

}  // namespace shell
