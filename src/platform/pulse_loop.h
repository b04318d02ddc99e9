// A main loop for libpulse on poll(), run on one thread of its own: the
// library's main loop interface (io, time and defer events) with the
// threaded loop's lock, wait and signal. Unlike the library's threaded
// loop, a change made on the loop's own thread (the read path enables an
// event for every fragment it releases) costs no wake-up: the loop looks
// at its events again before it next waits. A change from another thread,
// made under the lock, wakes the loop.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <pulse/mainloop-api.h>

#include "base/result.h"

namespace platform {

class PulseLoop {
public:
    static base::Result<std::unique_ptr<PulseLoop>> create();
    // Stops the thread if it runs (not from the loop's thread), then calls
    // the destroy callbacks of the events still registered; their own
    // callbacks are not called.
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // What the library is given. Calls into it from other threads need
    // the lock once the loop runs.
    pa_mainloop_api* api() { return &api_; }

    // Starts the loop's thread, named `thread_name` when given. Once.
    base::Result<void> start(const char* thread_name);
    // Ends the loop after its current turn and joins its thread (nothing
    // when it was not started). Without the lock; not from the loop's thread.
    void stop();

    // Every callback runs on the loop's thread with this lock held.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // With the lock held, not on the loop's thread: releases it until
    // signal() (or a spurious wake-up), then takes it again.
    void wait() { signalled_.wait(mutex_); }
    // Wakes every wait(); from any thread.
    void signal() { signalled_.notify_all(); }

private:
    // The library's events; defined in the implementation.
    struct Io;
    struct Time;
    struct Defer;

    explicit PulseLoop(int wake_fd);
    void run();
    // After a change of the events: wakes a loop waiting in poll() when
    // called from another thread.
    void changed();
    void run_defers();
    void run_timers();
    void run_ios();
    void release_freed();
    // Calls the destroy callbacks of these events.
    void destroy_all(const std::vector<std::unique_ptr<Io>>& ios, const std::vector<std::unique_ptr<Time>>& times,
                     const std::vector<std::unique_ptr<Defer>>& defers);

    pa_mainloop_api api_{};
    int wake_fd_;
    std::mutex mutex_;
    std::condition_variable_any signalled_;
    std::thread thread_;
    std::thread::id loop_thread_;
    bool quit_ = false;
    bool polling_ = false;
    bool wake_pending_ = false;
    bool freed_ = false;
    std::vector<std::unique_ptr<Io>> ios_;
    std::vector<std::unique_ptr<Time>> times_;
    std::vector<std::unique_ptr<Defer>> defers_;
    std::vector<pollfd> pollfds_;

    friend struct LoopApi;
};

}  // namespace platform
