/*
 * Holds the decisions that both web-view hosts make the same way. serve_app_url turns an app URL
 * into an embedded path with app_request_path, then finds and decodes the file. It answers 200
 * with the file's type, or 404 with a plain-text reason. decide_navigation sorts every navigation
 * into load, download, external open or block. page_start_script and top_frame_script build the
 * scripts injected into each page, reading the app's context for the development origin.
 */
#include "shell/page_host.h"

#include "shell/app.h"
#include "shell/bridge.h"

namespace shell {

std::optional<std::string> app_request_path(std::string_view url) {
    if (!is_same_origin(url, APP_ORIGIN)) return std::nullopt;
    const auto path_start = url.find('/', url.find("://") + 3);
    if (path_start == std::string_view::npos) return "/index.html";
    auto path = url.substr(path_start);
    // Query and fragment are cut, so "/main.js?v=2#top" looks up "/main.js".
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") return "/index.html";
    return std::string(path);
}

ServedFile serve_app_url(const EmbeddedFileTable& table, std::string_view url) {
    ServedFile out;
    // Every failure below stays a 404 in plain text. Status and type change only once a decode
    // succeeds.
    out.content_type = "text/plain";
    const auto path = app_request_path(url);
    if (!path) {
        out.body = "not an address of the app: " + std::string(url);
        return out;
    }
    const auto* file = find_embedded_file(table, *path);
    if (!file) {
        out.body = *path + ": not found";
        return out;
    }
    auto decoded = decode_embedded_file(*file);
    if (!decoded) {
        out.body = *path + ": " + decoded.error();
        return out;
    }
    out.status = 200;
    out.body = std::move(decoded).value();
    out.content_type = mime_type_for_path(*path);
    return out;
}

NavigationAction decide_navigation(NavigationKind kind, bool is_local, bool user_gesture, std::string_view url) {
    // Only an in-place navigation to a local URL loads. A new-window request never does, even for
    // a local URL.
    if (kind == NavigationKind::Navigation && is_local) return NavigationAction::Load;
    // blob: and data: addresses are saved whether or not the user clicked.
    if (url.starts_with("blob:") || url.starts_with("data:")) return NavigationAction::Download;
    // Without a user gesture even an http or mail link is blocked, so a page cannot start the
    // system's handler on its own.
    if (!user_gesture) return NavigationAction::Block;
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
        if (url.starts_with(scheme)) return NavigationAction::OpenExternally;
    }
    return NavigationAction::Block;
}

std::string blocked_navigation_text(std::string_view label) {
    return "[window:" + std::string(label) + "] blocked navigation away from the app";
}

std::string page_start_script(const App& app, std::string_view label, std::string_view post_expression) {
    // The bridge script comes first and the plug-ins' prelude follows it in the same string.
    return bridge_script(label, post_expression) + app.page_prelude(label);
}

std::string top_frame_script(const App& app, std::string_view script) {
    // The app origin, plus the development server's origin when one is configured. The wrapped
    // script runs only when the top window's origin is in this list, so frames and foreign pages
    // skip it.
    base::Json origins = base::Json::array({std::string(APP_ORIGIN)});
    if (!app.context().dev_url.empty()) origins.push_back(url_origin(app.context().dev_url));
    return "if (window === window.top && " + script_json(origins) + ".includes(window.location.origin)) {\n" +
           std::string(script) + "\n}\n";
}

}  // namespace shell
