/*
 * Tests two file helpers: write_temp_file, which writes an analysis report into the folder named
 * by TMPDIR, and read_config_file with config_file_path, which read one fixed file under the
 * user's config folder. ReportFixture points TMPDIR at a fresh temporary directory, so each test
 * sees exactly what write_temp_file created. ConfigFixture provides a fresh folder, and its put()
 * writes system_prompt.txt into the velkaro subfolder. The tests check which names are accepted or
 * refused, the size limit, unchanged bytes, owner-only permissions, refusal to overwrite, UTF-8
 * checking and the order in which XDG_CONFIG_HOME and HOME choose the folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "desktop/config_file.h"
#include "desktop/report_file.h"
#include "test_env.h"

namespace {

// Reads in binary mode so that CR LF and NUL bytes compare byte for byte. A missing file yields an
// empty string rather than an error.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ReportFixture : ::testing::Test {
    testenv::TempDir temp;
    // Members are initialised in declaration order, so temp exists before TMPDIR is set to its
    // path.
    testenv::ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
};

// The refused names cover: empty digits, a non-digit, wrong letter case, any path part or
// separator, a doubled dash, a space, trailing text and an empty name. The last case is one byte
// over REPORT_MAX_BYTES. Every one must give the same error.
TEST_F(ReportFixture, NamesOutsideThePatternAndOversizedContentAreRefusedUntouched) {
    const std::string ok = "<html></html>";
    const struct {
        std::string name;
        std::size_t size;
    } cases[] = {
        {"interview-analysis-.html", 1},
        {"interview-analysis-12a4.html", 1},
        {"Interview-analysis-1.html", 1},
        {"interview-analysis-1.HTML", 1},
        {"../interview-analysis-1.html", 1},
        {"sub/interview-analysis-1.html", 1},
        {"/tmp/interview-analysis-1.html", 1},
        {"interview-analysis-1.html/", 1},
        {"interview-analysis--1.html", 1},
        {"interview-analysis-1 .html", 1},
        {"interview-analysis-1.html.exe", 1},
        {"", 1},
        {"interview-analysis-1.html", desktop::REPORT_MAX_BYTES + 1},
    };
    for (const auto& c : cases) {
        auto result = desktop::write_temp_file(c.name, std::string(c.size, 'x'));
        ASSERT_FALSE(result) << '"' << c.name << "\" " << c.size;
        EXPECT_EQ(result.error(), "Invalid analysis report name or size") << '"' << c.name << '"';
    }
    // The folder must still be empty, which shows that each refusal happens before any file is
    // created.
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST_F(ReportFixture, WritesTheContentUnchangedAtTheLimit) {
    std::string content(desktop::REPORT_MAX_BYTES, 'a');
    // Overwrites the first seven bytes with CR LF, two high bytes, LF, a NUL and 'z'. The explicit
    // length 7 is needed because the literal contains a NUL. The content stays at exactly
    // REPORT_MAX_BYTES while checking that line endings, non-ASCII bytes and NUL are written
    // unchanged.
    content.replace(0, 7, "\r\n\xc3\xa9\n\0z", 7);
    auto path = desktop::write_temp_file("interview-analysis-1.html", content);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(std::filesystem::path(path.value()), temp.path() / "interview-analysis-1.html");
    EXPECT_EQ(read(path.value()), content);

    // A thirteen-digit number and empty content are also accepted, and the file is created empty.
    auto long_name = desktop::write_temp_file("interview-analysis-1718000000000.html", "");
    ASSERT_TRUE(long_name) << long_name.error();
    EXPECT_EQ(read(long_name.value()), "");
}

TEST_F(ReportFixture, TheReportIsReadableByItsOwnerOnlyWhateverTheUmask) {
    // With umask 0 nothing masks the file's mode, so a 0600 result shows the mode is set by
    // write_temp_file itself. The old umask is restored immediately after the call.
    const mode_t previous = ::umask(0);
    auto path = desktop::write_temp_file("interview-analysis-7.html", "private");
    ::umask(previous);
    ASSERT_TRUE(path) << path.error();
    struct stat info {};
    ASSERT_EQ(::stat(path.value().c_str(), &info), 0);
    // Masking with 0777 compares only the permission bits, not the file-type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReportFixture, NeverOverwritesAnExistingFile) {
    ASSERT_TRUE(desktop::write_temp_file("interview-analysis-42.html", "first"));
    auto second = desktop::write_temp_file("interview-analysis-42.html", "second");
    ASSERT_FALSE(second);
    // The error carries the OS message and errno 17, which is EEXIST on Linux.
    EXPECT_EQ(second.error(), "Failed to create analysis report: File exists (os error 17)");
    // The refused second write must leave the first content in place.
    EXPECT_EQ(read(temp.path() / "interview-analysis-42.html"), "first");
}

struct ConfigFixture : ::testing::Test {
    testenv::TempDir appdata;
    // Creates the velkaro folder if needed and replaces system_prompt.txt with exactly the given
    // bytes. Binary mode avoids any newline translation.
    void put(const std::string& content) {
        std::filesystem::create_directories(appdata.path() / "velkaro");
        std::ofstream(appdata.path() / "velkaro" / "system_prompt.txt", std::ios::binary) << content;
    }
};

// The content must come back untouched: the byte-order mark, surrounding spaces and CR LF are not
// trimmed, and an empty file is a success with an empty string.
TEST_F(ConfigFixture, ReadsTheOneFileBelowTheUsersConfigFolder) {
    testenv::ScopedEnv env("XDG_CONFIG_HOME", appdata.path().string());
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"plain", "You are helpful.\n"},
        {"byte-order mark and blanks stay", "\xef\xbb\xbf  Prompt  \r\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        put(c.content);
        auto text = desktop::read_config_file("system_prompt.txt");
        ASSERT_TRUE(text) << c.name << ": " << text.error();
        EXPECT_EQ(text.value(), c.content) << c.name;
    }
}

TEST_F(ConfigFixture, RefusesOtherNamesMissingFilesAndInvalidUtf8) {
    testenv::ScopedEnv env("XDG_CONFIG_HOME", appdata.path().string());
    // Only the exact name system_prompt.txt is allowed. Other letter case, any path, a trailing
    // space, an empty name or a different file are refused before anything is read.
    for (const char* name : {"System_prompt.txt", "system_prompt.TXT", "../velkaro/system_prompt.txt",
                             "velkaro/system_prompt.txt", "system_prompt.txt ", "", "config.json"}) {
        auto text = desktop::read_config_file(name);
        ASSERT_FALSE(text) << '"' << name << '"';
        EXPECT_EQ(text.error(), "Unsupported configuration file") << '"' << name << '"';
    }
    // No file has been written yet in this folder, so the read fails with OS error 2.
    auto missing = desktop::read_config_file("system_prompt.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to read system_prompt.txt: No such file or directory (os error 2)");

    // Each byte string breaks a different UTF-8 rule, and every one must be refused with the same
    // message rather than passed through.
    for (const std::string& bad : {std::string("ab\xff"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80"),
                                  std::string("\xe2\x82"), std::string("\xf4\x90\x80\x80")}) {
        put(bad);
        auto text = desktop::read_config_file("system_prompt.txt");
        ASSERT_FALSE(text) << testing::PrintToString(bad);
        EXPECT_EQ(text.error(), "Failed to read system_prompt.txt: stream did not contain valid UTF-8");
    }
}

TEST_F(ConfigFixture, ConfigFolderComesFromXdgConfigHomeThenHome) {
    // Not the working folder: the app may be started from anywhere.
    const std::filesystem::path home = appdata.path() / "home";
    const struct {
        std::optional<std::string> xdg, home;
        std::filesystem::path expected;
    } cases[] = {
        {appdata.path().string(), home.string(), appdata.path() / "velkaro" / "system_prompt.txt"},
        {std::nullopt, home.string(), home / ".config" / "velkaro" / "system_prompt.txt"},
        {"", home.string(), home / ".config" / "velkaro" / "system_prompt.txt"},
        {"relative/config", home.string(), home / ".config" / "velkaro" / "system_prompt.txt"},
        {"\xff\xfe", home.string(), home / ".config" / "velkaro" / "system_prompt.txt"},
        {std::nullopt, std::nullopt, std::filesystem::path("velkaro") / "system_prompt.txt"},
    };
    // Expected lookup order: an absolute XDG_CONFIG_HOME is used directly. An unset, empty or
    // relative value, or the non-text bytes case, falls back to HOME/.config. With neither
    // variable set, the result is the relative path velkaro/system_prompt.txt.
    for (const auto& c : cases) {
        testenv::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        testenv::ScopedEnv home_env("HOME", c.home);
        EXPECT_EQ(desktop::config_file_path(), c.expected) << c.xdg.value_or("(unset)");
    }
    // Checks that read_config_file uses the same lookup end to end: with XDG_CONFIG_HOME unset, it
    // reads from HOME/.config.
    std::filesystem::create_directories(home / ".config" / "velkaro");
    std::ofstream(home / ".config" / "velkaro" / "system_prompt.txt") << "from the config folder";
    testenv::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    testenv::ScopedEnv home_env("HOME", home.string());
    auto text = desktop::read_config_file("system_prompt.txt");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text.value(), "from the config folder");
}

}  // namespace
