/*
 * Registers a page plugin that hands web, mail and phone addresses to the platform's default
 * handler and reveals a file by opening its folder. When interception is on, it also adds a page
 * script that catches qualifying link clicks and sends them back as open_url, so page code and
 * clicks both reach the same handle path. Arguments come as a JSON object in the invocation body,
 * and a missing or non-text field reads as empty and is rejected.
 */
#include "shell/plugins/opener.h"

#include <filesystem>

namespace shell {

namespace {

// A click with the primary button (no Alt or Meta held, default not yet
// prevented) on a web, mail or phone link that would open a new window, or
// that is clicked with Ctrl or Shift held, opens in the system's handler.
constexpr const char* LINK_INTERCEPTION = R"JS((() => {
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.target instanceof Element ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    let url;
    try { url = new URL(link.href, location.href); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    window.__VELKARO__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error('[opener]', err));
  });
})();)JS";

class OpenerPlugin final : public Plugin {
public:
    explicit OpenerPlugin(bool intercept_links) : intercept_links_(intercept_links) {}

    std::string_view name() const override { return "opener"; }

    // With interception off, the page gets an empty script.
    std::string page_script() const override { return intercept_links_ ? LINK_INTERCEPTION : ""; }

    // Returns true for each command it answers, whether rejected or not, and false for any other
    // so the command can fall through. text_arg gives an empty string for a non-JSON or non-object
    // body or a non-string field.
    bool handle(std::string_view command, Invocation& invocation) override {
        const auto* args = std::get_if<base::Json>(&invocation.body);
        auto text_arg = [&](const char* key) -> std::string {
            if (!args || !args->is_object()) return {};
            auto it = args->find(key);
            return it != args->end() && it->is_string() ? it->get<std::string>() : std::string{};
        };
        if (command == "open_url") {
            const auto url = text_arg("url");
            if (url.empty()) {
                invocation.responder.reject("open_url needs a url");
                return true;
            }
            invocation.responder.answer(open_with_default_handler(url));
            return true;
        }
        if (command == "reveal_item_in_dir") {
            // A relative path is rejected because its parent would depend on the process's working
            // directory. For example, /home/u/a.txt opens /home/u.
            const std::filesystem::path path = text_arg("path");
            if (path.empty() || !path.is_absolute()) {
                invocation.responder.reject("reveal_item_in_dir needs an absolute path");
                return true;
            }
            invocation.responder.answer(open_with_default_handler(path.parent_path().string()));
            return true;
        }
        return false;
    }

private:
    bool intercept_links_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(bool intercept_links) {
    return std::make_unique<OpenerPlugin>(intercept_links);
}

}  // namespace shell
