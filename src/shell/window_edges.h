// The edges a frameless window is resized from. Its system frame is gone, so
// the shell treats a press this close to the window's edge as the start of a
// resize instead of handing it to the page.
#pragma once

#include <optional>

namespace shell {

// How far in from a frameless window's edge a press resizes it (logical px).
inline constexpr int RESIZE_BORDER = 6;

enum class WindowEdge { north, south, east, west, north_east, north_west, south_east, south_west };

// The edge under (x, y) in an area of width x height, if the point is within
// border of it. Corners take both of their edges' bands.
constexpr std::optional<WindowEdge> edge_at(double width, double height, double x, double y, double border) {
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
    if (top && left) return WindowEdge::north_west;
    if (top && right) return WindowEdge::north_east;
    if (bottom && left) return WindowEdge::south_west;
    if (bottom && right) return WindowEdge::south_east;
    if (top) return WindowEdge::north;
    if (bottom) return WindowEdge::south;
    if (left) return WindowEdge::west;
    if (right) return WindowEdge::east;
    return std::nullopt;
}

// A window whose minimum and maximum sizes are the same (the ghost pill) has
// nothing to resize, so presses at its edges belong to the page.
constexpr bool held_at_one_size(std::optional<double> min_width, std::optional<double> min_height,
                                std::optional<double> max_width, std::optional<double> max_height) {
    return min_width && max_width && min_height && max_height && *min_width == *max_width &&
           *min_height == *max_height;
}

}  // namespace shell
