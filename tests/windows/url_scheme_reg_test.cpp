// The URL-scheme registration for real: the system's reg.exe writes the keys,
// the test reads them back with the registry API.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/url_scheme.h"
#include "platform/child_process.h"
#include "platform/utf16.h"
#include "registry_key.h"
#include "system_path_rows.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::wstring SCHEME_KEY = L"Software\\Classes\\velkaro";

// The registration is the app's own and is rewritten at every start, so the
// test clears it before and after instead of keeping what was there.
struct ClearedScheme {
    ClearedScheme() { clear(); }
    ~ClearedScheme() { clear(); }
    static void clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, SCHEME_KEY.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, SCHEME_KEY.c_str());
    }
};

TEST(UrlSchemeRegistration, RegExeWritesTheSchemeKeysForTheCurrentUser) {
    ClearedScheme cleared;
    ASSERT_FALSE(wintest::reg_key_exists(HKEY_CURRENT_USER, SCHEME_KEY));
    const std::string executable = platform::current_executable_path();
    ASSERT_FALSE(executable.empty());

    CaptureStderr();
    desktop::register_url_scheme();
    EXPECT_EQ(GetCapturedStderr(), "[deep-link] Registered velkaro:// -> " + executable + "\n");

    struct Expected {
        std::wstring key;
        const wchar_t* name;  // nullptr for the key's default value
        std::wstring text;
    };
    const Expected rows[] = {
        {SCHEME_KEY, nullptr, L"URL:Velkaro"},
        {SCHEME_KEY, L"URL Protocol", L""},
        {SCHEME_KEY + L"\\shell\\open\\command", nullptr,
         L"\"" + platform::utf8_to_utf16(executable) + L"\" \"%1\""},
    };
    for (const auto& row : rows) {
        const std::string where = platform::utf16_to_utf8(row.key) + " / " +
                                  (row.name ? platform::utf16_to_utf8(row.name) : std::string("(default)"));
        auto value = wintest::read_reg_text(HKEY_CURRENT_USER, row.key, row.name);
        ASSERT_TRUE(value) << where;
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << where;
        EXPECT_EQ(platform::utf16_to_utf8(value->text), platform::utf16_to_utf8(row.text)) << where;
    }

    // A second start writes the same keys again, nothing more. (One test, not
    // two: tests run in parallel processes and the key is shared.)
    CaptureStderr();
    desktop::register_url_scheme();
    EXPECT_EQ(GetCapturedStderr(), "[deep-link] Registered velkaro:// -> " + executable + "\n");

    // Nothing but the two values and the command key.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, SCHEME_KEY.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD subkeys = 0;
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(values, 2u);

    // Install folders with blanks and letters outside ASCII reach the
    // registry unchanged through the launcher's quoting.
    for (const char* other : {"C:\\Program Files\\Velkaro App\\velkaro.exe",
                              "C:\\Users\\Zo\xC3\xAB \xE5\xAF\x86\\velkaro.exe"}) {
        for (const auto& run : desktop::url_scheme_reg_commands(other)) {
            auto code = platform::run_and_wait(run);
            ASSERT_TRUE(code) << other << ": " << code.error();
            EXPECT_EQ(code.value(), 0) << other;
        }
        auto command = wintest::read_reg_text(HKEY_CURRENT_USER, SCHEME_KEY + L"\\shell\\open\\command", nullptr);
        ASSERT_TRUE(command) << other;
        EXPECT_EQ(platform::utf16_to_utf8(command->text), "\"" + std::string(other) + "\" \"%1\"") << other;
    }

    // The system's reg.exe writes the keys whatever PATH holds; an impostor
    // earlier on PATH never runs.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velkaro-reg-test-" + std::to_string(GetCurrentProcessId()));
    for (const auto& row : wintest::path_rows(folder, L"reg.exe")) {
        SCOPED_TRACE(row.what);
        ClearedScheme::clear();
        CaptureStderr();
        {
            wintest::ScopedPath path(row.path);
            desktop::register_url_scheme();
        }
        EXPECT_EQ(GetCapturedStderr(), "[deep-link] Registered velkaro:// -> " + executable + "\n");
        auto command = wintest::read_reg_text(HKEY_CURRENT_USER, SCHEME_KEY + L"\\shell\\open\\command", nullptr);
        if (!command) {
            ADD_FAILURE() << "no command key";
            continue;
        }
        EXPECT_EQ(platform::utf16_to_utf8(command->text), "\"" + executable + "\" \"%1\"");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
