/*
 * Registers a global test environment that, when DISPLAY is unset, spawns Xvfb on a free display
 * before any test runs and stops it afterwards. The server writes its display number to a pipe
 * placed on descriptor 3; SetUp reads it, exports DISPLAY and sets started_here, which own_server
 * reports so tests know the screen size.
 */
#include "xvfb_environment.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace xtest {

namespace {

// Set only after DISPLAY was exported for a server this process spawned.
bool started_here = false;

class XvfbEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // An existing DISPLAY is used as is; pid_ then stays 0, so TearDown stops nothing.
        if (std::getenv("DISPLAY")) return;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The read end first: it may itself be descriptor 3.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Descriptor 3 is the one named by the "-displayfd 3" argument below.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
        // -displayfd: the server picks a free display and writes its number.
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        ASSERT_EQ(rc, 0) << "Xvfb could not be started";
        std::string number;
        // Bytes are read one at a time up to the newline, stopping when 30 seconds pass with no
        // data or the pipe reaches end of file; the parent's write end is already closed, so end
        // of file comes if Xvfb exits.
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        started_here = true;
    }
    void TearDown() override {
        // Only a server spawned here is stopped; waitpid waits for it to exit so it does not
        // outlive the tests.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = 0;
};

// Registration happens during static initialisation, so the test main needs no call to add the
// environment.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

}  // namespace

bool own_server() { return started_here; }

}  // namespace xtest
