// The edges a frameless window is resized from. Its system frame is gone, so
// the shell treats a press this close to the window's edge as the start of a
// resize instead of handing it to the page, and keeps a maximized one to the
// work area of its monitor itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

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

// A rectangle of the desktop in physical pixels; right and bottom are outside it.
struct DesktopRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DesktopRect&) const = default;
};

// A monitor's whole area and the part of it that task bars leave free.
struct MonitorAreas {
    DesktopRect bounds;
    DesktopRect work;
};

// The work area a maximized frameless window fills: that of the monitor
// holding most of the rectangle the window is being given, else of the one
// nearest to it (the first of equals). While a maximized window moves to
// another monitor it still stands on the one it leaves, so its place now is
// no guide. None without monitors.
constexpr std::optional<DesktopRect> maximized_work_area(const DesktopRect& window,
                                                         std::span<const MonitorAreas> monitors) {
    const auto overlap = [&](const DesktopRect& m) {
        const std::int64_t w = std::min(window.right, m.right) - std::max(window.left, m.left);
        const std::int64_t h = std::min(window.bottom, m.bottom) - std::max(window.top, m.top);
        return w > 0 && h > 0 ? w * h : 0;
    };
    const auto gap = [&](const DesktopRect& m) {
        const std::int64_t dx = std::max({0, m.left - window.right, window.left - m.right});
        const std::int64_t dy = std::max({0, m.top - window.bottom, window.top - m.bottom});
        return dx * dx + dy * dy;
    };
    const MonitorAreas* best = nullptr;
    for (const auto& monitor : monitors) {
        if (!best) {
            best = &monitor;
            continue;
        }
        const auto mine = overlap(monitor.bounds), theirs = overlap(best->bounds);
        if (mine > theirs || (mine == 0 && theirs == 0 && gap(monitor.bounds) < gap(best->bounds))) best = &monitor;
    }
    if (!best) return std::nullopt;
    return best->work;
}

}  // namespace shell
