#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/thread.h"
#include "run.h"

namespace {

// Uses most of an 8 MiB stack at once; on a default 1 MiB thread this
// overflows. The compiler probes the frame page by page.
[[gnu::noinline]] int use_six_mebibytes_of_stack() {
    volatile char block[6 * 1024 * 1024];
    block[0] = 1;
    block[sizeof block - 1] = 2;
    return block[0] + block[sizeof block - 1];
}

TEST(Win32Thread, RunsWorkOnItsOwnThreadWithTheStackItAskedFor) {
    DWORD worker = 0;
    ULONG_PTR low = 0, high = 0;
    int used = 0;
    auto done = platform::run_on_thread_and_join("vshell-context", CONTEXT_THREAD_STACK_SIZE, [&] {
        worker = GetCurrentThreadId();
        GetCurrentThreadStackLimits(&low, &high);
        used = use_six_mebibytes_of_stack();
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, GetCurrentThreadId());
    EXPECT_GE(high - low, CONTEXT_THREAD_STACK_SIZE);
    // Joined: everything the work did is visible here.
    EXPECT_EQ(used, 3);
}

TEST(Win32Thread, RefusesAStackSizeWindowsCannotExpress) {
    auto done = platform::run_on_thread_and_join("too big", std::size_t{1} << 33, [] {});
    EXPECT_FALSE(done);
}

}  // namespace
