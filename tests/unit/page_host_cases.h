// Cases of what a web-view host serves and where its pages may go, as
// data: the portable decisions are tested with them, and the Windows host
// is driven through them under wine.
#pragma once

#include <optional>
#include <string>

#include "shell/page_host.h"

namespace page_host_cases {

struct RequestPath {
    const char* url;
    std::optional<std::string> path;
};
inline const RequestPath REQUEST_PATHS[] = {
    {"app://localhost/index.html", "/index.html"},
    {"app://localhost/", "/index.html"},
    {"app://localhost", "/index.html"},
    {"APP://LocalHost/assets/app-x1.js", "/assets/app-x1.js"},
    {"app://localhost/assets/app-x1.js?v=2#top", "/assets/app-x1.js"},
    {"app://localhost/?x", "/index.html"},
    // Look-alikes: another host, a port, credentials, another scheme.
    {"app://localhost.evil.com/index.html", std::nullopt},
    {"app://evil.com/localhost/index.html", std::nullopt},
    {"app://localhost:8080/index.html", std::nullopt},
    {"app://localhost@evil.com/index.html", std::nullopt},
    {"app://user@localhost/index.html", std::nullopt},
    {"https://localhost/index.html", std::nullopt},
    {"http://app.localhost/index.html", std::nullopt},
    {"about:blank", std::nullopt},
    {"", std::nullopt},
};

// Against the fixture front end (tests/fixtures/embed).
struct ServedCase {
    const char* url;
    int status;
    const char* content_type;
};
inline const ServedCase SERVED[] = {
    {"app://localhost/", 200, "text/html"},
    {"app://localhost/index.html", 200, "text/html"},
    {"app://localhost/assets/app-x1.js?cache=1", 200, "text/javascript"},
    {"app://localhost/assets/worker.mjs", 200, "text/javascript"},
    {"app://localhost/assets/style.css", 200, "text/css"},
    {"app://localhost/assets/missing.js", 404, "text/plain"},
    {"app://localhost/Index.html", 404, "text/plain"},
    {"app://localhost/../index.html", 404, "text/plain"},
    {"app://elsewhere/index.html", 404, "text/plain"},
};

// `local` is whether the URL is one of the app's pages.
struct NavigationCase {
    shell::NavigationKind kind;
    bool local;
    bool gesture;
    const char* url;
    shell::NavigationAction expected;
};
inline const NavigationCase NAVIGATIONS[] = {
    {shell::NavigationKind::Navigation, true, false, "app://localhost/index.html", shell::NavigationAction::Load},
    {shell::NavigationKind::Navigation, true, true, "app://localhost/index.html", shell::NavigationAction::Load},
    {shell::NavigationKind::Navigation, false, true, "https://example.com/", shell::NavigationAction::OpenExternally},
    {shell::NavigationKind::Navigation, false, true, "http://example.com/", shell::NavigationAction::OpenExternally},
    {shell::NavigationKind::Navigation, false, true, "mailto:a@example.com", shell::NavigationAction::OpenExternally},
    {shell::NavigationKind::Navigation, false, true, "tel:+100", shell::NavigationAction::OpenExternally},
    // Without the user's click a page must not open anything.
    {shell::NavigationKind::Navigation, false, false, "https://example.com/", shell::NavigationAction::Block},
    {shell::NavigationKind::Navigation, false, true, "file:///etc/passwd", shell::NavigationAction::Block},
    {shell::NavigationKind::Navigation, false, true, "javascript:alert(1)", shell::NavigationAction::Block},
    {shell::NavigationKind::Navigation, false, false, "about:blank", shell::NavigationAction::Block},
    // A look-alike of the app's origin is somewhere else.
    {shell::NavigationKind::Navigation, false, false, "app://localhost.evil.com/index.html",
     shell::NavigationAction::Block},
    // What the page made itself is saved, however it was opened.
    {shell::NavigationKind::Navigation, false, false, "blob:app://localhost/1f2e", shell::NavigationAction::Download},
    {shell::NavigationKind::Navigation, false, true, "data:text/plain;base64,aGk=", shell::NavigationAction::Download},
    {shell::NavigationKind::NewWindow, false, true, "blob:app://localhost/1f2e", shell::NavigationAction::Download},
    // A new window never opens, not even for an app page.
    {shell::NavigationKind::NewWindow, true, true, "app://localhost/index.html", shell::NavigationAction::Block},
    {shell::NavigationKind::NewWindow, false, true, "https://example.com/", shell::NavigationAction::OpenExternally},
    {shell::NavigationKind::NewWindow, false, false, "https://example.com/", shell::NavigationAction::Block},
};

}  // namespace page_host_cases
