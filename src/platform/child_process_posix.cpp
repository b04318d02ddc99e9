/*
 * Starts child processes with posix_spawnp, handing the argument vector straight to the program.
 * The child is then either reaped on a detached thread or waited for, and its exit status
 * returned. The executable's own path comes from /proc/self/exe.
 */
#include "platform/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {

base::Result<pid_t> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return base::fail("no program to start");
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the call, and the null entry ends the
    // array as exec requires.
    for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp: the program is looked up on PATH, never run through a shell.
    const int rc = posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ);
    if (rc != 0) return base::fail(std::strerror(rc));
    return pid;
}

}  // namespace

base::Result<void> spawn_detached(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) return base::fail(pid.error());
    // Reap it when it ends so it does not linger as a zombie.
    std::thread([child = pid.value()] {
        int status = 0;
        // Retries only when the wait is interrupted; the status is thrown away.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

base::Result<int> run_and_wait(const std::vector<std::string>& argv) {
    auto pid = spawn(argv);
    if (!pid) return base::fail(pid.error());
    int status = 0;
    while (waitpid(pid.value(), &status, 0) < 0) {
        if (errno != EINTR) return base::fail(std::strerror(errno));
    }
    // A normal exit returns its code; a death by signal fails with the signal's number, e.g.
    // "terminated by signal 9".
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return base::fail("terminated by signal " + std::to_string(WTERMSIG(status)));
}

std::string current_executable_path() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so n gives the length; zero or an error gives the empty string.
    const auto n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace platform
