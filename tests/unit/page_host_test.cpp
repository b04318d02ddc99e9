#include "shell/page_host.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/platform.h"

shell::EmbeddedAssets fixture_assets();

namespace {

TEST(PageHost, RequestPathsOnlyForTheAppOrigin) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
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
    for (const auto& [url, path] : cases) EXPECT_EQ(shell::app_request_path(url), path) << url;
}

TEST(PageHost, ServesEmbeddedFilesWithTheirContentTypes) {
    const auto assets = fixture_assets();
    const std::tuple<const char*, int, const char*> cases[] = {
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
    for (const auto& [url, status, type] : cases) {
        SCOPED_TRACE(url);
        const auto served = shell::serve_app_url(assets.table, url);
        EXPECT_EQ(served.status, status);
        EXPECT_EQ(served.content_type, type);
        if (status == 200) {
            const auto* file = shell::find_embedded_file(assets.table, *shell::app_request_path(url));
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(served.body.size(), file->size);
        }
    }
}

TEST(PageHost, NavigationStaysOnTheAppsPages) {
    using shell::NavigationAction;
    using shell::NavigationKind;
    const struct {
        NavigationKind kind;
        bool local;
        bool gesture;
        const char* url;
        NavigationAction expected;
    } cases[] = {
        {NavigationKind::Navigation, true, false, "app://localhost/index.html", NavigationAction::Load},
        {NavigationKind::Navigation, true, true, "app://localhost/index.html", NavigationAction::Load},
        {NavigationKind::Navigation, false, true, "https://example.com/", NavigationAction::OpenExternally},
        {NavigationKind::Navigation, false, true, "http://example.com/", NavigationAction::OpenExternally},
        {NavigationKind::Navigation, false, true, "mailto:a@example.com", NavigationAction::OpenExternally},
        {NavigationKind::Navigation, false, true, "tel:+100", NavigationAction::OpenExternally},
        // Without the user's click a page must not open anything.
        {NavigationKind::Navigation, false, false, "https://example.com/", NavigationAction::Block},
        {NavigationKind::Navigation, false, true, "file:///etc/passwd", NavigationAction::Block},
        {NavigationKind::Navigation, false, true, "javascript:alert(1)", NavigationAction::Block},
        {NavigationKind::Navigation, false, false, "about:blank", NavigationAction::Block},
        // What the page made itself is saved, however it was opened.
        {NavigationKind::Navigation, false, false, "blob:app://localhost/1f2e", NavigationAction::Download},
        {NavigationKind::Navigation, false, true, "data:text/plain;base64,aGk=", NavigationAction::Download},
        {NavigationKind::NewWindow, false, true, "blob:app://localhost/1f2e", NavigationAction::Download},
        // A new window never opens, not even for an app page.
        {NavigationKind::NewWindow, true, true, "app://localhost/index.html", NavigationAction::Block},
        {NavigationKind::NewWindow, false, true, "https://example.com/", NavigationAction::OpenExternally},
        {NavigationKind::NewWindow, false, false, "https://example.com/", NavigationAction::Block},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(shell::decide_navigation(row.kind, row.local, row.gesture, row.url), row.expected)
            << row.url << " local=" << row.local << " gesture=" << row.gesture;
    }
}

class ScriptPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "scripted"; }
    std::string page_script() const override { return "window.__pluginRan = true;"; }
};

TEST(PageHost, PagesStartWithTheBridgeThenThePluginScripts) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(std::make_unique<ScriptPlugin>());
    const shell::App app(shell::AppContext{}, std::move(plugins), nullptr, nullptr, nullptr);
    const auto script = shell::page_start_script(app, "snipper", "(t) => host.post(t)");
    const auto bridge = script.find("Object.defineProperty(window, '__VELKARO__'");
    const auto plugin = script.find("window.__pluginRan = true;");
    ASSERT_NE(bridge, std::string::npos);
    ASSERT_NE(plugin, std::string::npos);
    EXPECT_LT(bridge, plugin);
    EXPECT_NE(script.find("const post = (t) => host.post(t);"), std::string::npos);
    EXPECT_NE(script.find(R"(const label = "snipper";)"), std::string::npos);
}

}  // namespace
