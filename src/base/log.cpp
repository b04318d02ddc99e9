/*
 * Every line is written under one process-wide mutex, to the installed sink if there is one and to
 * standard error otherwise. ScopedLogSink swaps the sink under the same mutex and restores the one
 * it replaced, so nested scopes unwind in order.
 */
#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace base {

namespace {

// Function-local statics are built on first use, so logging works even from other static
// initializers.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& log_sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void log_line(std::string_view line) {
    std::lock_guard lock(log_mutex());
    // The sink runs with the mutex held, so a sink must not call log_line itself.
    if (auto& sink = log_sink()) {
        sink(std::string(line));
        return;
    }
    // Written by length: a NUL inside the line must not cut it short.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

ScopedLogSink::ScopedLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(log_mutex());
    // previous_ keeps whatever sink was active, possibly none, for the destructor to reinstate.
    previous_ = std::exchange(log_sink(), std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
    std::lock_guard lock(log_mutex());
    log_sink() = std::move(previous_);
}

}  // namespace base
