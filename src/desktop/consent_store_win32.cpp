// The capability consent store in the registry.
#include <windows.h>

#include <memory>
#include <type_traits>

#include "desktop/consent_store.h"
#include "platform/utf16.h"

namespace desktop {

namespace {

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

RegistryValueType value_type(DWORD type) {
    switch (type) {
        case REG_SZ:
            return RegistryValueType::String;
        case REG_EXPAND_SZ:
            return RegistryValueType::ExpandString;
        case REG_MULTI_SZ:
            return RegistryValueType::MultiString;
        default:
            return RegistryValueType::Other;
    }
}

class WindowsRegistry final : public RegistryReader {
public:
    std::optional<RegistryValue> read_value(RegistryRoot root, std::string_view key_path,
                                            std::string_view value_name) override {
        HKEY opened = nullptr;
        const std::wstring path = platform::utf8_to_utf16(key_path);
        if (RegOpenKeyExW(root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, path.c_str(), 0,
                          KEY_READ, &opened) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        UniqueKey key(opened);
        const std::wstring name = platform::utf8_to_utf16(value_name);
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        RegistryValue value;
        value.type = value_type(type);
        value.data.resize(size);
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, value.data.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        value.data.resize(size);
        return value;
    }
};

}  // namespace

RegistryReader& system_registry() {
    static WindowsRegistry registry;
    return registry;
}

}  // namespace desktop
