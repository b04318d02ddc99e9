// Window protection on a real window: the first choice of affinity, the
// fallback when the system refuses it, and the z-order.
#include <windows.h>

#include <gtest/gtest.h>

#include "desktop/display_affinity.h"
#include "desktop/window_protection.h"
#include "platform/windows_error.h"
#include "test_window.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

bool is_topmost(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

TEST(DisplayAffinityWin32, ProtectionLogsTheOutcomeAndMakesTheWindowTopmost) {
    // What this system does with the first choice, asked on a window of its own.
    wintest::PaintedWindow probe(0, 0, 8, 8, false);
    ASSERT_TRUE(probe.hwnd());
    const bool excluded = SetWindowDisplayAffinity(probe.hwnd(), WDA_EXCLUDEFROMCAPTURE) != FALSE;
    const std::string refusal = excluded ? std::string() : platform::last_windows_error_text();
    const bool monitor_kept = SetWindowDisplayAffinity(probe.hwnd(), WDA_MONITOR) != FALSE;

    wintest::PaintedWindow painted(10, 10, 32, 32, false);
    ASSERT_TRUE(painted.hwnd());
    ASSERT_FALSE(is_topmost(painted.hwnd()));
    wintest::HwndWindow window("main", painted.hwnd());

    CaptureStderr();
    desktop::apply_capture_exclusion(window, "main");
    const std::string log = GetCapturedStderr();
    wintest::PaintedWindow::pump();

    const std::string ready = "[window:main] ✅ Ready (display affinity + always-on-top)\n";
    auto affinity = desktop::get_display_affinity(window);
    ASSERT_TRUE(affinity) << affinity.error();
    if (excluded) {
        EXPECT_EQ(log, "[window:main] ✅ SetWindowDisplayAffinity(WDA_EXCLUDEFROMCAPTURE) applied\n" + ready);
        EXPECT_EQ(affinity.value(), desktop::DisplayAffinity::ExcludeFromCapture);
    } else {
        EXPECT_EQ(log, "[window:main] WDA_EXCLUDEFROMCAPTURE failed (" + refusal + "), trying WDA_MONITOR\n" + ready);
        // Where the fallback is refused as well, the window keeps no affinity.
        EXPECT_EQ(affinity.value(),
                  monitor_kept ? desktop::DisplayAffinity::Monitor : desktop::DisplayAffinity::None);
    }
    EXPECT_TRUE(is_topmost(painted.hwnd()));
}

TEST(DisplayAffinityWin32, TopmostOnAndOffKeepsPlaceAndSize) {
    wintest::PaintedWindow painted(30, 40, 50, 60, false);
    ASSERT_TRUE(painted.hwnd());
    wintest::HwndWindow window("main", painted.hwnd());
    RECT before{};
    GetWindowRect(painted.hwnd(), &before);
    for (bool on : {true, false, true}) {
        auto done = desktop::set_topmost(window, on);
        ASSERT_TRUE(done) << on << ": " << done.error();
        EXPECT_EQ(is_topmost(painted.hwnd()), on) << on;
        RECT after{};
        GetWindowRect(painted.hwnd(), &after);
        EXPECT_TRUE(EqualRect(&before, &after)) << on;
    }
}

TEST(DisplayAffinityWin32, CallsOnADestroyedWindowFailWithTheSystemText) {
    HWND gone = nullptr;
    {
        wintest::PaintedWindow painted(0, 0, 8, 8, false);
        gone = painted.hwnd();
    }
    wintest::HwndWindow window("main", gone);
    auto set = desktop::set_display_affinity(window, desktop::DisplayAffinity::Monitor);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().find("(error "), std::string::npos) << set.error();
    EXPECT_FALSE(desktop::set_topmost(window, true));
    // Not asked of the read: wine answers it for any handle.
}

}  // namespace
