/*
 * Checks the pieces that register the app's URL scheme: the three `reg` runs built for a Windows
 * executable path, the text given for a child's exit status, the quoting of the executable in a
 * desktop entry's Exec line, and the Linux registration run through a shell script named xdg-mime
 * placed first on PATH. The registration tests swap PATH and XDG_DATA_HOME with ScopedEnv guards
 * and capture stderr, so each one compares the exact log line as well as the arguments and files
 * left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "desktop/url_scheme.h"
#include "platform/child_process.h"
#include "test_env.h"

namespace {

using Args = std::vector<std::string>;

TEST(UrlScheme, TheThreeRegistryRunsQuoteThePath) {
    // The path contains spaces, so the third run, the open command, wraps it in double quotes and
    // appends a quoted "%1" for the URL; the first two runs do not use the path.
    const auto runs = desktop::url_scheme_reg_commands("C:\\Program Files\\Velkaro\\velkaro.exe");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (Args{"reg", "add", "HKCU\\Software\\Classes\\velkaro", "/ve", "/d", "URL:Velkaro", "/f"}));
    // The "URL Protocol" value is written with empty data, passed as an empty argument after /d.
    EXPECT_EQ(runs[1], (Args{"reg", "add", "HKCU\\Software\\Classes\\velkaro", "/v", "URL Protocol", "/d", "", "/f"}));
    EXPECT_EQ(runs[2], (Args{"reg", "add", "HKCU\\Software\\Classes\\velkaro\\shell\\open\\command", "/ve", "/d",
                             "\"C:\\Program Files\\Velkaro\\velkaro.exe\" \"%1\"", "/f"}));
}

TEST(UrlScheme, ExitStatusIsDecimalOrHexWithTheTopBitSet) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "exit code: 1"},
        {5, "exit code: 5"},
        {static_cast<int>(0xC0000005u), "exit code: 0xc0000005"},
        {static_cast<int>(0x80000000u), "exit code: 0x80000000"},
    };
    // Small codes print in decimal, while the two codes with the top bit set print as 0x and eight
    // lowercase hex digits, so a value that is negative as an int is still shown in its unsigned
    // hex form.
    for (const auto& c : cases) EXPECT_EQ(desktop::exit_status_text(c.code), c.text) << c.code;
}

TEST(UrlScheme, DesktopEntryQuotesTheExecutable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/opt/velkaro/velkaro", R"("/opt/velkaro/velkaro")"},
        {"/home/a b/velkaro", R"("/home/a b/velkaro")"},
        {"/x/\"q\"$`/v", R"("/x/\\"q\\"\\$\\`/v")"},
        {"/x\\y", R"("/x\\\\y")"},
        {"/100%/v", R"("/100%%/v")"},
    };
    // The path always ends up in double quotes; one backslash in it comes out as four, a quote,
    // dollar or backtick gets two backslashes in front, and % is doubled to %%.
    for (const auto& c : cases) EXPECT_EQ(desktop::desktop_exec_argument(c.in), c.out) << c.in;
    const std::string entry = desktop::url_handler_desktop_entry("/opt/v");
    // The entry is checked by substring: Exec holds the quoted path followed by %u, and MimeType
    // lists the scheme handler with a trailing semicolon.
    EXPECT_NE(entry.find("\nExec=\"/opt/v\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/velkaro;\n"), std::string::npos) << entry;
}

// A stand-in xdg-mime on PATH records its arguments.
TEST(UrlScheme, RegistersTheEntryWithXdgMime) {
    testenv::TempDir dir;
    const auto bin = dir.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = dir.path() / "args";
    {
        std::ofstream script(bin / "xdg-mime");
        // The script writes each argument on its own line into record and exits with
        // FAKE_XDG_EXIT, or 0 when that is unset, so one script serves both the success and the
        // failure round.
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\nexit ${FAKE_XDG_EXIT:-0}\n";
    }
    ::chmod((bin / "xdg-mime").c_str(), 0755);
    // bin comes first so register_url_scheme finds this script before any system xdg-mime;
    // /usr/bin and /bin stay so the script's shell can run.
    testenv::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    // The desktop entry lands in data/applications inside the temporary folder and is removed
    // along with it.
    testenv::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());

    // Exit status 3 changes only the log line: the recorded arguments and the written entry are
    // expected to be the same in both rounds.
    for (const char* exit_code : {"0", "3"}) {
        testenv::ScopedEnv code("FAKE_XDG_EXIT", std::string(exit_code));
        testing::internal::CaptureStderr();
        desktop::register_url_scheme();
        const std::string log = testing::internal::GetCapturedStderr();
        // The log line and the entry's Exec both use the running test binary's own path.
        const std::string exe = platform::current_executable_path();
        if (std::string(exit_code) == "0") {
            EXPECT_EQ(log, "[deep-link] Registered velkaro:// -> " + exe + "\n");
        } else {
            EXPECT_EQ(log, "[deep-link] xdg-mime exited with: exit code: 3\n");
        }
        std::ifstream args(record);
        std::string all((std::istreambuf_iterator<char>(args)), {});
        // xdg-mime receives, in order, default, the entry's file name and the MIME type.
        EXPECT_EQ(all, "default\nvelkaro-url-handler.desktop\nx-scheme-handler/velkaro\n");
        std::ifstream entry(dir.path() / "data" / "applications" / "velkaro-url-handler.desktop");
        std::string text((std::istreambuf_iterator<char>(entry)), {});
        EXPECT_EQ(text, desktop::url_handler_desktop_entry(exe));
    }
}

TEST(UrlScheme, WithoutXdgMimeNothingHappens) {
    testenv::TempDir dir;
    testenv::ScopedEnv path("PATH", dir.path().string());
    testenv::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    testing::internal::CaptureStderr();
    desktop::register_url_scheme();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // With PATH holding only the empty folder no xdg-mime is found, so nothing is logged and the
    // data folder is never created: the entry is written only when the tool exists.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

}  // namespace
