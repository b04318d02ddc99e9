// The caret blink time-out on real GTK settings: the caret stops blinking
// once the windows are left alone for the desktop's time-out, and blinks
// again on use.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "gtk_pump.h"
#include "shell/caret_blink_gtk.h"

namespace {

using xtest::pump_until;

bool blinks(GtkSettings* settings) {
    gboolean value = FALSE;
    g_object_get(settings, "gtk-cursor-blink", &value, nullptr);
    return value;
}

bool still(GtkSettings* settings) { return !blinks(settings); }

void use(GtkWidget* window, GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    if (type == GDK_FOCUS_CHANGE) event->focus_change.in = TRUE;
    const char* signal = type == GDK_KEY_PRESS      ? "key-press-event"
                         : type == GDK_BUTTON_PRESS ? "button-press-event"
                                                    : "focus-in-event";
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, signal, event, &handled);
    gdk_event_free(event);
}

class CaretBlinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        settings_ = gtk_settings_get_default();
        gtk_settings_reset_property(settings_, "gtk-cursor-blink");
        ASSERT_TRUE(blinks(settings_));
        g_object_set(settings_, "gtk-cursor-blink-timeout", 1, nullptr);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_realize(window_);
    }
    void TearDown() override {
        gtk_widget_destroy(window_);
        gtk_settings_reset_property(settings_, "gtk-cursor-blink");
        gtk_settings_reset_property(settings_, "gtk-cursor-blink-timeout");
    }

    GtkSettings* settings_ = nullptr;
    GtkWidget* window_ = nullptr;
};

TEST_F(CaretBlinkTest, StopsAfterTheTimeOutAndBlinksAgainAtEachKindOfUse) {
    shell::CaretBlinkTimeout timeout(settings_);
    timeout.watch(window_);
    ASSERT_TRUE(pump_until([&] { return still(settings_); }));
    for (const auto type : {GDK_KEY_PRESS, GDK_BUTTON_PRESS, GDK_FOCUS_CHANGE}) {
        // The time-out counts from the use, however late the loop runs.
        const gint64 used = g_get_monotonic_time();
        use(window_, type);
        EXPECT_TRUE(blinks(settings_)) << type;
        ASSERT_TRUE(pump_until([&] { return still(settings_); })) << type;
        EXPECT_GE(g_get_monotonic_time() - used, G_USEC_PER_SEC) << type;
    }
}

TEST_F(CaretBlinkTest, UseBeforeTheTimeOutPostponesIt) {
    // A time-out ten times the gap between presses, so a busy machine
    // does not end the blinking between two of them.
    g_object_set(settings_, "gtk-cursor-blink-timeout", 2, nullptr);
    shell::CaretBlinkTimeout timeout(settings_);
    timeout.watch(window_);
    gint64 last_press = g_get_monotonic_time();
    // Presses every 0.2 s for 3 s: the caret blinks throughout.
    const gint64 until = last_press + 3 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < until) {
        ASSERT_TRUE(pump_until([&] { return g_get_monotonic_time() - last_press >= 200'000 || still(settings_); }));
        ASSERT_FALSE(still(settings_));
        last_press = g_get_monotonic_time();
        use(window_, GDK_KEY_PRESS);
    }
    ASSERT_TRUE(pump_until([&] { return still(settings_); }));
    EXPECT_GE(g_get_monotonic_time() - last_press, 2 * G_USEC_PER_SEC);
}

TEST_F(CaretBlinkTest, LeavesADesktopWithoutBlinkingAlone) {
    g_object_set(settings_, "gtk-cursor-blink", FALSE, nullptr);
    {
        shell::CaretBlinkTimeout timeout(settings_);
        timeout.watch(window_);
        // Past the time-out, then a press: still the desktop's choice.
        const gint64 start = g_get_monotonic_time();
        ASSERT_TRUE(pump_until([&] { return g_get_monotonic_time() - start > 1'500'000; }));
        use(window_, GDK_KEY_PRESS);
        EXPECT_FALSE(blinks(settings_));
    }
    EXPECT_FALSE(blinks(settings_));
}

TEST_F(CaretBlinkTest, GoingAwayGivesTheDesktopsBlinkingBack) {
    auto timeout = std::make_unique<shell::CaretBlinkTimeout>(settings_);
    timeout->watch(window_);
    ASSERT_TRUE(pump_until([&] { return still(settings_); }));
    timeout.reset();
    EXPECT_TRUE(blinks(settings_));
    // A window that outlives the time-out no longer reaches it.
    use(window_, GDK_KEY_PRESS);
}

}  // namespace
