#include "shell/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

std::atomic<FatalNotice> installed_notice = nullptr;

}  // namespace

void set_fatal_notice(FatalNotice notice) { installed_notice = notice; }

void fatal_exit(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    if (FatalNotice notice = installed_notice) notice(text);
    std::_Exit(101);
}

}  // namespace shell
