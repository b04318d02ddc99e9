/*
 * Runs the portable page-host decisions over the tables in page_host_cases.h. It checks which app
 * URLs map to an embedded path, what serve_app_url returns for each one, how each navigation is
 * resolved, and where the bridge and plug-in scripts sit in the start script. The request and
 * served checks share the fixture assets with the embedded-file tests.
 */
#include "shell/page_host.h"

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/platform.h"
#include "page_host_cases.h"

shell::EmbeddedAssets fixture_assets();

namespace {

TEST(PageHost, RequestPathsOnlyForTheAppOrigin) {
    for (const auto& [url, path] : page_host_cases::REQUEST_PATHS) EXPECT_EQ(shell::app_request_path(url), path) << url;
}

TEST(PageHost, ServesEmbeddedFilesWithTheirContentTypes) {
    const auto assets = fixture_assets();
    for (const auto& [url, status, type] : page_host_cases::SERVED) {
        SCOPED_TRACE(url);
        // For a 200, the body length must equal the embedded file's size, found by looking the
        // file up again through the mapped path. app_request_path is dereferenced only for 200
        // rows, since rows such as another host map to no path.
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
    for (const auto& row : page_host_cases::NAVIGATIONS) {
        EXPECT_EQ(shell::decide_navigation(row.kind, row.local, row.gesture, row.url), row.expected)
            << row.url << " local=" << row.local << " gesture=" << row.gesture;
    }
}

// A minimal plug-in whose only trait is a recognizable page script, used to find where plug-in
// scripts land.
class ScriptPlugin final : public shell::Plugin {
public:
    std::string_view name() const override { return "scripted"; }
    std::string page_script() const override { return "window.__pluginRan = true;"; }
};

TEST(PageHost, PagesStartWithTheBridgeThenThePluginScripts) {
    std::vector<std::unique_ptr<shell::Plugin>> plugins;
    plugins.push_back(std::make_unique<ScriptPlugin>());
    // Built from an empty context with the single plug-in and three null arguments.
    const shell::App app(shell::AppContext{}, std::move(plugins), nullptr, nullptr, nullptr);
    const auto script = shell::page_start_script(app, "snipper", "(t) => host.post(t)");
    const auto bridge = script.find("Object.defineProperty(window, '__VELKARO__'");
    const auto plugin = script.find("window.__pluginRan = true;");
    ASSERT_NE(bridge, std::string::npos);
    ASSERT_NE(plugin, std::string::npos);
    // The bridge definition must come before any plug-in script in the start script.
    EXPECT_LT(bridge, plugin);
    // The post expression and the label passed to page_start_script must appear inlined verbatim.
    EXPECT_NE(script.find("const post = (t) => host.post(t);"), std::string::npos);
    EXPECT_NE(script.find(R"(const label = "snipper";)"), std::string::npos);
}

}  // namespace
