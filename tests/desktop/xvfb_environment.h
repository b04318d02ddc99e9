// The X server the integration tests use: $DISPLAY when set, otherwise an
// Xvfb of our own (1920x1080, on a display number it picks itself).
#pragma once

#include <string>

namespace xtest {

inline constexpr int SCREEN_WIDTH = 1920;
inline constexpr int SCREEN_HEIGHT = 1080;

// True when the tests started the server, so its size is known.
bool own_server();

}  // namespace xtest
