/*
 * Turns shortcut texts such as "Ctrl+Shift+D" into a Shortcut, which holds a modifier bitmask and
 * a key-code name, and builds the plug-in from that list. One bad text makes creation fail. At
 * set-up the plug-in passes the parsed list to the backend along with a deliver callback. The
 * callback can run on any thread, so it only posts the handler call to the app. A backend that
 * cannot start, or that has some keys refused, is logged and does not stop set-up.
 */
#include "shell/plugins/global_shortcut.h"
#include "base/log.h"

#include <cstdio>
#include <fmt/format.h>

namespace shell {

namespace {

// Lowercases ASCII letters only and leaves every other byte as it is.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Takes a lowercased key name and returns its key-code name, or an empty string when the key is
// unknown. For example, "a" gives "KeyA", "7" gives "Digit7", "f12" gives "F12", and "f13", "f0"
// or a bare "f" give an empty string.
std::string key_code(const std::string& key) {
    if (key == "space") return "Space";
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return std::string("Key") + static_cast<char>(key[0] - 'a' + 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return std::string("Digit") + key[0];
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
        const std::string number = key.substr(1);
        // Accepting only digits, and at most two of them, means stoi can neither throw nor
        // overflow here.
        if (number.find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(number);
            if (n >= 1 && n <= 12) return "F" + number;
        }
    }
    return {};
}

class GlobalShortcutPlugin final : public Plugin {
public:
    GlobalShortcutPlugin(std::vector<Shortcut> shortcuts, ShortcutHandler handler,
                         std::unique_ptr<ShortcutBackend> backend)
        : shortcuts_(std::move(shortcuts)), handler_(std::move(handler)), backend_(std::move(backend)) {}

    std::string_view name() const override { return "global-shortcut"; }

    base::Result<void> setup(App& app) override {
        // The callback captures this and app by reference, so both must outlive the backend's
        // delivery. shortcuts_ is never changed after construction, so each index keeps pointing
        // at the same entry.
        auto refused = backend_->start(shortcuts_, [this, &app](std::size_t index, ShortcutState state) {
            // An index outside the registered list is dropped.
            if (index >= shortcuts_.size()) return;
            app.post([this, &app, index, state] { handler_(app, shortcuts_[index], state); });
        });
        // An error means the backend could not start at all. A value lists the shortcuts the
        // system refused.
        if (!refused) {
            // The app still works without its shortcuts, so this does not stop start-up.
            base::log_line(fmt::format("[hotkey] global shortcuts unavailable: {}", refused.error()));
            return {};
        }
        for (const auto& text : refused.value()) {
            base::log_line(fmt::format("[hotkey] {} is held by another program; not registered", text));
        }
        return {};
    }

private:
    std::vector<Shortcut> shortcuts_;
    ShortcutHandler handler_;
    std::unique_ptr<ShortcutBackend> backend_;
};

}  // namespace

// Modifiers come out in a fixed order whatever order they were written in. For example,
// "Ctrl+Shift+D" prints as "shift+control+KeyD".
std::string Shortcut::text() const {
    std::string out;
    if (modifiers & MODIFIER_SHIFT) out += "shift+";
    if (modifiers & MODIFIER_CTRL) out += "control+";
    if (modifiers & MODIFIER_ALT) out += "alt+";
    if (modifiers & MODIFIER_SUPER) out += "super+";
    return out + code;
}

// Splits the text on '+'. Every part before the last must be a modifier, and the last part must be
// a key. Tracing "Ctrl+Shift+D": "ctrl" sets CTRL, "shift" sets SHIFT, then "d" has no '+' after
// it and becomes KeyD. A repeated modifier simply sets its bit again. An empty text or a trailing
// "+" leaves an empty key and fails, and a leading "+" fails as an unknown modifier.
base::Result<Shortcut> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    std::string_view rest = text;
    while (true) {
        const auto plus = rest.find('+');
        const std::string part = lower(rest.substr(0, plus));
        if (plus == std::string_view::npos) {
            shortcut.code = key_code(part);
            if (shortcut.code.empty()) return base::fail("unknown key in shortcut \"" + std::string(text) + "\"");
            return shortcut;
        }
        if (part == "alt" || part == "option") {
            shortcut.modifiers |= MODIFIER_ALT;
        } else if (part == "ctrl" || part == "control") {
            shortcut.modifiers |= MODIFIER_CTRL;
        } else if (part == "shift") {
            shortcut.modifiers |= MODIFIER_SHIFT;
        } else if (part == "super" || part == "meta" || part == "cmd") {
            shortcut.modifiers |= MODIFIER_SUPER;
        } else {
            return base::fail("unknown modifier in shortcut \"" + std::string(text) + "\"");
        }
        rest.remove_prefix(plus + 1);
    }
}

// The error of the first text that fails to parse is returned, and no plug-in is made.
base::Result<std::unique_ptr<Plugin>> make_global_shortcut_plugin(const std::vector<std::string>& texts,
                                                            ShortcutHandler handler,
                                                            std::unique_ptr<ShortcutBackend> backend) {
    std::vector<Shortcut> shortcuts;
    for (const auto& text : texts) {
        auto parsed = parse_shortcut(text);
        if (!parsed) return base::fail(parsed.error());
        shortcuts.push_back(std::move(parsed).value());
    }
    return std::unique_ptr<Plugin>(std::make_unique<GlobalShortcutPlugin>(std::move(shortcuts), std::move(handler), std::move(backend)));
}

}  // namespace shell
