/*
 * Tests the Windows command-line quoting and the child-process launcher. A table checks
 * windows_command_line against the runtime's argument rules. A fixture runs a probe program found
 * beside the test executable; the probe writes back the arguments it received, each ended by a NUL
 * byte, and exits with a chosen code, so a test can compare what it passed with what arrived.
 * Error tests cover unknown programs, an empty argument list and bare names that exist only in the
 * working folder.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"
#include "platform/windows_error.h"

namespace {

namespace fs = std::filesystem;

struct Quoting {
    std::vector<std::string> argv;
    std::wstring line;
};

// Brackets make empty arguments and leading or trailing blanks visible in failure messages.
std::string show(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += "[" + arg + "]";
    return text;
}

// Quotes are added only for blanks, tabs, quotes or empty arguments; a quote inside is escaped
// with a backslash, and backslashes right before it are doubled first.
TEST(WindowsCommandLine, QuotesByTheRuntimeRules) {
    const Quoting rows[] = {
        {{"reg.exe", "add"}, L"reg.exe add"},
        {{"a b"}, L"\"a b\""},
        {{""}, L"\"\""},
        {{"tab\there"}, L"\"tab\there\""},
        // Backslashes are literal unless a quote follows them.
        {{"C:\\dir\\file"}, L"C:\\dir\\file"},
        {{"say \"hi\""}, L"\"say \\\"hi\\\"\""},
        {{"a\\\"b"}, L"\"a\\\\\\\"b\""},
        // Before the closing quote they are doubled.
        {{"C:\\Program Files\\"}, L"\"C:\\Program Files\\\\\""},
        {{"x", "y z", ""}, L"x \"y z\" \"\""},
        {{"caf\xc3\xa9"}, L"caf\u00e9"},
    };
    for (const auto& row : rows) EXPECT_EQ(platform::windows_command_line(row.argv), row.line) << show(row.argv);
}

class ChildProcess : public testing::Test {
protected:
    // The probe must sit beside the test executable; the output name carries the process id so
    // runs in parallel processes use different files.
    void SetUp() override {
        const fs::path self = platform::utf8_to_utf16(platform::current_executable_path());
        probe_ = (self.parent_path() / L"velkaro_child_probe.exe").wstring();
        ASSERT_TRUE(fs::exists(probe_)) << platform::utf16_to_utf8(probe_);
        output_ = fs::temp_directory_path() / (L"velkaro-probe-" + std::to_wstring(GetCurrentProcessId()) + L".bin");
    }
    // The error_code overload keeps a missing file from throwing.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(output_, ignored);
    }

    // Runs the probe with these arguments; returns its exit code and what it received.
    std::pair<int, std::vector<std::string>> run_probe(int exit_code, const std::vector<std::string>& args) {
        // The probe reads argv[1] as its output file and argv[2] as its exit code; the test's own
        // arguments follow.
        std::vector<std::string> argv{platform::utf16_to_utf8(probe_), platform::utf16_to_utf8(output_.wstring()),
                                      std::to_string(exit_code)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto code = platform::run_and_wait(argv);
        EXPECT_TRUE(code) << code.error();
        std::ifstream in(output_, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> received;
        std::size_t start = 0;
        // The probe ends each argument with a NUL, so splitting at each NUL leaves no tail; a
        // missing or empty file gives an empty list.
        for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1) {
            received.push_back(data.substr(start, end - start));
        }
        // -1 stands for a launch that failed, which the expectation above already reported.
        return {code ? code.value() : -1, received};
    }

    std::wstring probe_;
    fs::path output_;
};

// Each row must come back unchanged, including quotes, trailing backslashes, shell characters,
// multi-byte UTF-8, tabs and newlines.
TEST_F(ChildProcess, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::vector<std::string>> rows = {
        {"plain", "two words", ""},
        {"\"", "\"\"", "a\"b c", "x\\\"y"},
        {"C:\\Program Files\\", "\\\\server\\share\\", "a\\\\b", "trailing\\"},
        // No shell: its metacharacters and variables stay as they are.
        {"&whoami", "a|b", "<in", ">out", "^", "%PATH%", "!x!"},
        {"velkaro://auth/callback?code=1&state=2"},
        {"na\xc3\xafve \xe2\x9c\x93 \xf0\x9d\x84\x9e", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"tab\tand\nnewline"},
    };
    for (const auto& args : rows) {
        auto [code, received] = run_probe(0, args);
        EXPECT_EQ(code, 0) << show(args);
        EXPECT_EQ(received, args) << show(args);
    }
}

TEST_F(ChildProcess, ReportsTheExitCode) {
    for (const int code : {0, 1, 3, 101, 255}) {
        EXPECT_EQ(run_probe(code, {}).first, code) << code;
    }
}

// The error is only the system's text for a missing file, and an empty argument list is refused as
// well.
TEST(ChildProcessErrors, UnknownProgramIsAnErrorNotACrash) {
    auto code = platform::run_and_wait({"velkaro-no-such-program"});
    ASSERT_FALSE(code);
    // The system's own text only: callers put it after their own prefix.
    EXPECT_EQ(code.error(), platform::windows_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::spawn_detached({"velkaro-no-such-program"}));
    EXPECT_FALSE(platform::run_and_wait({}));
}

TEST(ChildProcessErrors, BareNamesAreNotTakenFromTheCurrentFolder) {
    // A program planted in the working folder must not win over PATH.
    const fs::path self = platform::utf8_to_utf16(platform::current_executable_path());
    const fs::path before = fs::current_path();
    // The working folder becomes the probe's folder; it is restored before the expectation, so
    // later tests run in the original folder.
    fs::current_path(self.parent_path());
    auto code = platform::run_and_wait({"velkaro_child_probe"});
    fs::current_path(before);
    EXPECT_FALSE(code);
}

TEST(ChildProcessErrors, ExecutablePathIsThisProgram) {
    const fs::path self = platform::utf8_to_utf16(platform::current_executable_path());
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), L"velkaro_unit_tests.exe");
}

}  // namespace
