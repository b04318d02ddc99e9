/*
 * Answers the built-in plug-ins' commands. handle_core_command sends the window, event and app
 * plug-ins to their handlers, and rejects commands of the other core plug-ins. Window commands run
 * by name through a fixed table, on the window named by "label" or else on the calling window.
 * Geometry from the page is checked to be finite and within ±1000000 before it reaches Window.
 * Every path ends with exactly one resolve, answer or reject on the invocation's responder.
 */
#include "shell/core_commands.h"

#include <array>
#include <cmath>
#include <optional>

#include "shell/app.h"

namespace {
// The value the app.shell_version command resolves with.
constexpr const char* SHELL_VERSION = "1.0.0";
}

namespace shell {

namespace {

// A bytes payload or a non-object body reads as an empty object, so a key lookup simply finds
// nothing.
const base::Json& args_of(const Invocation& invocation) {
    static const base::Json empty = base::Json::object();
    const auto* args = std::get_if<base::Json>(&invocation.body);
    return args && args->is_object() ? *args : empty;
}

// Integers count as numbers and come back as double. Strings such as "10" give nullopt.
std::optional<double> number_arg(const base::Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Geometry from a page is checked before it reaches the toolkit's int casts:
// finite and within what any desktop could hold.
constexpr double MAX_WINDOW_COORDINATE = 1'000'000;

// Also false for nullopt, so one call covers both a missing value and a bad one.
bool is_window_coordinate(std::optional<double> value) {
    return value && std::isfinite(*value) && std::fabs(*value) <= MAX_WINDOW_COORDINATE;
}

// A size limit: absent or null means none; anything else must be a size.
bool read_size_limit(const base::Json& args, const char* key, std::optional<double>& limit) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return true;
    // Writes the limit even when it then fails the check, but the caller rejects in that case
    // without using it.
    limit = number_arg(args, key);
    return is_window_coordinate(limit) && *limit >= 0;
}

using SetLimits = base::Result<void> (Window::*)(std::optional<double>, std::optional<double>);

// Both limits are read before anything is applied, so a bad width stops a valid height from being
// set too.
void set_size_limits(Window& w, const base::Json& a, Invocation& inv, SetLimits set, const char* name) {
    std::optional<double> width, height;
    if (!read_size_limit(a, "width", width) || !read_size_limit(a, "height", height)) {
        return inv.responder.reject(std::string(name) + " needs sizes from 0 to 1000000, or null");
    }
    // answer passes on the Window call's own success or failure.
    inv.responder.answer((w.*set)(width, height));
}

base::Json size_json(PhysicalSize size) { return base::Json{{"width", size.width}, {"height", size.height}}; }
base::Json position_json(PhysicalPosition position) { return base::Json{{"x", position.x}, {"y", position.y}}; }
base::Json monitor_json(const std::optional<Monitor>& monitor) {
    // An absent monitor resolves as JSON null.
    if (!monitor) return nullptr;
    return base::Json{{"name", monitor->name},
                {"position", position_json(monitor->position)},
                {"size", size_json(monitor->size)},
                {"scaleFactor", monitor->scale_factor}};
}

// Window commands act on the window named by "label", or on the caller's.
using WindowCommand = void (*)(Window&, const base::Json&, Invocation&);

// The table is searched linearly by exact name. The array size must equal the entry count, which
// is 18.
constexpr std::array<std::pair<std::string_view, WindowCommand>, 18> WINDOW_COMMANDS{{
    {"current_monitor", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(monitor_json(w.current_monitor())); }},
    {"hide", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.answer(w.hide()); }},
    {"inner_position", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(position_json(w.inner_position())); }},
    {"inner_size", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(size_json(w.inner_size())); }},
    {"is_focused", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(w.is_focused()); }},
    {"is_visible", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(w.is_visible()); }},
    {"outer_position", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(position_json(w.outer_position())); }},
    {"outer_size", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(size_json(w.outer_size())); }},
    {"primary_monitor", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(monitor_json(w.current_monitor())); }},
    {"scale_factor", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(w.scale_factor()); }},
    {"set_focus", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.answer(w.set_focus()); }},
    {"set_max_size", [](Window& w, const base::Json& a, Invocation& inv) { set_size_limits(w, a, inv, &Window::set_max_size, "set_max_size"); }},
    {"set_min_size", [](Window& w, const base::Json& a, Invocation& inv) { set_size_limits(w, a, inv, &Window::set_min_size, "set_min_size"); }},
    {"set_position", [](Window& w, const base::Json& a, Invocation& inv) {
        const auto x = number_arg(a, "x");
        const auto y = number_arg(a, "y");
        if (!is_window_coordinate(x) || !is_window_coordinate(y)) {
            return inv.responder.reject("set_position needs numbers x and y from -1000000 to 1000000");
        }
        // lround rounds halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11. The range
        // check keeps the result within int.
        inv.responder.answer(w.set_position(static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y))));
    }},
    {"set_size", [](Window& w, const base::Json& a, Invocation& inv) {
        const auto width = number_arg(a, "width");
        const auto height = number_arg(a, "height");
        // The zero and negative checks come after the range check, so the dereferences only run on
        // present values.
        if (!is_window_coordinate(width) || !is_window_coordinate(height) || *width <= 0 || *height <= 0) {
            return inv.responder.reject("set_size needs positive sizes width and height up to 1000000");
        }
        // Sizes are passed on unrounded, unlike positions.
        inv.responder.answer(w.set_size(*width, *height));
    }},
    {"show", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.answer(w.show()); }},
    {"start_dragging", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.answer(w.start_dragging()); }},
    {"title", [](Window& w, const base::Json&, Invocation& inv) { inv.responder.resolve(w.title()); }},
}};

void window_command(App& app, std::string_view command, Invocation& invocation) {
    const base::Json& args = args_of(invocation);
    std::string label = invocation.window_label;
    // A non-string "label" is ignored, and the caller's own window is used.
    if (auto it = args.find("label"); it != args.end() && it->is_string()) label = it->get<std::string>();
    // Lists every window and never uses the label, so this succeeds even when the label names no
    // window.
    if (command == "get_all_windows") {
        base::Json labels = base::Json::array();
        for (auto* window : app.windows()) labels.push_back(window->label());
        return invocation.responder.resolve(labels);
    }
    Window* window = app.get_window(label);
    // Unknown labels are rejected before the command name is checked, so an unsupported command on
    // a missing window reports the window.
    if (!window) return invocation.responder.reject("window not found: " + label);
    for (const auto& [name, run] : WINDOW_COMMANDS) {
        if (name == command) return run(*window, args, invocation);
    }
    invocation.responder.reject("window." + std::string(command) + " is not supported by this shell");
}

void event_command(App& app, std::string_view command, Invocation& invocation) {
    const base::Json& args = args_of(invocation);
    auto event = args.find("event");
    if (command == "listen" || command == "unlisten") {
        // The handlers live in the page; we only note which events it wants.
        if (event != args.end() && event->is_string()) {
            // Only the event names are recorded, per window label. A missing or non-string event
            // still resolves null.
            app.set_listening(invocation.window_label, event->get_ref<const std::string&>(), command == "listen");
        }
        return invocation.responder.resolve(nullptr);
    }
    // emit and emit_to need a non-empty string name. Other commands also fail here when the name
    // is missing, before their own rejection.
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
        return invocation.responder.reject("an event needs a name");
    }
    // A missing payload is sent as null, as the script does for undefined.
    const base::Json payload = args.value("payload", base::Json(nullptr));
    if (command == "emit") {
        app.emit(event->get<std::string>(), payload);
        return invocation.responder.resolve(nullptr);
    }
    if (command == "emit_to") {
        auto target = args.find("target");
        // The target must be a string, but an unknown label is not rejected here.
        if (target == args.end() || !target->is_string()) return invocation.responder.reject("emit_to needs a target label");
        app.emit_to(target->get<std::string>(), event->get<std::string>(), payload);
        return invocation.responder.resolve(nullptr);
    }
    invocation.responder.reject("event." + std::string(command) + " is not supported by this shell");
}

void app_command(App& app, std::string_view command, Invocation& invocation) {
    const auto& ctx = app.context();
    // The version is printed as MAJOR.MINOR.PATCH.
    if (command == "version") return invocation.responder.resolve(to_string(ctx.version));
    if (command == "name") return invocation.responder.resolve(ctx.product_name);
    if (command == "identifier") return invocation.responder.resolve(ctx.identifier);
    if (command == "shell_version") return invocation.responder.resolve(SHELL_VERSION);
    if (command == "supports_multiple_windows") return invocation.responder.resolve(true);
    if (command == "bundle_type") return invocation.responder.resolve(nullptr);
    // Listener registration is accepted and does nothing.
    if (command == "register_listener" || command == "remove_listener") return invocation.responder.resolve(nullptr);
    invocation.responder.reject("app." + std::string(command) + " is not supported by this shell");
}

}  // namespace

// Nine plug-in names are handled by handle_core_command instead of by registered plug-ins.
bool is_core_plugin(std::string_view plugin) {
    static constexpr std::array<std::string_view, 9> core{"app",  "event",     "image", "menu",  "path",
                                                          "resources", "tray", "webview", "window"};
    for (auto name : core) {
        if (name == plugin) return true;
    }
    return false;
}

// Core plug-ins other than window, event and app reach only the final rejection.
void handle_core_command(App& app, std::string_view plugin, std::string_view command, Invocation& invocation) {
    if (plugin == "window") return window_command(app, command, invocation);
    if (plugin == "event") return event_command(app, command, invocation);
    if (plugin == "app") return app_command(app, command, invocation);
    // Menus, trays, images, paths and resources have no use in this app's
    // frameless windows; answer instead of leaving the page waiting.
    invocation.responder.reject(std::string(plugin) + "." + std::string(command) + " is not supported by this shell");
}

}  // namespace shell
