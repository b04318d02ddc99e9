// Windows: values encrypted with DPAPI for the current user, kept in a file
// under the user's roaming application-data folder.
#include <windows.h>
#include <dpapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "shell/plugins/secure_store.h"

namespace shell {

namespace {

std::string last_error_text(const char* what) { return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")"; }

Result<std::string> protect(const std::string& plain, bool encrypt) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    const BOOL ok = encrypt ? CryptProtectData(&in, L"Velkaro", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return fail(last_error_text(encrypt ? "CryptProtectData" : "CryptUnprotectData"));
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return result;
}

// The whole key/value object is one DPAPI blob.
class DpapiFileStore final : public SecretStore {
public:
    explicit DpapiFileStore(std::filesystem::path path) : path_(std::move(path)) {}

    Result<std::optional<std::string>> get(const std::string& key) override {
        auto values = load();
        if (!values) return fail(values.error());
        auto it = values.value().find(key);
        if (it == values.value().end() || !it->is_string()) return std::optional<std::string>();
        return std::optional<std::string>(it->get<std::string>());
    }

    Result<void> set(const std::string& key, const std::string& value) override {
        auto values = load();
        if (!values) return fail(values.error());
        values.value()[key] = value;
        return save(values.value());
    }

    Result<void> remove(const std::string& key) override {
        auto values = load();
        if (!values) return fail(values.error());
        if (values.value().erase(key) == 0) return {};
        return save(values.value());
    }

private:
    Result<Json> load() const {
        std::ifstream in(path_, std::ios::binary);
        if (!in) return Json::object();
        std::ostringstream blob;
        blob << in.rdbuf();
        auto plain = protect(blob.str(), false);
        if (!plain) return Json::object();  // another user's or a damaged file: start empty
        Json values = Json::parse(plain.value(), nullptr, false);
        if (values.is_discarded() || !values.is_object()) return Json::object();
        return values;
    }

    Result<void> save(const Json& values) const {
        auto blob = protect(values.dump(-1, ' ', false, Json::error_handler_t::replace), true);
        if (!blob) return fail(blob.error());
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) return fail("cannot create the secure store folder: " + ec.message());
        auto temp = path_;
        temp += L".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(blob.value().data(), static_cast<std::streamsize>(blob.value().size()));
            if (!out) return fail("cannot write the secure store");
        }
        if (!MoveFileExW(temp.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return fail(last_error_text("MoveFileExW"));
        }
        return {};
    }

    std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store(const std::string& app_identifier) {
    std::filesystem::path base;
    if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata && *appdata) {
        base = appdata;
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return std::make_unique<DpapiFileStore>(base / std::filesystem::path(app_identifier) / L"secure-store.bin");
}

// The private-file store is the Linux fallback; on Windows every value goes
// through DPAPI, so the plain form is the same DPAPI file.
std::unique_ptr<SecretStore> make_private_file_store(std::string path) {
    return std::make_unique<DpapiFileStore>(std::filesystem::path(path));
}

}  // namespace shell
