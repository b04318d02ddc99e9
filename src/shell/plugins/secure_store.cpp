#include "shell/plugins/secure_store.h"

#include <algorithm>
#include <cctype>

namespace shell {

bool is_valid_secret_key(const std::string& key) {
    return !key.empty() && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

namespace {

class SecureStorePlugin final : public Plugin {
public:
    explicit SecureStorePlugin(std::unique_ptr<SecretStore> store) : store_(std::move(store)) {}

    std::string_view name() const override { return "secure-store"; }

    bool handle(std::string_view command, Invocation& invocation) override {
        if (command != "get" && command != "set" && command != "remove") return false;
        const auto* args = std::get_if<Json>(&invocation.body);
        auto text = [&](const char* key) -> std::optional<std::string> {
            if (!args || !args->is_object()) return std::nullopt;
            auto it = args->find(key);
            if (it == args->end() || !it->is_string()) return std::nullopt;
            return it->get<std::string>();
        };
        const auto key = text("key");
        if (!key || !is_valid_secret_key(*key)) {
            invocation.responder.reject("secure-store needs a key of letters, digits, '.', '-' or '_'");
            return true;
        }
        if (command == "get") {
            auto value = store_->get(*key);
            if (!value) {
                invocation.responder.reject(value.error());
            } else if (value.value()) {
                invocation.responder.resolve(*value.value());
            } else {
                invocation.responder.resolve(nullptr);
            }
            return true;
        }
        Result<void> done = Result<void>();
        if (command == "set") {
            const auto value = text("value");
            if (!value) {
                invocation.responder.reject("secure-store set needs a text value");
                return true;
            }
            done = store_->set(*key, *value);
        } else {
            done = store_->remove(*key);
        }
        if (done) {
            invocation.responder.resolve(nullptr);
        } else {
            invocation.responder.reject(done.error());
        }
        return true;
    }

private:
    std::unique_ptr<SecretStore> store_;
};

}  // namespace

std::unique_ptr<Plugin> make_secure_store_plugin(std::unique_ptr<SecretStore> store) {
    return std::make_unique<SecureStorePlugin>(std::move(store));
}

}  // namespace shell
