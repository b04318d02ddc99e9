// The DPAPI-sealed store through the plug-in, on files of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../unit/plugin_call.h"
#include "platform/utf16.h"
#include "shell/plugins/secure_store.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using Answer = std::pair<bool, Json>;

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DpapiStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder carries the process id and the test's name, so separate tests and runs do not
        // share files; leftovers from an earlier run are removed first.
        dir_ = fs::temp_directory_path() /
               ("velkaro-dpapi-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The store file sits under folders that do not exist yet, so a successful write means the
        // store created them.
        file_ = dir_ / "nested" / "secure-store.bin";
        reopen();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces the plug-in and its file store, so later reads come from what reached the disk
    // rather than from memory.
    void reopen() { plugin_ = shell::make_secure_store_plugin(shell::make_private_file_store(utf8(file_))); }
    // The store takes UTF-8 paths; converting from the wide form keeps characters outside ASCII.
    static std::string utf8(const fs::path& path) { return platform::utf16_to_utf8(path.wstring()); }

    // Returns the plug-in's success flag with its JSON result; a key that is absent reads as null.
    Answer call(const char* command, Json args) { return testing_plugin::call(*plugin_, command, std::move(args)); }

    fs::path dir_;
    fs::path file_;
    std::unique_ptr<shell::Plugin> plugin_;
};

TEST_F(DpapiStoreTest, ValuesRoundTripAndSurviveANewStore) {
    // Contains a two-byte UTF-8 character, so the round trip also checks that non-ASCII bytes come
    // back unchanged.
    const std::string session = "{\"access_token\":\"t\xC3\xA9-secret-marker\"}";
    EXPECT_EQ(call("get", {{"key", "sb-session"}}), (Answer{true, nullptr}));
    EXPECT_EQ(call("set", {{"key", "sb-session"}, {"value", session}}), (Answer{true, nullptr}));
    // An empty value is read back as "", so it stays distinct from an absent key, which reads as
    // null.
    EXPECT_EQ(call("set", {{"key", "other"}, {"value", ""}}), (Answer{true, nullptr}));

    reopen();
    EXPECT_EQ(call("get", {{"key", "sb-session"}}), (Answer{true, session}));
    EXPECT_EQ(call("get", {{"key", "other"}}), (Answer{true, ""}));
    EXPECT_EQ(call("remove", {{"key", "sb-session"}}), (Answer{true, nullptr}));
    // Removing a key that was never set still succeeds.
    EXPECT_EQ(call("remove", {{"key", "never-set"}}), (Answer{true, nullptr}));

    reopen();
    EXPECT_EQ(call("get", {{"key", "sb-session"}}), (Answer{true, nullptr}));
    EXPECT_EQ(call("get", {{"key", "other"}}), (Answer{true, ""}));
    // Whatever the writes staged beside the store, no ".tmp" companion of it is left once they
    // finish.
    EXPECT_FALSE(fs::exists(fs::path(file_) += L".tmp"));
}

TEST_F(DpapiStoreTest, FileHoldsNoValueInTheClear) {
    // Plain ASCII key and value, so a byte search of the file would find them if they were stored
    // unsealed.
    ASSERT_EQ(call("set", {{"key", "sb-session"}, {"value", "secret-marker"}}).first, true);
    const std::string sealed = read_all(file_);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("secret-marker"), std::string::npos);
    EXPECT_EQ(sealed.find("sb-session"), std::string::npos);
}

TEST_F(DpapiStoreTest, DamagedFileReadsAsEmptyAndIsReplacedOnTheNextWrite) {
    ASSERT_EQ(call("set", {{"key", "k"}, {"value", "v"}}).first, true);
    const std::string sealed = read_all(file_);
    struct Damage {
        const char* name;
        std::string content;
    };
    // Its second half scrambled: the sealed value and its signature.
    std::string scrambled = sealed;
    // XOR with a nonzero byte changes every byte from the middle on while keeping the file's
    // length.
    for (std::size_t i = scrambled.size() / 2; i < scrambled.size(); ++i) {
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
    }
    const Damage damages[] = {
        {"empty file", ""},
        {"plain JSON", "{\"k\":\"v\"}"},
        {"cut short", sealed.substr(0, sealed.size() / 2)},
        {"scrambled", scrambled},
    };
    for (const auto& damage : damages) {
        // Overwrites the file and then reopens, so the store reads the damaged bytes instead of
        // its own memory.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << damage.content;
        reopen();
        // Damage must read as no value rather than a failed call, and the next set must leave a
        // file that a fresh store reads back.
        EXPECT_EQ(call("get", {{"key", "k"}}), (Answer{true, nullptr})) << damage.name;
        EXPECT_EQ(call("set", {{"key", "k2"}, {"value", "v2"}}), (Answer{true, nullptr})) << damage.name;
        reopen();
        EXPECT_EQ(call("get", {{"key", "k2"}}), (Answer{true, "v2"})) << damage.name;
    }
}

// Paths are UTF-8 text like every other path of the program.
TEST_F(DpapiStoreTest, FolderNamesOutsideAsciiAreKept) {
    // file_ changes before reopen, so the store writes under a folder with an accented Latin
    // letter and a CJK character; TearDown still removes it with dir_.
    file_ = dir_ / L"caf\u00e9 \u5bc6" / "secure-store.bin";
    reopen();
    ASSERT_EQ(call("set", {{"key", "k"}, {"value", "v"}}), (Answer{true, nullptr}));
    EXPECT_TRUE(fs::exists(file_));
    reopen();
    EXPECT_EQ(call("get", {{"key", "k"}}), (Answer{true, "v"}));
}

// The platform store lives under %APPDATA%\<identifier>.
TEST_F(DpapiStoreTest, PlatformStoreLivesUnderAppData) {
    // The pointer from _wgetenv may be invalidated by the next environment change, so its text is
    // copied before APPDATA is overwritten.
    const wchar_t* saved = _wgetenv(L"APPDATA");
    const std::wstring previous = saved ? saved : L"";
    // Points APPDATA at this test's folder, so the platform store lands inside dir_ and TearDown
    // removes it.
    ASSERT_EQ(_wputenv_s(L"APPDATA", dir_.c_str()), 0);
    {
        auto store = shell::make_platform_secret_store("com.velkaro.test");
        ASSERT_TRUE(store->set("k", "v"));
        EXPECT_TRUE(fs::exists(dir_ / "com.velkaro.test" / "secure-store.bin"));
        // A separately made store must read the value, so the value came from the file.
        auto again = shell::make_platform_secret_store("com.velkaro.test");
        auto value = again->get("k");
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value.value(), std::optional<std::string>("v"));
    }
    _wputenv_s(L"APPDATA", previous.c_str());
}

}  // namespace
