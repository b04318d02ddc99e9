// Deep links: URLs of the app's own schemes (from the context's
// "deep-link" -> "desktop" -> "schemes"). At set-up the plug-in raises its
// URL event for the scheme URLs among the process's own arguments; listeners
// attached later do not see those.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell {

inline constexpr std::string_view DEEP_LINK_NEW_URL_EVENT = "deep-link://new-url";

std::unique_ptr<Plugin> make_deep_link_plugin();

// Payload: the event's text, a JSON array of URL strings. Called on the
// thread that raises the event.
using DeepLinkListener = std::function<void(const std::string& payload)>;

// Attaches a listener of the plug-in's URL event for the app's lifetime.
// Does nothing when the app has no deep-link plug-in.
void listen_deep_link_urls(App& app, DeepLinkListener listener);

// Raises the URL event for `urls` (from any thread).
void raise_deep_link_urls(App& app, const std::vector<std::string>& urls);

}  // namespace shell
