// Test helpers for the registry: reading a value back, and a key tree that
// the test creates and deletes again, whatever the test's outcome.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace wintest {

struct RegText {
    DWORD type = REG_NONE;
    std::wstring text;  // trailing NULs removed
};

// The value as stored, or nullopt when the key or the value is missing.
inline std::optional<RegText> read_reg_text(HKEY root, const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    RegText value;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        status = RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE*>(buffer.data()), &size);
        buffer.resize(size / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
        value.text = std::move(buffer);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return value;
}

inline bool reg_key_exists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A key tree the test owns: deleted with everything below it when destroyed.
// A tree that existed before is never written to or deleted, so a test never
// touches data it did not add.
class ScratchKey {
public:
    ScratchKey(HKEY root, std::wstring path)
        : root_(root), path_(std::move(path)), existed_(reg_key_exists(root_, path_)) {}
    ~ScratchKey() {
        if (existed_) return;
        RegDeleteTreeW(root_, path_.c_str());
        RegDeleteKeyW(root_, path_.c_str());
    }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    bool existed_before() const { return existed_; }

    // Writes `data` (raw bytes) as value `name` of `subkey` (relative to the
    // scratch key; empty for the key itself). False when the system refuses.
    bool write(const std::wstring& subkey, const wchar_t* name, DWORD type, const void* data, DWORD size) const {
        if (existed_) return false;
        const std::wstring full = subkey.empty() ? path_ : path_ + L"\\" + subkey;
        HKEY key = nullptr;
        if (RegCreateKeyExW(root_, full.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        const bool ok = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
        RegCloseKey(key);
        return ok;
    }

    bool write_text(const std::wstring& subkey, const wchar_t* name, const std::wstring& text,
                    DWORD type = REG_SZ) const {
        return write(subkey, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

private:
    HKEY root_;
    std::wstring path_;
    bool existed_;
};

}  // namespace wintest
