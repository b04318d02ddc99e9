// The PulseAudio main loop of our own, driven through the library's main
// loop interface with pipes and timers, no sound server.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/pulse_loop.h"

namespace {

using platform::PulseLoop;
// Upper bound on every wait, so a loop that never calls back fails the test instead of hanging it.
constexpr std::chrono::seconds GUARD{10};

// What the callbacks saw, shared between the loop's thread and the test.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int destroyed = 0;
    unsigned flags = 0;
    timeval fired_for{};
    std::int64_t fired_at_us = 0;
    std::thread::id thread;

    // Applies update under the mutex and records which thread did it, then wakes waiters after
    // releasing the lock.
    void note(const std::function<void()>& update) {
        {
            std::lock_guard lock(mutex);
            update();
            thread = std::this_thread::get_id();
        }
        changed.notify_all();
    }
    // Returns false if done is still false after GUARD.
    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, GUARD, done);
    }
    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

std::int64_t unix_now_us() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // Microseconds since the epoch, on the same wall clock as the absolute timevals handed to
    // time_new.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_usec;
}

timeval in_ms(int ms) {
    const std::int64_t at = unix_now_us() + std::int64_t{ms} * 1000;
    // Splits the sum back into seconds and microseconds; for example 5'250'000 us gives tv_sec 5
    // and tv_usec 250'000.
    return timeval{static_cast<time_t>(at / 1'000'000), static_cast<suseconds_t>(at % 1'000'000)};
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    // Both ends stay -1 if pipe() fails, and the close helpers skip negative descriptors.
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    // One byte makes the read end readable.
    void put() { ASSERT_EQ(::write(write_end, "x", 1), 1); }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// Each callback counts itself in its Probe and, where asked, turns itself off.
void io_seen(pa_mainloop_api* api, pa_io_event* e, int, pa_io_event_flags_t flags, void* userdata) {
    // Turns its own watch off first, so a descriptor that stays ready is reported once rather than
    // on every turn.
    api->io_enable(e, PA_IO_EVENT_NULL);
    static_cast<Probe*>(userdata)->note([&, probe = static_cast<Probe*>(userdata)] {
        ++probe->calls;
        probe->flags |= flags;
    });
}
void time_seen(pa_mainloop_api*, pa_time_event*, const timeval* tv, void* userdata) {
    auto* probe = static_cast<Probe*>(userdata);
    probe->note([&] {
        ++probe->calls;
        probe->fired_for = *tv;
        probe->fired_at_us = unix_now_us();
    });
}
void defer_once(pa_mainloop_api* api, pa_defer_event* e, void* userdata) {
    // Disables itself, so it runs once.
    api->defer_enable(e, 0);
    auto* probe = static_cast<Probe*>(userdata);
    probe->note([&] { ++probe->calls; });
}
// Stays enabled, so it runs on every turn until a test disables it.
void defer_always(pa_mainloop_api*, pa_defer_event*, void* userdata) {
    auto* probe = static_cast<Probe*>(userdata);
    probe->note([&] { ++probe->calls; });
}
// Destroy callback for any event type. It counts in destroyed rather than calls, so a destroy is
// told apart from a dispatch.
template <class Event>
void destroyed(pa_mainloop_api*, Event*, void* userdata) {
    auto* probe = static_cast<Probe*>(userdata);
    probe->note([&] { ++probe->destroyed; });
}

class PulseLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh loop already running on its own thread.
        auto created = PulseLoop::create();
        ASSERT_TRUE(created) << created.error();
        loop_ = std::move(created.value());
        ASSERT_TRUE(loop_->start("pulse-loop-test"));
    }
    // Runs `change` under the loop's lock, as any thread but the loop's must.
    template <class F>
    auto locked(F change) {
        // Unlock is a scope guard, so the lock is released even when change throws or an assertion
        // returns early. Whatever change returns, usually the new event, is passed out.
        loop_->lock();
        struct Unlock {
            PulseLoop* loop;
            ~Unlock() { loop->unlock(); }
        } unlock{loop_.get()};
        return change(loop_->api());
    }
    // The teardown test resets this pointer to destroy the loop while events are still registered.
    std::unique_ptr<PulseLoop> loop_;
};

struct IoCase {
    const char* name;
    bool watch_write_end;
    pa_io_event_flags_t watch;
    std::function<void(Pipe&)> act;
    unsigned expected;
};

void PrintTo(const IoCase& c, std::ostream* os) { *os << c.name; }

class PulseLoopIo : public PulseLoopTest, public ::testing::WithParamInterface<IoCase> {};

TEST_P(PulseLoopIo, ReportsWhatTheDescriptorIsReadyFor) {
    const IoCase& c = GetParam();
    Pipe pipe;
    Probe probe;
    // The pipe is put in its state before the watch is added, so the loop must notice readiness
    // that already exists.
    c.act(pipe);
    locked([&](pa_mainloop_api* api) {
        return api->io_new(api, c.watch_write_end ? pipe.write_end : pipe.read_end, c.watch, io_seen, &probe);
    });
    ASSERT_TRUE(probe.wait_until([&] { return probe.calls > 0; }));
    std::lock_guard lock(probe.mutex);
    // Only the expected bits are required; other bits may also be set.
    EXPECT_EQ(probe.flags & c.expected, c.expected);
    // The callback must have run on the loop's thread, not the test's.
    EXPECT_NE(probe.thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseLoopIo,
    ::testing::Values(IoCase{"readable", false, PA_IO_EVENT_INPUT, [](Pipe& p) { p.put(); }, PA_IO_EVENT_INPUT},
                      IoCase{"writable", true, PA_IO_EVENT_OUTPUT, [](Pipe&) {}, PA_IO_EVENT_OUTPUT},
                      IoCase{"writer closed", false, PA_IO_EVENT_INPUT, [](Pipe& p) { p.close_write(); },
                             PA_IO_EVENT_HANGUP},
                      IoCase{"reader closed", true, PA_IO_EVENT_OUTPUT, [](Pipe& p) { p.close_read(); },
                             PA_IO_EVENT_ERROR}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Spaces are replaced because gtest parameter names may hold only letters, digits and
        // underscores.
        for (char& ch : name) if (ch == ' ') ch = '_';
        return name;
    });

// The loop sleeps in poll() without a time-out; a change made under the
// lock from another thread must wake it.
struct WakeCase {
    const char* name;
    std::function<void(pa_mainloop_api*, Pipe&, pa_io_event*, Probe&)> change;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class PulseLoopWake : public PulseLoopTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(PulseLoopWake, AChangeFromAnotherThreadWakesTheLoop) {
    Pipe pipe;
    // The byte is written before the watch exists, so only a later change to the watch can lead to
    // a call.
    pipe.put();
    Probe probe;
    // Readable from the start, but not watched yet.
    auto* io = locked([&](pa_mainloop_api* api) {
        // Watched for no events, so the loop has no reason to call it until a case changes
        // something.
        return api->io_new(api, pipe.read_end, PA_IO_EVENT_NULL, io_seen, &probe);
    });
    locked([&](pa_mainloop_api* api) {
        // Each case makes one change that should produce a call soon: enabling the io watch,
        // adding a timer due now, or adding a defer.
        GetParam().change(api, pipe, io, probe);
        return 0;
    });
    EXPECT_TRUE(probe.wait_until([&] { return probe.calls > 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseLoopWake,
    ::testing::Values(
        WakeCase{"io_enable", [](pa_mainloop_api* api, Pipe&, pa_io_event* io,
                                 Probe&) { api->io_enable(io, PA_IO_EVENT_INPUT); }},
        WakeCase{"time_new",
                 [](pa_mainloop_api* api, Pipe&, pa_io_event*, Probe& probe) {
                     const timeval now = in_ms(0);
                     (void)api->time_new(api, &now, time_seen, &probe);
                 }},
        WakeCase{"defer_new",
                 [](pa_mainloop_api* api, Pipe&, pa_io_event*, Probe& probe) {
                     (void)api->defer_new(api, defer_once, &probe);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PulseLoopTest, ATimerFiresOnceAtItsTimeAndADisabledOneNever) {
    Probe fired;
    Probe disabled;
    locked([&](pa_mainloop_api* api) {
        // The disabled timer is due at 10 ms, before the enabled one at 40 ms. time_restart with
        // null turns it off, so if disabling failed it would fire first.
        const timeval soon = in_ms(10);
        auto* off = api->time_new(api, &soon, time_seen, &disabled);
        api->time_restart(off, nullptr);
        const timeval later = in_ms(40);
        return api->time_new(api, &later, time_seen, &fired);
    });
    ASSERT_TRUE(fired.wait_until([&] { return fired.calls > 0; }));
    // Callbacks run in turn on one thread: the disabled timer was due first.
    std::lock_guard lock(fired.mutex);
    // fired_for is the due time the loop passed to the callback, which must not run before it.
    const std::int64_t due =
        static_cast<std::int64_t>(fired.fired_for.tv_sec) * 1'000'000 + fired.fired_for.tv_usec;
    EXPECT_GE(fired.fired_at_us, due);
    EXPECT_EQ(fired.calls, 1);
    EXPECT_EQ(disabled.call_count(), 0);
}

// A timer that restarts itself from its callback, three times.
void time_again(pa_mainloop_api* api, pa_time_event* e, const timeval* tv, void* userdata) {
    time_seen(api, e, tv, userdata);
    // call_count already includes this call, so the timer restarts after calls 1 and 2 and stops
    // at the third, for exactly 3.
    if (static_cast<Probe*>(userdata)->call_count() < 3) {
        const timeval next = in_ms(5);
        api->time_restart(e, &next);
    }
}

TEST_F(PulseLoopTest, ATimerRestartedFromItsCallbackFiresAgain) {
    Probe probe;
    Probe done;
    locked([&](pa_mainloop_api* api) {
        const timeval now = in_ms(0);
        api->time_new(api, &now, time_again, &probe);
        // The 200 ms timer marks a point well after three 5 ms rounds, by which the count should
        // have settled.
        const timeval after = in_ms(200);
        return api->time_new(api, &after, time_seen, &done);
    });
    ASSERT_TRUE(done.wait_until([&] { return done.calls > 0; }));
    EXPECT_EQ(probe.call_count(), 3);
}

TEST_F(PulseLoopTest, ADeferRunsOnEveryTurnWhileEnabled) {
    Probe always;
    auto* e = locked([&](pa_mainloop_api* api) { return api->defer_new(api, defer_always, &always); });
    // Three calls show the defer is run again on each turn without being re-enabled.
    ASSERT_TRUE(always.wait_until([&] { return always.calls >= 3; }));
    locked([&](pa_mainloop_api* api) {
        api->defer_enable(e, 0);
        return 0;
    });
    const int after = always.call_count();
    // A turn later (the once-defer ran), the disabled one has not run again.
    Probe once;
    // The new defer runs on a later turn, so once it has run the loop has turned at least once
    // since always was disabled.
    locked([&](pa_mainloop_api* api) { return api->defer_new(api, defer_once, &once); });
    ASSERT_TRUE(once.wait_until([&] { return once.calls > 0; }));
    EXPECT_EQ(always.call_count(), after);
}

// An io callback that enables a defer on the loop's own thread, as the
// read path does to release a fragment: it runs on the next turn.
struct Chain {
    pa_defer_event* defer = nullptr;
    Probe io;
    Probe deferred;
};
void io_enables_defer(pa_mainloop_api* api, pa_io_event* e, int fd, pa_io_event_flags_t flags, void* userdata) {
    auto* chain = static_cast<Chain*>(userdata);
    char byte;
    (void)!::read(fd, &byte, 1);
    io_seen(api, e, fd, flags, &chain->io);
    api->defer_enable(chain->defer, 1);
}

TEST_F(PulseLoopTest, ADeferEnabledOnTheLoopThreadRunsOnTheNextTurn) {
    Pipe pipe;
    Chain chain;
    locked([&](pa_mainloop_api* api) {
        chain.defer = api->defer_new(api, defer_once, &chain.deferred);
        // Created disabled, so it runs only after the io callback enables it.
        api->defer_enable(chain.defer, 0);
        return api->io_new(api, pipe.read_end, PA_IO_EVENT_INPUT, io_enables_defer, &chain);
    });
    pipe.put();
    ASSERT_TRUE(chain.deferred.wait_until([&] { return chain.deferred.calls > 0; }));
    // The io callback ran once because io_seen turned its watch off.
    EXPECT_EQ(chain.io.call_count(), 1);
}

TEST_F(PulseLoopTest, AFreedIoEventIsNotCalledAndIsDestroyedOnce) {
    Pipe pipe;
    Probe probe;
    locked([&](pa_mainloop_api* api) {
        auto* io = api->io_new(api, pipe.read_end, PA_IO_EVENT_INPUT, io_seen, &probe);
        api->io_set_destroy(io, destroyed<pa_io_event>);
        // Freed before the byte arrives; the loop must skip the event and run its destroy
        // callback.
        api->io_free(io);
        return 0;
    });
    pipe.put();
    ASSERT_TRUE(probe.wait_until([&] { return probe.destroyed > 0; }));
    Probe turn;
    // A defer running after the free shows at least one more turn passed while the pipe was
    // readable.
    locked([&](pa_mainloop_api* api) { return api->defer_new(api, defer_once, &turn); });
    ASSERT_TRUE(turn.wait_until([&] { return turn.calls > 0; }));
    std::lock_guard lock(probe.mutex);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(probe.destroyed, 1);
}

TEST_F(PulseLoopTest, TeardownWithPendingEventsCallsOnlyTheirDestroyCallbacks) {
    Pipe pipe;
    Probe io_probe;
    Probe time_probe;
    Probe defer_probe;
    locked([&](pa_mainloop_api* api) {
        auto* io = api->io_new(api, pipe.read_end, PA_IO_EVENT_INPUT, io_seen, &io_probe);
        api->io_set_destroy(io, destroyed<pa_io_event>);
        const timeval in_an_hour = in_ms(3'600'000);
        auto* time = api->time_new(api, &in_an_hour, time_seen, &time_probe);
        api->time_set_destroy(time, destroyed<pa_time_event>);
        auto* defer = api->defer_new(api, defer_once, &defer_probe);
        api->defer_enable(defer, 0);
        api->defer_set_destroy(defer, destroyed<pa_defer_event>);
        return 0;
    });
    // Destroys the loop while an io watch, a timer an hour away and a disabled defer are still
    // registered. Each must be destroyed once and never dispatched.
    loop_.reset();
    for (Probe* probe : {&io_probe, &time_probe, &defer_probe}) {
        // Read without the mutex; the test expects the loop's thread to have finished by the time
        // reset returns.
        EXPECT_EQ(probe->calls, 0);
        EXPECT_EQ(probe->destroyed, 1);
    }
}

// A callback that holds the loop until the test lets it go.
struct Gate {
    Probe entered;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};
void defer_waits(pa_mainloop_api* api, pa_defer_event* e, void* userdata) {
    auto* gate = static_cast<Gate*>(userdata);
    defer_once(api, e, &gate->entered);
    std::unique_lock lock(gate->mutex);
    // Blocks the loop thread inside the callback until the test opens the gate or GUARD passes.
    gate->opened.wait_for(lock, GUARD, [&] { return gate->open; });
}

TEST_F(PulseLoopTest, StopWhileACallbackRunsWaitsForItAndEndsTheLoop) {
    Gate gate;
    locked([&](pa_mainloop_api* api) { return api->defer_new(api, defer_waits, &gate); });
    ASSERT_TRUE(gate.entered.wait_until([&] { return gate.entered.calls > 0; }));
    // stop is called from another thread while the callback is still blocked; it must wait for the
    // callback to return.
    std::thread stopper([&] { loop_->stop(); });
    {
        std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    stopper.join();
    // The callback ran once: defer_once disabled it, and the loop did not run it again before
    // stopping.
    EXPECT_EQ(gate.entered.call_count(), 1);
}

}  // namespace
