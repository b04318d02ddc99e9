// The real executable, started twice on the tests' X server: the later
// launch hands a sign-in callback to the running one and exits with 0.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/child_process.h"
#include "test_env.h"

// Handed to posix_spawn, so the child inherits the test's environment, including the temporary
// home set by the test.
extern char** environ;

namespace {

// A child whose standard error the test reads line by line.
class Child {
public:
    // The child's standard error goes to the pipe's write end, and the child closes the read end.
    // If the pipe or the spawn fails, pid_ stays 0 and started() is false. argv[0] is used as the
    // path, with no PATH search.
    explicit Child(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        stderr_ = fds[0];
    }
    // Any child still running is sent SIGTERM and reaped, so the test leaves no process behind.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stderr_ >= 0) ::close(stderr_);
    }
    bool started() const { return pid_ > 0; }

    // Reads until a line holding `text` arrives; everything read is kept.
    bool wait_for_line(const std::string& text) {
        // One 60-second deadline covers all reads. poll waits only for the time left; a timeout,
        // poll error, end-of-file or read error returns false.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // All output is kept, so text that arrived with an earlier chunk, or in an earlier call,
        // is still found.
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{stderr_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return false;
            char buffer[4096];
            const ssize_t n = ::read(stderr_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, std::size_t(n));
        }
        return true;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = 0;
    int stderr_ = -1;
    std::string output_;
};

TEST(SecondLaunch, HandsTheCallbackToTheRunningInstanceAndExitsWithZero) {
    testenv::TempDir home;
    // Caches, settings and the scheme registration land in a throw-away home.
    testenv::ScopedEnv h("HOME", home.path().string());
    // Setting all three XDG directories under the temporary home as well keeps the executable from
    // writing into the user's real directories.
    testenv::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    testenv::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    testenv::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());

    Child first({VELKARO_EXECUTABLE});
    ASSERT_TRUE(first.started());
    // The second launch waits for the overlay's ready line, giving the first instance time to
    // finish starting up.
    ASSERT_TRUE(first.wait_for_line("[window:snipper] ✅ Ready")) << first.output();

    const std::string url = "velkaro://auth/callback#access_token=SECRET&refresh_token=SECRET";
    // run_and_wait returns the exit code; a later launch that hands over its callback must exit
    // with 0.
    auto second = platform::run_and_wait({VELKARO_EXECUTABLE, url});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second.value(), 0);

    // The running instance logs the URL cut at its fragment, and the argv line shows each argument
    // redacted the same way.
    ASSERT_TRUE(first.wait_for_line("[single-instance] Forwarding deep link: velkaro://auth/callback\n"))
        << first.output();
    EXPECT_NE(first.output().find("[single-instance] argv: [\"" + std::string(VELKARO_EXECUTABLE) +
                                  "\", \"velkaro://auth/callback\"]\n"),
              std::string::npos)
        << first.output();
    // The token text must not appear anywhere in the first instance's log.
    EXPECT_EQ(first.output().find("SECRET"), std::string::npos) << first.output();
}

}  // namespace
