// The consent store reader against the real registry: values written here
// with the Win32 API, read back by the production reader.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/consent_store.h"
#include "platform/utf16.h"
#include "registry_key.h"

namespace {

using desktop::RegistryRoot;

const std::wstring SCRATCH = L"Software\\VelkaroConsentStoreTest";

struct Stored {
    const char* name;
    DWORD type;
    std::wstring text;  // written with one terminating NUL unless `bytes` is set
    bool denied;
    std::vector<std::uint8_t> bytes = {};
};

std::vector<Stored> stored_values() {
    const wchar_t deny_utf16[] = L"Deny";
    std::vector<std::uint8_t> unterminated(reinterpret_cast<const std::uint8_t*>(deny_utf16),
                                           reinterpret_cast<const std::uint8_t*>(deny_utf16) + 8);
    return {
        {"Deny", REG_SZ, L"Deny", true},
        {"lower case", REG_SZ, L"deny", true},
        {"capitals", REG_SZ, L"DENY", true},
        {"mixed case", REG_SZ, L"dEnY", true},
        {"Allow", REG_SZ, L"Allow", false},
        {"trailing blank", REG_SZ, L"Deny ", false},
        {"leading blank", REG_SZ, L" Deny", false},
        {"longer word", REG_SZ, L"Denyx", false},
        {"empty text", REG_SZ, L"", false},
        {"expandable string", REG_EXPAND_SZ, L"Deny", true},
        {"multi-string", REG_MULTI_SZ, std::wstring(L"Deny\0", 5), true},
        {"several trailing NULs", REG_SZ, std::wstring(L"Deny\0\0", 6), true},
        {"no terminating NUL", REG_SZ, L"", true, unterminated},
        {"binary holding the text", REG_BINARY, L"", false, unterminated},
        {"number", REG_DWORD, L"", false, {0, 0, 0, 0}},
    };
}

bool write_row(const wintest::ScratchKey& scratch, const std::wstring& subkey, const Stored& row) {
    if (!row.bytes.empty()) {
        return scratch.write(subkey, L"Value", row.type, row.bytes.data(), static_cast<DWORD>(row.bytes.size()));
    }
    return scratch.write_text(subkey, L"Value", row.text, row.type);
}

// Writes every row under `root` and reads each back; false when the root
// refuses the writes (a read-only machine hive).
bool check_rows(HKEY root, RegistryRoot reader_root) {
    // The tests' own key: whatever an interrupted run left there goes first.
    RegDeleteTreeW(root, SCRATCH.c_str());
    wintest::ScratchKey scratch(root, SCRATCH);
    if (!scratch.write_text(L"probe", L"Value", L"Allow")) return false;
    auto& registry = desktop::system_registry();
    for (const auto& row : stored_values()) {
        const std::wstring subkey = platform::utf8_to_utf16(row.name);
        if (!write_row(scratch, subkey, row)) {
            ADD_FAILURE() << "cannot write " << row.name;
            continue;
        }
        const std::string path = platform::utf16_to_utf8(SCRATCH + L"\\" + subkey);
        EXPECT_EQ(desktop::registry_value_is_deny(registry, reader_root, path), row.denied) << row.name;
    }
    // A key without "Value", with "Value" under another name, and no key at all.
    EXPECT_TRUE(scratch.write_text(L"other value", L"State", L"Deny"));
    for (const wchar_t* subkey : {L"other value", L"missing"}) {
        const std::string path = platform::utf16_to_utf8(SCRATCH + L"\\" + subkey);
        EXPECT_FALSE(desktop::registry_value_is_deny(registry, reader_root, path)) << path;
    }
    return true;
}

TEST(ConsentStoreRegistry, ValueDeniesOnlyAsDenyInAnyLetterCase) {
    EXPECT_TRUE(check_rows(HKEY_CURRENT_USER, RegistryRoot::CurrentUser)) << "HKCU refused the test's writes";
}

TEST(ConsentStoreRegistry, MachineKeysReadTheSameWay) {
    if (!check_rows(HKEY_LOCAL_MACHINE, RegistryRoot::LocalMachine)) {
        GTEST_SKIP() << "HKLM is not writable here";
    }
}

// The real consent keys; only where this prefix has none of its own, so the
// test never overwrites or deletes a store it did not create.
TEST(ConsentStoreRegistry, AnyOfTheConsentKeysDeniesTheMicrophone) {
    const std::wstring owner = L"Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager";
    const std::wstring below = L"ConsentStore\\microphone";
    wintest::ScratchKey user(HKEY_CURRENT_USER, owner);
    wintest::ScratchKey machine(HKEY_LOCAL_MACHINE, owner);
    if (user.existed_before() || machine.existed_before()) GTEST_SKIP() << "this system has a consent store of its own";
    auto& registry = desktop::system_registry();

    EXPECT_FALSE(desktop::microphone_denied(registry)) << "no keys at all";

    ASSERT_TRUE(user.write_text(below, L"Value", L"Allow"));
    ASSERT_TRUE(user.write_text(below + L"\\NonPackaged", L"Value", L"Allow"));
    EXPECT_FALSE(desktop::microphone_denied(registry)) << "both user switches on";

    ASSERT_TRUE(user.write_text(below + L"\\NonPackaged", L"Value", L"DENY"));
    EXPECT_TRUE(desktop::microphone_denied(registry)) << "only the desktop-apps switch off";

    ASSERT_TRUE(user.write_text(below + L"\\NonPackaged", L"Value", L"Allow"));
    ASSERT_TRUE(user.write_text(below, L"Value", L"deny"));
    EXPECT_TRUE(desktop::microphone_denied(registry)) << "the user's switch off";

    ASSERT_TRUE(user.write_text(below, L"Value", L"Allow"));
    if (machine.write_text(below, L"Value", L"Deny")) {
        EXPECT_TRUE(desktop::microphone_denied(registry)) << "the device-wide switch off";
    }
}

}  // namespace
