#include "shell/caret_blink_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace shell {

namespace {

// Blurs the focused text field and focuses it again once a frame has drawn
// it without the caret: a caret that starts is visible, and it starts
// blinking or not as the setting now says. The selection is kept, and a key
// pressed meanwhile brings the field back at once and reaches it, its page
// handlers included, as if it had never left.
constexpr char RESTART_CARET_SCRIPT[] = R"((() => {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
  const { selectionStart, selectionEnd, selectionDirection } = field;
  const back = () => {
    removeEventListener('keydown', onKey, true);
    if (document.activeElement !== document.body || !field.isConnected) return false;
    field.focus({ preventScroll: true });
    if (selectionStart !== null) field.setSelectionRange(selectionStart, selectionEnd, selectionDirection);
    return true;
  };
  // The key's text goes where the focus is once its keydown is handled.
  const onKey = (event) => {
    if (!back()) return;
    event.stopImmediatePropagation();
    if (!field.dispatchEvent(new KeyboardEvent('keydown', event))) event.preventDefault();
  };
  addEventListener('keydown', onKey, true);
  field.blur();
  requestAnimationFrame(() => setTimeout(back));
})())";

gint64 timeout_us(GtkSettings* settings) {
    gint seconds = 0;
    g_object_get(settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
    return static_cast<gint64>(seconds) * G_USEC_PER_SEC;
}

}  // namespace

CaretBlinkTimeout::CaretBlinkTimeout(GtkSettings* settings)
    : settings_(GTK_SETTINGS(g_object_ref(settings))), last_use_us_(g_get_monotonic_time()) {
    arm(timeout_us(settings_));
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
    if (timer_) g_source_remove(timer_);
    for (GtkWidget* window : windows_) g_signal_handlers_disconnect_by_data(window, this);
    if (caret_ != Caret::Blinking) gtk_settings_reset_property(settings_, "gtk-cursor-blink");
    g_object_unref(settings_);
}

void CaretBlinkTimeout::watch(GtkWidget* window) {
    // Connected before the window's own handlers, and never stops the event.
    const auto on_use = +[](GtkWidget* window, GdkEvent*, gpointer self) -> gboolean {
        static_cast<CaretBlinkTimeout*>(self)->used(window);
        return FALSE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_use), this);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_use), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_use), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                         auto& windows = static_cast<CaretBlinkTimeout*>(self)->windows_;
                         windows.erase(std::remove(windows.begin(), windows.end(), gone), windows.end());
                     }),
                     this);
    windows_.push_back(window);
}

void CaretBlinkTimeout::used(GtkWidget* window) {
    last_use_us_ = g_get_monotonic_time();
    if (caret_ == Caret::Still) {
        // Back to the desktop's blinking, then a restart, which reaches the
        // web process after the setting: nothing else restarts the caret
        // when the press leaves it where it was, or when the focus went
        // away and came back before WebKit told the page.
        gtk_settings_reset_property(settings_, "gtk-cursor-blink");
        caret_ = Caret::Blinking;
        restart_caret(window);
    }
    // A running timer looks at the last use when it fires, so a press costs
    // no timer of its own.
    if (!timer_) arm(timeout_us(settings_));
}

void CaretBlinkTimeout::arm(gint64 delay_us) {
    // Rounded up: a timer due in under a millisecond would fire at once and
    // find the time-out not reached yet, again and again.
    const auto ms = static_cast<guint>(std::clamp<gint64>((delay_us + 999) / 1000, 0, G_MAXUINT));
    timer_ = g_timeout_add(ms, &CaretBlinkTimeout::on_timer, this);
}

void CaretBlinkTimeout::restart_caret(GtkWidget* window) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return;
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(focus), RESTART_CARET_SCRIPT, -1, "velkaro-caret", nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean CaretBlinkTimeout::on_timer(gpointer data) {
    auto* self = static_cast<CaretBlinkTimeout*>(data);
    self->timer_ = 0;
    const gint64 left = self->last_use_us_ + timeout_us(self->settings_) - g_get_monotonic_time();
    if (left > 0) {
        self->arm(left);
        return G_SOURCE_REMOVE;
    }
    gboolean blinks = FALSE;
    g_object_get(self->settings_, "gtk-cursor-blink", &blinks, nullptr);
    // A desktop without blinking keeps its own caret.
    if (!blinks) return G_SOURCE_REMOVE;
    // WebKit hands the setting to the web processes as it changes, ahead of
    // anything sent to them later, the restart included.
    g_object_set(self->settings_, "gtk-cursor-blink", FALSE, nullptr);
    self->caret_ = Caret::Still;
    for (GtkWidget* window : self->windows_) {
        if (gtk_window_is_active(GTK_WINDOW(window))) self->restart_caret(window);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace shell
