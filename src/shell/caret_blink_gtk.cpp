#include "shell/caret_blink_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace shell {

namespace {

// Long enough for the setting to reach the web processes before their
// carets restart with it.
constexpr gint64 SETTLE_US = 200'000;

// Blurs the focused text field and focuses it again once a frame has drawn
// it without the caret: a caret that starts is visible, and it starts
// blinking or not as the setting now says. The selection is kept.
constexpr char RESTART_CARET_SCRIPT[] = R"((() => {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
  const { selectionStart, selectionEnd, selectionDirection } = field;
  field.blur();
  requestAnimationFrame(() => setTimeout(() => {
    if (document.activeElement !== document.body || !field.isConnected) return;
    field.focus({ preventScroll: true });
    if (selectionStart !== null) field.setSelectionRange(selectionStart, selectionEnd, selectionDirection);
  }));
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
    const auto on_use = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<CaretBlinkTimeout*>(self)->used();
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

void CaretBlinkTimeout::used() {
    last_use_us_ = g_get_monotonic_time();
    if (caret_ != Caret::Blinking) {
        // Back to the desktop's blinking; the caret, still visible, blinks
        // again when it next restarts (typing, a click, the focus).
        if (timer_) g_source_remove(timer_);
        timer_ = 0;
        gtk_settings_reset_property(settings_, "gtk-cursor-blink");
        caret_ = Caret::Blinking;
    }
    // A running timer looks at the last use when it fires, so a press costs
    // no timer of its own.
    if (!timer_) arm(timeout_us(settings_));
}

void CaretBlinkTimeout::arm(gint64 delay_us) {
    const auto ms = static_cast<guint>(std::clamp<gint64>(delay_us / 1000, 0, G_MAXUINT));
    timer_ = g_timeout_add(ms, &CaretBlinkTimeout::on_timer, this);
}

void CaretBlinkTimeout::restart_carets() {
    for (GtkWidget* window : windows_) {
        if (!gtk_window_is_active(GTK_WINDOW(window))) continue;
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) continue;
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(focus), RESTART_CARET_SCRIPT, -1, "velkaro-caret",
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

gboolean CaretBlinkTimeout::on_timer(gpointer data) {
    auto* self = static_cast<CaretBlinkTimeout*>(data);
    self->timer_ = 0;
    if (self->caret_ == Caret::Settling) {
        self->restart_carets();
        self->caret_ = Caret::Still;
        return G_SOURCE_REMOVE;
    }
    const gint64 left = self->last_use_us_ + timeout_us(self->settings_) - g_get_monotonic_time();
    if (left > 0) {
        self->arm(left);
        return G_SOURCE_REMOVE;
    }
    gboolean blinks = FALSE;
    g_object_get(self->settings_, "gtk-cursor-blink", &blinks, nullptr);
    // A desktop without blinking keeps its own caret.
    if (!blinks) return G_SOURCE_REMOVE;
    g_object_set(self->settings_, "gtk-cursor-blink", FALSE, nullptr);
    self->caret_ = Caret::Settling;
    self->arm(SETTLE_US);
    return G_SOURCE_REMOVE;
}

}  // namespace shell
