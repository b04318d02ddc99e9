#include "shell/caret_blink_gtk.h"

#include <algorithm>

namespace shell {

namespace {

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
    if (stopped_) gtk_settings_reset_property(settings_, "gtk-cursor-blink");
    g_object_unref(settings_);
}

void CaretBlinkTimeout::watch(GtkWidget* window) {
    // Connected before the window's own handlers, and never stops the event.
    const auto on_press = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<CaretBlinkTimeout*>(self)->used();
        return FALSE;
    };
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), this);
}

void CaretBlinkTimeout::used() {
    last_use_us_ = g_get_monotonic_time();
    if (stopped_) {
        // Back to the desktop's own setting.
        gtk_settings_reset_property(settings_, "gtk-cursor-blink");
        stopped_ = false;
    }
    // A running timer looks at the last use when it fires, so a press costs
    // no timer of its own.
    if (!timer_) arm(timeout_us(settings_));
}

void CaretBlinkTimeout::arm(gint64 delay_us) {
    const auto ms = static_cast<guint>(std::clamp<gint64>(delay_us / 1000, 0, G_MAXUINT));
    timer_ = g_timeout_add(ms, &CaretBlinkTimeout::on_timeout, this);
}

gboolean CaretBlinkTimeout::on_timeout(gpointer data) {
    auto* self = static_cast<CaretBlinkTimeout*>(data);
    self->timer_ = 0;
    const gint64 left = self->last_use_us_ + timeout_us(self->settings_) - g_get_monotonic_time();
    if (left > 0) {
        self->arm(left);
        return G_SOURCE_REMOVE;
    }
    gboolean blinks = FALSE;
    g_object_get(self->settings_, "gtk-cursor-blink", &blinks, nullptr);
    if (blinks) {
        g_object_set(self->settings_, "gtk-cursor-blink", FALSE, nullptr);
        self->stopped_ = true;
    }
    return G_SOURCE_REMOVE;
}

}  // namespace shell
