/*
 * Tests the secure-store plug-in over a private file store. Each test gets a fresh directory named
 * from the process id and the test's name, and a plug-in over a file two levels below it, so the
 * first write must create the missing folders. Commands go through testing_plugin::call, which
 * returns the ok flag and the answer. The tests cover values that outlive the store, file and
 * folder permissions, recovery from a damaged file and rejected arguments.
 */
#include "shell/plugins/secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "plugin_call.h"

namespace {

namespace fs = std::filesystem;
using base::Json;

class SecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name in the path keep parallel runs and separate tests from
        // sharing one file.
        dir_ = fs::temp_directory_path() / ("velkaro-secure-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers from an earlier run with the same name, so each test starts with no
        // file.
        fs::remove_all(dir_);
        file_ = (dir_ / "nested" / "secure-store.json").string();
        plugin_ = shell::make_secure_store_plugin(shell::make_private_file_store(file_));
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::pair<bool, Json> call(const char* command, Json args) {
        return testing_plugin::call(*plugin_, command, std::move(args));
    }

    fs::path dir_;
    std::string file_;
    std::unique_ptr<shell::Plugin> plugin_;
};

TEST_F(SecureStoreTest, ValuesRoundTripAndSurviveANewStore) {
    EXPECT_EQ(call("get", {{"key", "sb-session"}}), (std::pair<bool, Json>{true, nullptr}));
    EXPECT_EQ(call("set", {{"key", "sb-session"}, {"value", "{\"access_token\":\"t\xC3\xA9\"}"}}).first, true);
    EXPECT_EQ(call("set", {{"key", "other"}, {"value", ""}}).first, true);

    // A new plug-in over the same file shows the values were read back from disk rather than kept
    // in memory.
    plugin_ = shell::make_secure_store_plugin(shell::make_private_file_store(file_));
    EXPECT_EQ(call("get", {{"key", "sb-session"}}).second, "{\"access_token\":\"t\xC3\xA9\"}");
    EXPECT_EQ(call("get", {{"key", "other"}}).second, "");
    EXPECT_EQ(call("remove", {{"key", "sb-session"}}).first, true);
    // Removing a key that was never set still succeeds.
    EXPECT_EQ(call("remove", {{"key", "never-set"}}).first, true);
    EXPECT_EQ(call("get", {{"key", "sb-session"}}).second, nullptr);
}

TEST_F(SecureStoreTest, FileIsReadableOnlyByTheUser) {
    ASSERT_TRUE(call("set", {{"key", "k"}, {"value", "secret"}}).first);
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The 0777 mask keeps only the permission bits; 0600 is read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(file_).parent_path().c_str(), &info), 0);
    // The folder must grant nothing to group or others; its owner bits are not checked.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(SecureStoreTest, DamagedFileStartsEmptyInsteadOfFailingForever) {
    fs::create_directories(fs::path(file_).parent_path());
    // Writes truncated JSON before the store first reads the file.
    std::ofstream(file_) << "{not json";
    EXPECT_EQ(call("get", {{"key", "k"}}), (std::pair<bool, Json>{true, nullptr}));
    EXPECT_TRUE(call("set", {{"key", "k"}, {"value", "v"}}).first);
    EXPECT_EQ(call("get", {{"key", "k"}}).second, "v");
}

TEST_F(SecureStoreTest, RejectsBadKeysAndValues) {
    // The rejected keys are missing, empty, containing a path separator, not a string, 201
    // characters long, or containing a blank.
    const Json bad_args[] = {
        Json::object(), {{"key", ""}}, {{"key", "../escape"}}, {{"key", "a/b"}}, {{"key", 5}},
        {{"key", std::string(201, 'a')}}, {{"key", "white space"}},
    };
    for (const auto& args : bad_args) EXPECT_FALSE(call("get", args).first) << args.dump();
    EXPECT_FALSE(call("set", {{"key", "k"}}).first);
    EXPECT_FALSE(call("set", {{"key", "k"}, {"value", 3}}).first);
    shell::Invocation other;
    // An unknown command is refused by handle itself, before any answer.
    EXPECT_FALSE(plugin_->handle("list", other));
}

}  // namespace
