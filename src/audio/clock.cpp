/*
 * Provides the process-wide clock behind clock(), the system clock it starts on, a scoped override
 * for tests, and ManualClock, whose time moves only through sleep_for, advance and set_wall. The
 * current clock is an atomic pointer. Each override swaps its replacement in with exchange and
 * puts the previous pointer back in its destructor, so nested overrides must end in last-in,
 * first-out order.
 */
#include "audio/clock.h"

#include <thread>

namespace audio {

namespace {

class SystemClock final : public Clock {
public:
    MonoInstant now() override { return MonoClock::now(); }
    WallInstant wall_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Initialised from system_clock() on first use. Overrides only ever store references, so clock()
// never dereferences null.
std::atomic<Clock*>& current() {
    static std::atomic<Clock*> clock{&system_clock()};
    return clock;
}

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

Clock& clock() { return *current().load(); }

ScopedClockOverride::ScopedClockOverride(Clock& replacement) : previous_(current().exchange(&replacement)) {}

ScopedClockOverride::~ScopedClockOverride() { current().store(previous_); }

// Starts at an arbitrary but fixed instant, so that tests see the same
// numbers on every run.
ManualClock::ManualClock()
    : mono_(MonoInstant{} + std::chrono::hours(1000)),
      wall_(WallInstant{} + std::chrono::seconds(1'700'000'000)) {}

MonoInstant ManualClock::now() {
    std::lock_guard lock(mutex_);
    return mono_;
}

WallInstant ManualClock::wall_now() {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
    // The hook is copied under the lock and called after the lock is released. A hook can
    // therefore call now(), advance() or sleep_for() without deadlocking on the non-recursive
    // mutex.
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard lock(mutex_);
        mono_ += duration;
        wall_ += duration;
        slept_ += duration;
        hook = hook_;
    }
    if (hook) hook(duration);
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
    std::lock_guard lock(mutex_);
    mono_ += duration;
    // The system clock's tick may be coarser than a nanosecond, and duration_cast truncates. A
    // sub-tick advance can therefore move only the monotonic time.
    wall_ += std::chrono::duration_cast<WallInstant::duration>(duration);
}

void ManualClock::set_wall(WallInstant wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

void ManualClock::on_sleep(std::function<void(std::chrono::milliseconds)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::chrono::milliseconds ManualClock::slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace audio
