// What both web-view hosts (WebKitGTK, WebView2) decide the same way: which
// requests the embedded files answer and with what, where a page may
// navigate, and the script every page starts with. Portable and pure, so the
// tests of either platform cover it once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/embedded_files.h"

namespace shell {

class App;

// The embedded file a request for an app URL names: its path with the
// query and fragment cut off, "/index.html" for the bare origin; nullopt for
// a URL of any other origin (look-alike hosts and other ports included).
std::optional<std::string> app_request_path(std::string_view url);

struct ServedFile {
    int status = 404;  // 200 or 404
    std::string body;  // the decoded file, or the reason it could not be served
    std::string content_type;
};
// The answer to a request for an app URL, the same on every platform.
ServedFile serve_app_url(const EmbeddedFileTable& table, std::string_view url);

enum class NavigationKind { Navigation, NewWindow };
enum class NavigationAction { Load, Download, OpenExternally, Block };

// Nothing but the app's own pages ever loads in a window: content the page
// made itself (blob: and data: addresses) is saved instead of shown, a link
// the user followed to the web (or mail, or a phone number) goes to the
// system's handler, and anything else is blocked. New windows never open.
NavigationAction decide_navigation(NavigationKind kind, bool is_local, bool user_gesture, std::string_view url);

// The log line for a blocked navigation in a window.
std::string blocked_navigation_text(std::string_view label);

// The script a page gets before its own: window.__VELKARO__ for the window,
// then the plug-ins' page scripts. `post_expression` is the host's way to
// post a string to native code (a JS function expression of one string).
std::string page_start_script(const App& app, std::string_view label, std::string_view post_expression);

// `script` made to act only in a top-level page of the app's own origins,
// for web views that inject it into every frame and every page.
std::string top_frame_script(const App& app, std::string_view script);

}  // namespace shell
