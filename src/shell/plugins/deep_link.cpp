/*
 * Reads the scheme list from the plug-in settings, keeps the process arguments that start with one
 * of those schemes, stores them as the start-up URLs and raises them once during set-up. The
 * "get_current" command returns the stored URLs, or null when there are none. Listeners are added
 * with listen and called by raise. One mutex guards both the listener list and the stored URLs, so
 * commands, listen and raise can come from different threads. The free functions reach the plug-in
 * through the app's "deep-link" entry and do nothing when it is absent.
 */
#include "shell/plugins/deep_link.h"

#include <mutex>

#include "shell/process_args.h"

namespace shell {

namespace {

class DeepLinkPlugin final : public Plugin {
public:
    std::string_view name() const override { return "deep-link"; }

    base::Result<void> setup(App& app) override {
        std::vector<std::string> schemes;
        const base::Json& settings = app.context().plugins;
        if (settings.is_object() && settings.contains("deep-link")) {
            // Missing keys fall back to an empty object or array, so a missing or partial setting
            // leaves schemes empty and no argument matches.
            const base::Json& list = settings["deep-link"].value("desktop", base::Json::object()).value("schemes", base::Json::array());
            for (const auto& scheme : list) {
                if (scheme.is_string()) schemes.push_back(scheme.get<std::string>() + ":");
            }
        }
        std::vector<std::string> urls;
        for (const auto& arg : process_arguments()) {
            for (const auto& prefix : schemes) {
                if (arg.starts_with(prefix)) {
                    urls.push_back(arg);
                    // Stopping at the first match keeps an argument that fits two schemes from
                    // being added twice.
                    break;
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            startup_urls_ = urls;
        }
        if (!urls.empty()) raise(urls);
        return {};
    }

    bool handle(std::string_view command, Invocation& invocation) override {
        if (command != "get_current") return false;
        std::lock_guard lock(mutex_);
        // Resolves with null rather than an empty array when no URL was found.
        invocation.responder.resolve(startup_urls_.empty() ? base::Json(nullptr) : base::Json(startup_urls_));
        return true;
    }

    void listen(DeepLinkListener listener) {
        std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
    }

    void raise(const std::vector<std::string>& urls) {
        // The replace handler swaps invalid UTF-8 in a URL for a replacement character instead of
        // letting dump throw.
        const std::string payload = base::Json(urls).dump(-1, ' ', false, base::Json::error_handler_t::replace);
        std::vector<DeepLinkListener> listeners;
        {
            std::lock_guard lock(mutex_);
            // The list is copied under the lock and called outside it, so a listener can call
            // listen or raise without deadlocking on the non-recursive mutex.
            listeners = listeners_;
        }
        for (const auto& listener : listeners) listener(payload);
    }

private:
    std::mutex mutex_;
    std::vector<DeepLinkListener> listeners_;
    std::vector<std::string> startup_urls_;
};

// Yields null when no plug-in is registered under that name or it is not a DeepLinkPlugin.
DeepLinkPlugin* find(App& app) { return dynamic_cast<DeepLinkPlugin*>(app.plugin("deep-link")); }

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

void listen_deep_link_urls(App& app, DeepLinkListener listener) {
    if (auto* plugin = find(app)) plugin->listen(std::move(listener));
}

void raise_deep_link_urls(App& app, const std::vector<std::string>& urls) {
    if (auto* plugin = find(app)) plugin->raise(urls);
}

}  // namespace shell
