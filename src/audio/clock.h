// The clock and sleep that the audio network code reads. Production code
// uses the system's clocks; tests swap in a ManualClock so that back-off,
// keep-alive and stall timings run without real waits.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace audio {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;
using WallInstant = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for time-outs, stalls and pauses.
    virtual MonoInstant now() = 0;
    // Wall-clock time (since 1970), read only for the back-off jitter.
    virtual WallInstant wall_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The clock in use: the system's unless a ScopedClockOverride is alive.
Clock& clock();

// The system's steady and wall clocks and a real sleep.
Clock& system_clock();

// Makes `replacement` the clock in use for its lifetime (tests).
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(Clock& replacement);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    Clock* previous_;
};

// A clock that moves only when told to: sleep_for advances it by the
// duration at once and then calls the sleep hook, through which a test
// acts "during" a pause. Safe to use from several threads.
class ManualClock final : public Clock {
public:
    ManualClock();

    MonoInstant now() override;
    WallInstant wall_now() override;
    void sleep_for(std::chrono::milliseconds duration) override;

    void advance(std::chrono::nanoseconds duration);
    void set_wall(WallInstant wall);
    // Called after every sleep_for, with the clock already advanced,
    // without the clock's lock held.
    void on_sleep(std::function<void(std::chrono::milliseconds)> hook);
    // Total of all sleep_for durations so far.
    std::chrono::milliseconds slept() const;

private:
    mutable std::mutex mutex_;
    MonoInstant mono_;
    WallInstant wall_;
    std::chrono::milliseconds slept_{0};
    std::function<void(std::chrono::milliseconds)> hook_;
};

}  // namespace audio
