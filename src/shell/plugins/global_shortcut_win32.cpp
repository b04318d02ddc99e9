// Global shortcuts on Windows: RegisterHotKey on a message-only window of
// the UI thread, whose message loop delivers WM_HOTKEY. The system reports
// presses only.
#include <windows.h>

#include "platform/message_window.h"
#include "shell/plugins/global_shortcut.h"

namespace shell {

namespace {

// Letters and digits map to their uppercase ASCII values. F-keys are counted from VK_F1, so "F12"
// becomes VK_F1 + 11. Anything else gives 0, which start treats as refused.
UINT virtual_key(const std::string& code) {
    if (code == "Space") return VK_SPACE;
    if (code.size() == 4 && code.starts_with("Key")) return static_cast<UINT>(code[3]);    // 'A'..'Z'
    if (code.size() == 6 && code.starts_with("Digit")) return static_cast<UINT>(code[5]);  // '0'..'9'
    if (code.size() >= 2 && code[0] == 'F') return VK_F1 + static_cast<UINT>(std::stoi(code.substr(1)) - 1);
    return 0;
}

// MOD_NOREPEAT stops a held key from producing a stream of WM_HOTKEY messages.
UINT hotkey_modifiers(unsigned modifiers) {
    UINT mask = MOD_NOREPEAT;
    if (modifiers & MODIFIER_ALT) mask |= MOD_ALT;
    if (modifiers & MODIFIER_CTRL) mask |= MOD_CONTROL;
    if (modifiers & MODIFIER_SHIFT) mask |= MOD_SHIFT;
    if (modifiers & MODIFIER_SUPER) mask |= MOD_WIN;
    return mask;
}

class HotKeyBackend final : public ShortcutBackend {
public:
    // Only the ids that registered successfully are unregistered. This runs before the member
    // window_ is destroyed, so its handle is still valid.
    ~HotKeyBackend() override {
        if (!window_) return;
        for (int id : ids_) UnregisterHotKey(window_->hwnd(), id);
    }

    base::Result<std::vector<std::string>> start(const std::vector<Shortcut>& shortcuts, Deliver deliver) override {
        auto window = platform::MessageWindow::create(
            L"velkaro-global-shortcuts",
            [deliver = std::move(deliver)](UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
                // A hotkey id is the shortcut's index plus one, so subtracting one gives the index
                // back. Rejecting a wparam of 0 keeps that subtraction from wrapping around.
                if (message != WM_HOTKEY || wparam < 1) return std::nullopt;
                deliver(static_cast<std::size_t>(wparam - 1), ShortcutState::Pressed);
                return 0;
            });
        if (!window) return base::fail("cannot create the shortcut window: " + window.error());
        window_ = std::move(window).value();
        std::vector<std::string> refused;
        for (std::size_t i = 0; i < shortcuts.size(); ++i) {
            // For example, the third shortcut gets id 3, and a WM_HOTKEY with wparam 3 is
            // delivered as index 2.
            const int id = static_cast<int>(i) + 1;
            const UINT key = virtual_key(shortcuts[i].code);
            // A key of 0 short-circuits the call, so an unknown key and a key the system refused
            // both end up in refused.
            if (key && RegisterHotKey(window_->hwnd(), id, hotkey_modifiers(shortcuts[i].modifiers), key)) {
                ids_.push_back(id);
            } else {
                refused.push_back(shortcuts[i].text());
            }
        }
        return refused;
    }

private:
    std::unique_ptr<platform::MessageWindow> window_;
    std::vector<int> ids_;
};

}  // namespace

std::unique_ptr<ShortcutBackend> make_platform_shortcut_backend() { return std::make_unique<HotKeyBackend>(); }

}  // namespace shell
