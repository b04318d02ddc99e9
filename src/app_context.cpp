/*
 * Builds the application context from compile-time constants: identity, version, two window
 * configurations, plug-in settings, grants and the embedded assets. The grant keys are an array
 * sorted during constant evaluation, and that one sorted array is both assigned to the context's
 * grants and exposed through granted_shell_commands. Version and URL constants pass through
 * must_parse helpers that throw rather than leave a field empty or malformed. Window-specific
 * grants then narrow the secure-store commands to the main window label.
 */
#include "app_context.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "build_settings.h"
#include "shell/bridge.h"

namespace {

// The windows' capability resolved at build time: the core default sets,
// the window permissions the front end needs, and the plug-ins' defaults.
constexpr std::array<std::string_view, 110> GRANTED = [] {
    // The declared size must equal the number of keys listed: fewer initialisers leave empty
    // string_views, which would sort to the front, and more do not compile.
    std::array<std::string_view, 110> keys{
        "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
        "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
        "plugin:app|version",
        "plugin:deep-link|get_current",
        "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:global-shortcut|register",
        "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
        "plugin:image|size",
        "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
        "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
        "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
        "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
        "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
        "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
        "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
        "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
        "plugin:process|exit", "plugin:process|restart",
        "plugin:resources|close",
        "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
        "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
        "plugin:tray|set_tooltip", "plugin:tray|set_visible",
        "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
        "plugin:updater|install",
        "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position", "plugin:webview|webview_size",
        "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
        "plugin:window|cursor_position", "plugin:window|get_all_windows", "plugin:window|hide",
        "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
        "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
        "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
        "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
        "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
        "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
        "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
        "plugin:window|set_focus", "plugin:window|set_max_size", "plugin:window|set_min_size",
        "plugin:window|set_position", "plugin:window|set_size", "plugin:window|show",
        "plugin:window|start_dragging", "plugin:window|theme", "plugin:window|title",
    };
    // std::sort is constexpr, so the ordering happens at compile time and the array is already
    // sorted at start-up; string_view compares bytewise, so every "plugin:app|..." key comes
    // before "plugin:deep-link|...".
    std::sort(keys.begin(), keys.end());
    return keys;
}();

// Unwraps the parse result or throws with the offending text in the message, so a bad version
// constant stops start-up instead of yielding a default version.
shell::SemVer must_parse_version(std::string_view text) {
    auto version = shell::parse_semver(text);
    if (!version) throw std::logic_error("invalid version in the application context: " + std::string(text));
    return *version;
}

// An empty origin is the only rejection test; an accepted URL is returned exactly as written, not
// normalised.
std::string must_parse_url(std::string_view text) {
    if (shell::url_origin(text).empty()) throw std::logic_error("invalid URL in the application context: " + std::string(text));
    return std::string(text);
}

// The 580x460 opening size is above the 480x340 minimum, so the user can shrink it by 100 px in
// width and 120 px in height.
shell::WindowConfig main_window() {
    shell::WindowConfig w;
    w.label = "main";
    w.title = "Velkaro";
    w.url = "index.html";
    w.width = 580;
    w.height = 460;
    w.min_width = 480;
    w.min_height = 340;
    w.center = true;
    w.visible = true;
    w.decorations = false;
    w.transparent = true;
    w.skip_taskbar = true;
    w.shadow = true;
    w.always_on_top = false;  // made topmost at run time
    w.resizable = true;
    return w;
}

// Starts hidden and uncentred, and unlike the main window it is topmost from creation; 800x600 is
// only its configured size before it is shown.
shell::WindowConfig snipper_window() {
    shell::WindowConfig w;
    w.label = "snipper";
    w.title = "Snipper";
    w.url = "index.html";
    w.width = 800;
    w.height = 600;
    w.center = false;
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.skip_taskbar = true;
    w.shadow = true;
    w.always_on_top = true;
    w.resizable = true;
    // It covers the whole screen: a drag that starts at the screen's edge
    // selects a region, it must not resize the overlay.
    w.resize_from_edges = false;
    return w;
}

}  // namespace

// The span views the static constexpr array, so it stays valid for the whole program.
std::span<const std::string_view> granted_shell_commands() { return GRANTED; }

shell::AppContext generate_app_context(shell::EmbeddedAssets assets) {
    shell::AppContext ctx;
    ctx.product_name = "Velkaro";
    // The same version constant is parsed again for the package below; both throw on the same bad
    // text.
    ctx.version = must_parse_version(VELKARO_VERSION);
    ctx.identifier = "com.velkaro.app";
    ctx.windows = {main_window(), snipper_window()};
    // The development URL is set only when the build setting is nonzero; otherwise dev_url keeps
    // its default.
    if (VELKARO_DEV_SERVER) ctx.dev_url = must_parse_url("http://localhost:1420/");
    ctx.frontend_dist = "../dist";
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
    ctx.plugins = base::Json::object();
    ctx.plugins["deep-link"] = {{"desktop", {{"schemes", {"velkaro"}}}}};
    // The update endpoint goes through URL validation, while the public key is passed through
    // unchecked.
    ctx.plugins["updater"] = {{"endpoints", {must_parse_url(VELKARO_UPDATE_ENDPOINT)}},
                              {"pubkey", VELKARO_UPDATE_PUBKEY},
                              {"windows", {{"installMode", "passive"}}}};
    ctx.package = {"Velkaro", must_parse_version(VELKARO_VERSION), "you", "A desktop interview assistant", "velkaro"};
    ctx.grants.commands = GRANTED;
    ctx.grants.window_labels = {"main", "snipper"};
    // The sign-in session's protected store: the application's window only.
    for (std::string_view command :
         {"plugin:secure-store|get", "plugin:secure-store|set", "plugin:secure-store|remove"}) {
        // Each of the three secure-store commands gets its own window grant listing only "main",
        // so "snipper" is not among its windows even though it is a granted window label above.
        ctx.grants.window_grants.push_back({command, {"main"}});
    }
    // Patterns for URLs the opener may open: mail, phone and web schemes only.
    ctx.grants.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    // The assets are stored as passed; this function does not load or check them.
    ctx.assets = assets;
    return ctx;
}
