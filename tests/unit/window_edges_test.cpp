#include "shell/window_edges.h"

#include <gtest/gtest.h>

namespace {

using shell::WindowEdge;

TEST(WindowEdges, PressesWithinTheBorderPickTheirEdgeAndCornersWin) {
    // A 200 x 100 area with a 6 px border.
    const struct {
        double x, y;
        std::optional<WindowEdge> edge;
    } cases[] = {
        {0, 0, WindowEdge::north_west},
        {199, 0, WindowEdge::north_east},
        {0, 99, WindowEdge::south_west},
        {199, 99, WindowEdge::south_east},
        {5.9, 5.9, WindowEdge::north_west},
        {100, 0, WindowEdge::north},
        {100, 99, WindowEdge::south},
        {0, 50, WindowEdge::west},
        {199, 50, WindowEdge::east},
        // The band ends exactly at the border on both sides.
        {6, 50, std::nullopt},
        {194, 50, WindowEdge::east},
        {193.9, 50, std::nullopt},
        {100, 6, std::nullopt},
        {100, 94, WindowEdge::south},
        {100, 50, std::nullopt},
        // A corner is the square where two bands meet, not a wider zone.
        {6, 0, WindowEdge::north},
        {0, 6, WindowEdge::west},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(shell::edge_at(200, 100, row.x, row.y, 6), row.edge) << row.x << "," << row.y;
    }
}

TEST(WindowEdges, OnlyAWindowHeldAtOneSizeInBothDirectionsGivesUpItsEdges) {
    using std::nullopt;
    const struct {
        std::optional<double> min_w, min_h, max_w, max_h;
        bool held;
    } cases[] = {
        {140, 44, 140, 44, true},
        {1, 1, nullopt, nullopt, false},
        {480, 340, nullopt, nullopt, false},
        {140, 44, 140, 200, false},
        {140, 44, 300, 44, false},
        {nullopt, nullopt, 140, 44, false},
        {nullopt, 44, nullopt, 44, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(shell::held_at_one_size(row.min_w, row.min_h, row.max_w, row.max_h), row.held)
            << row.min_w.value_or(-1) << "x" << row.min_h.value_or(-1) << " .. " << row.max_w.value_or(-1) << "x"
            << row.max_h.value_or(-1);
    }
}

TEST(WindowEdges, AMaximizedWindowFillsTheWorkAreaOfTheMonitorItIsGiven) {
    using shell::DesktopRect;
    // A 1920 x 1080 primary with its task bar at the bottom, a 2560 x 1440
    // monitor to its right standing 200 px higher with its task bar at the top,
    // and a 1280 x 1024 one to the left of the primary.
    const shell::MonitorAreas primary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    const shell::MonitorAreas right{{1920, -200, 4480, 1240}, {1920, -160, 4480, 1240}};
    const shell::MonitorAreas left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 1024}};
    const shell::MonitorAreas monitors[] = {primary, right, left};
    const struct {
        const char* what;
        DesktopRect window;
        std::optional<DesktopRect> work;
    } cases[] = {
        // The system proposes the work area grown by the frame it would draw.
        {"maximized on the primary, its frame reaching onto the right one", {-8, -8, 1928, 1048}, primary.work},
        {"maximized onto the right one, from the primary", {1912, -168, 4488, 1248}, right.work},
        {"maximized onto the left one", {-1288, -8, 8, 1032}, left.work},
        {"across two monitors, most of it on the right one", {1500, 100, 2500, 600}, right.work},
        {"across two monitors, most of it on the primary", {1000, 100, 2100, 600}, primary.work},
        {"half on each of two: the first of them", {1420, 100, 2420, 600}, primary.work},
        {"on none, nearest the right one", {4600, 0, 5000, 400}, right.work},
        {"on none, nearest the left one", {-1500, 1100, -1300, 1300}, left.work},
        {"on none, below the primary", {900, 1200, 1000, 1300}, primary.work},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(shell::maximized_work_area(row.window, monitors), row.work) << row.what;
    }
    EXPECT_EQ(shell::maximized_work_area({0, 0, 100, 100}, {}), std::nullopt);
}

}  // namespace
