// System-wide keyboard shortcuts: registered with the system at set-up, and
// each press and release handed to the handler on the UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell {

// Bits of Shortcut::modifiers.
inline constexpr unsigned MODIFIER_ALT = 1;
inline constexpr unsigned MODIFIER_CTRL = 2;
inline constexpr unsigned MODIFIER_SHIFT = 4;
inline constexpr unsigned MODIFIER_SUPER = 8;

struct Shortcut {
    unsigned modifiers = 0;
    // The key by its key-code name: "Space", "KeyA".."KeyZ", "Digit0".."Digit9", "F1".."F12".
    std::string code;

    // Modifiers then the key code, e.g. "alt+KeyS".
    std::string text() const;
    bool operator==(const Shortcut&) const = default;
};

// "Alt+Space", "Ctrl+Shift+D": modifiers and one key, case-insensitive.
base::Result<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;

class ShortcutBackend;

// Fails when a text cannot be parsed. The backend registers the shortcuts
// with the system when the plug-in is set up.
base::Result<std::unique_ptr<Plugin>> make_global_shortcut_plugin(const std::vector<std::string>& texts,
                                                            ShortcutHandler handler,
                                                            std::unique_ptr<ShortcutBackend> backend);

// The system side. `deliver` may be called on any thread with the index of
// the shortcut in the registered list.
class ShortcutBackend {
public:
    virtual ~ShortcutBackend() = default;
    using Deliver = std::function<void(std::size_t index, ShortcutState state)>;
    // Registers every shortcut it can; the texts of those the system refused
    // come back (another program may hold them).
    virtual base::Result<std::vector<std::string>> start(const std::vector<Shortcut>& shortcuts, Deliver deliver) = 0;
};

std::unique_ptr<ShortcutBackend> make_platform_shortcut_backend();

}  // namespace shell
