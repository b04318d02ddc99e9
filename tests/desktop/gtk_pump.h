// Turning the GTK loop in tests on a real X server.
#pragma once

#include <gtk/gtk.h>

#include <chrono>

namespace xtest {

// Turns the GTK loop until `done` holds; false when the guard runs out.
template <class Condition>
bool pump_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        gtk_main_iteration_do(FALSE);
    }
    return true;
}

}  // namespace xtest
