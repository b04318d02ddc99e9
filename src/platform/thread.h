// Threads with a chosen stack size, which std::thread cannot give, and
// thread names (shown by debuggers, crash reports and per-thread tools).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace platform {

// Runs work on a new thread named `name` with a stack of `stack_size`
// bytes and waits for it. Fails only if the thread cannot be created.
base::Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_size,
                                           const std::function<void()>& work);

// Names the calling thread; on Linux the first 15 bytes are kept. A system
// that cannot name threads leaves it unnamed.
void set_current_thread_name(const std::string& name);

}  // namespace platform
