/*
 * Checks secret key names and provides two pieces. One is an object store that keeps every value
 * in one JSON object, read through a load callback and written back whole through a save callback.
 * The other is a plugin that maps the page's get, set and remove commands onto any SecretStore.
 * Each set or remove reads the current object, edits it and saves the full text, so the callbacks
 * always see a complete document.
 */
#include "shell/plugins/secure_store.h"

#include <algorithm>
#include <cctype>

namespace shell {

// Accepts 1 to 200 characters, each alphanumeric or '.', '-' or '_'. For example, "session.v2"
// passes, while "a/b" and "" fail. The unsigned char parameter keeps high bytes from reaching
// isalnum as negative values.
bool is_valid_secret_key(const std::string& key) {
    return !key.empty() && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

namespace {

class ObjectStore final : public SecretStore {
public:
    ObjectStore(std::function<std::optional<std::string>()> load, std::function<base::Result<void>(const std::string&)> save)
        : load_(std::move(load)), save_(std::move(save)) {}

    base::Result<std::optional<std::string>> get(const std::string& key) override {
        const base::Json values = current();
        auto it = values.find(key);
        // A missing key and a non-string value both read as absent rather than as an error.
        if (it == values.end() || !it->is_string()) return std::optional<std::string>();
        return std::optional<std::string>(it->get<std::string>());
    }

    base::Result<void> set(const std::string& key, const std::string& value) override {
        base::Json values = current();
        values[key] = value;
        // The replace handler substitutes invalid UTF-8 while dumping instead of throwing.
        return save_(values.dump(-1, ' ', false, base::Json::error_handler_t::replace));
    }

    base::Result<void> remove(const std::string& key) override {
        base::Json values = current();
        // Removing a key that is not there succeeds without rewriting the stored text.
        if (values.erase(key) == 0) return {};
        return save_(values.dump(-1, ' ', false, base::Json::error_handler_t::replace));
    }

private:
    // A damaged store loses its values rather than blocking sign-in forever.
    base::Json current() const {
        const auto text = load_();
        if (!text) return base::Json::object();
        // Parsing with exceptions off gives a discarded value for bad text. That value is not an
        // object, so it becomes an empty object.
        base::Json values = base::Json::parse(*text, nullptr, false);
        return values.is_object() ? values : base::Json::object();
    }

    std::function<std::optional<std::string>()> load_;
    std::function<base::Result<void>(const std::string&)> save_;
};

class SecureStorePlugin final : public Plugin {
public:
    explicit SecureStorePlugin(std::unique_ptr<SecretStore> store) : store_(std::move(store)) {}

    std::string_view name() const override { return "secure-store"; }

    bool handle(std::string_view command, Invocation& invocation) override {
        // Any other command returns false so another plugin may handle it, and all three commands
        // need a valid key before the store is touched.
        if (command != "get" && command != "set" && command != "remove") return false;
        const auto* args = std::get_if<base::Json>(&invocation.body);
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
            // Resolves to the text, or to null when the key is absent, and rejects with the
            // store's error.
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
        if (command == "remove") {
            invocation.responder.answer(store_->remove(*key));
            return true;
        }
        // Only set reaches this point. Its value must be a JSON string, and an empty string is
        // accepted.
        const auto value = text("value");
        if (!value) {
            invocation.responder.reject("secure-store set needs a text value");
            return true;
        }
        invocation.responder.answer(store_->set(*key, *value));
        return true;
    }

private:
    std::unique_ptr<SecretStore> store_;
};

}  // namespace

std::unique_ptr<SecretStore> make_object_store(std::function<std::optional<std::string>()> load,
                                               std::function<base::Result<void>(const std::string&)> save) {
    return std::make_unique<ObjectStore>(std::move(load), std::move(save));
}

std::unique_ptr<Plugin> make_secure_store_plugin(std::unique_ptr<SecretStore> store) {
    return std::make_unique<SecureStorePlugin>(std::move(store));
}

}  // namespace shell
