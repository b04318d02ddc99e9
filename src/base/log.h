// Diagnostic lines: one whole line per call, on standard error, or to the
// sink a test installed. Any thread may log.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace base {

// Writes `line` and a newline, flushed; lines from several threads never
// interleave.
void log_line(std::string_view line);

// Routes log_line to `sink` while it lives (tests). The sink is called with
// a lock held, one line at a time, from whichever thread logs.
class ScopedLogSink {
public:
    explicit ScopedLogSink(std::function<void(const std::string&)> sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    std::function<void(const std::string&)> previous_;
};

}  // namespace base
