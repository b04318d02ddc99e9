// Keeps small secrets (the sign-in session) in the operating system's
// protected store instead of the web view's storage. Granted to the main
// window only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"

namespace shell {

// Where the values live. Implemented per platform; called on the UI thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual base::Result<std::optional<std::string>> get(const std::string& key) = 0;
    virtual base::Result<void> set(const std::string& key, const std::string& value) = 0;
    virtual base::Result<void> remove(const std::string& key) = 0;
};

// The platform's store for this application.
std::unique_ptr<SecretStore> make_platform_secret_store(const std::string& app_identifier);

// A JSON file of key/value pairs readable only by the user, written
// atomically; the fallback where no keyring answers.
std::unique_ptr<SecretStore> make_private_file_store(std::string path);

// All values as one JSON object kept by `load` and `save`, which own how the
// text is stored. `load` gives nullopt when nothing (usable) is stored yet.
std::unique_ptr<SecretStore> make_object_store(std::function<std::optional<std::string>()> load,
                                               std::function<base::Result<void>(const std::string&)> save);

// Keys are short names: letters, digits, ".", "-" and "_".
bool is_valid_secret_key(const std::string& key);

std::unique_ptr<Plugin> make_secure_store_plugin(std::unique_ptr<SecretStore> store);

}  // namespace shell
