/*
 * Logs a fatal text and passes it to the one notice hook installed at start-up, if there is one,
 * then ends the process at once with 101. The hook is atomic so any thread can read it.
 */
#include "shell/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace shell {

namespace {

std::atomic<FatalNotice> installed_notice = nullptr;

}  // namespace

void set_fatal_notice(FatalNotice notice) { installed_notice = notice; }

void fatal_exit(const std::string& text) {
    base::log_line(text);
    std::fflush(stdout);
    if (FatalNotice notice = installed_notice) notice(text);
    std::_Exit(101);
}

}  // namespace shell
