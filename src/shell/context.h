// The compiled-in description of the application that the shell needs
// before it opens a window. Built once at start-up, read-only afterwards.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/grants.h"
#include "base/json.h"

namespace shell {

struct SemVer {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

// Parses "MAJOR.MINOR.PATCH" with no leading zeros; nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // page path within the embedded files, e.g. "index.html"
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool always_on_top = false;
    bool resizable = true;
    // A frameless resizable window resizes from a band along its edges.
    bool resize_from_edges = true;
    bool focus = true;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::string frontend_dist;
    std::string dev_url;  // development server, used only by development builds
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    base::Json plugins;  // plug-in settings keyed by plug-in name
    PackageInfo package;
    GrantTable grants;
    EmbeddedAssets assets;
};

}  // namespace shell
