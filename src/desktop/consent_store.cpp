#include "desktop/consent_store.h"

namespace desktop {

namespace {

void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> registry_text(const RegistryValue& value) {
    if (value.type == RegistryValueType::Other) return std::nullopt;
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        units.push_back(static_cast<std::uint16_t>(value.data[i] | (value.data[i + 1] << 8)));
    }
    while (!units.empty() && units.back() == 0) units.pop_back();
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t code = units[i];
        if (code >= 0xd800 && code <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
            units[i + 1] <= 0xdfff) {
            code = 0x10000 + ((code - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (code >= 0xd800 && code <= 0xdfff) {
            return std::nullopt;  // a lone surrogate is not text
        }
        append_utf8(text, code);
    }
    return text;
}

bool registry_value_is_deny(RegistryReader& registry, RegistryRoot root, std::string_view key_path) {
    auto value = registry.read_value(root, key_path, "Value");
    if (!value) return false;
    auto text = registry_text(*value);
    return text && equals_ignoring_ascii_case(*text, "deny");
}

bool microphone_denied(RegistryReader& registry) {
    for (const auto& key : MICROPHONE_CONSENT_KEYS) {
        if (registry_value_is_deny(registry, key.root, key.path)) return true;
    }
    return false;
}

}  // namespace desktop
