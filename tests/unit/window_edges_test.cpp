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

}  // namespace
