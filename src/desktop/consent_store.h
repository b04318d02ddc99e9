// The microphone consent store: text values named "Value" under a few
// registry keys, which the system sets to Allow or Deny. Reading goes
// through RegistryReader so the decisions are the same on every platform;
// only Windows has a store (elsewhere the reader finds no key at all).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

enum class RegistryRoot { LocalMachine, CurrentUser };

enum class RegistryValueType { String, ExpandString, MultiString, Other };

struct RegistryValue {
    RegistryValueType type = RegistryValueType::Other;
    std::vector<std::uint8_t> data;  // as stored: UTF-16LE for the text types
};

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // Opens the key for reading, reads the named value and closes the key.
    // nullopt when the key cannot be opened or the value cannot be read.
    virtual std::optional<RegistryValue> read_value(RegistryRoot root, std::string_view key_path,
                                                    std::string_view value_name) = 0;
};

// The consent store of this system.
RegistryReader& system_registry();

inline constexpr std::string_view MICROPHONE_CONSENT_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

struct ConsentKey {
    RegistryRoot root;
    std::string_view path;
};
// Device-wide switch, the user's switch, the user's switch for desktop apps.
inline constexpr std::array<ConsentKey, 3> MICROPHONE_CONSENT_KEYS = {{
    {RegistryRoot::LocalMachine, MICROPHONE_CONSENT_KEY},
    {RegistryRoot::CurrentUser, MICROPHONE_CONSENT_KEY},
    {RegistryRoot::CurrentUser,
     "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged"},
}};

// A text value decoded from UTF-16 with trailing NULs removed; nullopt for
// other value types or undecodable data.
std::optional<std::string> registry_text(const RegistryValue& value);

// True exactly when the key's "Value" is "deny" in any letter case.
bool registry_value_is_deny(RegistryReader& registry, RegistryRoot root, std::string_view key_path);

// True when any consent key, tested in order, denies the microphone.
bool microphone_denied(RegistryReader& registry);

}  // namespace desktop
