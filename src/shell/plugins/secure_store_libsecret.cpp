// Linux: the Secret Service (the desktop's keyring) when one answers on the
// session bus, else a file readable only by the user.
#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>

#include "shell/plugins/secure_store.h"
#include "base/log.h"

namespace shell {

namespace {

// Builds the schema once on first call and keeps it for the process. It has a single string
// attribute, "key", which every lookup, store and clear matches on. The remaining attribute slots
// stay zeroed, which ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "com.velkaro.app.SecureStore";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// Copies the message and then frees the GError. A null error gives a generic text.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown keyring error";
    if (error) g_error_free(error);
    return text;
}

class KeyringStore final : public SecretStore {
public:
    base::Result<std::optional<std::string>> get(const std::string& key) override {
        GError* error = nullptr;
        // A lookup error becomes a failure, while no error and no value means the key is absent.
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error) return base::fail("keyring: " + take_error(error));
        if (!value) return std::optional<std::string>();
        std::string out = value;
        secret_password_free(value);
        return std::optional<std::string>(std::move(out));
    }

    base::Result<void> set(const std::string& key, const std::string& value) override {
        GError* error = nullptr;
        // The label is only what keyring tools display. The item is found by its "key" attribute,
        // so storing the same key again replaces its value.
        const std::string label = "Velkaro " + key;
        if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                        &error, "key", key.c_str(), nullptr)) {
            return base::fail("keyring: " + take_error(error));
        }
        return {};
    }

    base::Result<void> remove(const std::string& key) override {
        GError* error = nullptr;
        // Clearing a key that has no item is not an error; only a reported GError fails.
        secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
        if (error) return base::fail("keyring: " + take_error(error));
        return {};
    }
};

// Decides once, on first use, where values go.
class PlatformStore final : public SecretStore {
public:
    explicit PlatformStore(std::string file) : file_(std::move(file)) {}

    base::Result<std::optional<std::string>> get(const std::string& key) override { return store().get(key); }
    base::Result<void> set(const std::string& key, const std::string& value) override { return store().set(key, value); }
    base::Result<void> remove(const std::string& key) override { return store().remove(key); }

private:
    // The choice is made on the first get, set or remove and kept for the object's lifetime.
    SecretStore& store() {
        if (chosen_) return *chosen_;
        // Without a session bus libsecret would try to launch one; don't.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus && *bus) {
            auto keyring = std::make_unique<KeyringStore>();
            // A probe lookup that succeeds, even when it finds no value, shows the keyring
            // answers. If the probe fails, or there is no bus, values go to the private file.
            if (keyring->get("velkaro-probe")) {
                chosen_ = std::move(keyring);
                return *chosen_;
            }
        }
        base::log_line("[secure-store] no keyring answered; using a private file");
        chosen_ = make_private_file_store(file_);
        return *chosen_;
    }

    std::string file_;
    std::unique_ptr<SecretStore> chosen_;
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store(const std::string& app_identifier) {
    std::string base;
    // XDG_DATA_HOME counts only when it is absolute. For example, with it unset and HOME=/home/u,
    // the file is /home/u/.local/share/<id>/secure-store.json.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = "/tmp";
    }
    return std::make_unique<PlatformStore>(base + "/" + app_identifier + "/secure-store.json");
}

}  // namespace shell
