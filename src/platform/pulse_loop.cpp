/*
 * Runs a libpulse main loop on ppoll() in a thread of its own. The library creates, changes and
 * frees io, time and defer events through the pa_mainloop_api table, whose entries are LoopApi's
 * static functions. Each event is an Io, Time or Defer owned by the loop's lists, and its address
 * is the library's opaque handle. run() holds mutex_ except while in ppoll(); each turn it runs
 * enabled defers, releases freed events, builds the poll set, waits, then runs due timers and
 * ready io events. A change from another thread reaches a sleeping loop through the eventfd that
 * changed() writes.
 */
#include "platform/pulse_loop.h"

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/thread.h"

namespace platform {

namespace {

// Wall-clock time in microseconds, on the same scale as to_us() gives the library's deadlines.
std::int64_t unix_now_us() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // For example, 2 s and 1'500'999 ns give 2'000'000 + 1'500 = 2'001'500 us; the sub-microsecond
    // rest is dropped.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t to_us(const timeval& tv) { return static_cast<std::int64_t>(tv.tv_sec) * 1'000'000 + tv.tv_usec; }

// POLLHUP and POLLERR are reported by poll() whether asked for or not, so their bits here change
// nothing.
short to_poll(pa_io_event_flags_t events) {
    short mask = 0;
    if (events & PA_IO_EVENT_INPUT) mask |= POLLIN;
    if (events & PA_IO_EVENT_OUTPUT) mask |= POLLOUT;
    if (events & PA_IO_EVENT_HANGUP) mask |= POLLHUP;
    if (events & PA_IO_EVENT_ERROR) mask |= POLLERR;
    return mask;
}

pa_io_event_flags_t from_poll(short revents) {
    unsigned flags = PA_IO_EVENT_NULL;
    if (revents & POLLIN) flags |= PA_IO_EVENT_INPUT;
    if (revents & POLLOUT) flags |= PA_IO_EVENT_OUTPUT;
    if (revents & POLLHUP) flags |= PA_IO_EVENT_HANGUP;
    // POLLNVAL, set for a descriptor that is not open, has no library flag of its own and is
    // reported as an error.
    if (revents & (POLLERR | POLLNVAL)) flags |= PA_IO_EVENT_ERROR;
    return static_cast<pa_io_event_flags_t>(flags);
}

}  // namespace

// An event freed by the library stays in its list, marked, until the loop
// is between turns: a turn may still hold its poll slot.
struct PulseLoop::Io {
    PulseLoop* loop;
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t callback;
    void* userdata;
    pa_io_event_destroy_cb_t destroy = nullptr;
    bool freed = false;
    // Slot in pollfds_ for the current turn, or -1 when the event is not polled in it. run() sets
    // it afresh each turn and run_ios() reads it.
    int poll_index = -1;
};

struct PulseLoop::Time {
    PulseLoop* loop;
    // Empty when the timer is disarmed. run_timers() empties it before the callback, so a timer
    // fires once unless restarted.
    std::optional<timeval> when;
    pa_time_event_cb_t callback;
    void* userdata;
    pa_time_event_destroy_cb_t destroy = nullptr;
    bool freed = false;
};

struct PulseLoop::Defer {
    PulseLoop* loop;
    bool enabled;
    pa_defer_event_cb_t callback;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool freed = false;
};

// The library's opaque event types are ours under their names.
struct LoopApi {
    // The constructor stores the loop in the table's userdata.
    static PulseLoop* of(pa_mainloop_api* api) { return static_cast<PulseLoop*>(api->userdata); }
    // Valid because each handle given to the library was made from the address of one of these
    // objects.
    static PulseLoop::Io* io(pa_io_event* e) { return reinterpret_cast<PulseLoop::Io*>(e); }
    static PulseLoop::Time* time(pa_time_event* e) { return reinterpret_cast<PulseLoop::Time*>(e); }
    static PulseLoop::Defer* defer(pa_defer_event* e) { return reinterpret_cast<PulseLoop::Defer*>(e); }

    static pa_io_event* io_new(pa_mainloop_api* api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                               void* userdata) {
        PulseLoop* loop = of(api);
        // Appended, so the indices of a walk over ios_ stay valid. The unique_ptr keeps the
        // event's address fixed while the vector grows.
        loop->ios_.push_back(std::make_unique<PulseLoop::Io>(PulseLoop::Io{loop, fd, events, cb, userdata}));
        loop->changed();
        return reinterpret_cast<pa_io_event*>(loop->ios_.back().get());
    }
    static void io_enable(pa_io_event* e, pa_io_event_flags_t events) {
        io(e)->events = events;
        io(e)->loop->changed();
    }
    static void io_free(pa_io_event* e) {
        // Only marked; release_freed() deletes the event and calls its destroy callback between
        // turns.
        io(e)->freed = true;
        // Tells release_freed() that a sweep is due.
        io(e)->loop->freed_ = true;
        // The loop must stop watching the descriptor before it is closed.
        io(e)->loop->changed();
    }
    static void io_set_destroy(pa_io_event* e, pa_io_event_destroy_cb_t cb) { io(e)->destroy = cb; }

    static pa_time_event* time_new(pa_mainloop_api* api, const timeval* tv, pa_time_event_cb_t cb, void* userdata) {
        PulseLoop* loop = of(api);
        std::optional<timeval> when;
        // A null tv gives a disarmed timer.
        if (tv) when = *tv;
        loop->times_.push_back(std::make_unique<PulseLoop::Time>(PulseLoop::Time{loop, when, cb, userdata}));
        loop->changed();
        return reinterpret_cast<pa_time_event*>(loop->times_.back().get());
    }
    static void time_restart(pa_time_event* e, const timeval* tv) {
        if (tv) {
            time(e)->when = *tv;
        } else {
            time(e)->when.reset();
        }
        time(e)->loop->changed();
    }
    static void time_free(pa_time_event* e) {
        time(e)->freed = true;
        time(e)->loop->freed_ = true;
    }
    static void time_set_destroy(pa_time_event* e, pa_time_event_destroy_cb_t cb) { time(e)->destroy = cb; }

    // A new defer event is enabled, as the library's once-helper expects.
    static pa_defer_event* defer_new(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata) {
        PulseLoop* loop = of(api);
        loop->defers_.push_back(std::make_unique<PulseLoop::Defer>(PulseLoop::Defer{loop, true, cb, userdata}));
        loop->changed();
        return reinterpret_cast<pa_defer_event*>(loop->defers_.back().get());
    }
    static void defer_enable(pa_defer_event* e, int enable) {
        defer(e)->enabled = enable != 0;
        // Only enabling needs a wake-up: the loop sleeps only when no defer is enabled, so a
        // disable cannot shorten the wait.
        if (enable) defer(e)->loop->changed();
    }
    static void defer_free(pa_defer_event* e) {
        defer(e)->freed = true;
        defer(e)->loop->freed_ = true;
    }
    static void defer_set_destroy(pa_defer_event* e, pa_defer_event_destroy_cb_t cb) { defer(e)->destroy = cb; }

    static void quit(pa_mainloop_api* api, int) {
        of(api)->quit_ = true;
        // Sets quit_ only; the loop stops at its next check, after the current turn's callbacks.
        of(api)->changed();
    }

    template <class Event, class Pa>
    static void destroy(pa_mainloop_api* api, Event& event) {
        // Converts back to the library's handle type Pa, the same pointer the event was handed out
        // as.
        if (event.destroy) event.destroy(api, reinterpret_cast<Pa*>(&event), event.userdata);
    }
};

base::Result<std::unique_ptr<PulseLoop>> PulseLoop::create() {
    // Non-blocking, so draining the counter in run() never stalls.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return base::fail("cannot create the PulseAudio main loop");
    return std::unique_ptr<PulseLoop>(new PulseLoop(fd));
}

PulseLoop::PulseLoop(int wake_fd) : wake_fd_(wake_fd) {
    api_.userdata = this;
    api_.io_new = LoopApi::io_new;
    api_.io_enable = LoopApi::io_enable;
    api_.io_free = LoopApi::io_free;
    api_.io_set_destroy = LoopApi::io_set_destroy;
    api_.time_new = LoopApi::time_new;
    api_.time_restart = LoopApi::time_restart;
    api_.time_free = LoopApi::time_free;
    api_.time_set_destroy = LoopApi::time_set_destroy;
    api_.defer_new = LoopApi::defer_new;
    api_.defer_enable = LoopApi::defer_enable;
    api_.defer_free = LoopApi::defer_free;
    api_.defer_set_destroy = LoopApi::defer_set_destroy;
    api_.quit = LoopApi::quit;
}

PulseLoop::~PulseLoop() {
    // Stopping first means no turn touches the lists while the destroy callbacks run.
    stop();
    // This also covers events freed but not yet released, so their destroy callbacks still run.
    destroy_all(ios_, times_, defers_);
    ::close(wake_fd_);
}

void PulseLoop::destroy_all(const std::vector<std::unique_ptr<Io>>& ios,
                            const std::vector<std::unique_ptr<Time>>& times,
                            const std::vector<std::unique_ptr<Defer>>& defers) {
    for (auto& io : ios) LoopApi::destroy<Io, pa_io_event>(&api_, *io);
    for (auto& time : times) LoopApi::destroy<Time, pa_time_event>(&api_, *time);
    for (auto& defer : defers) LoopApi::destroy<Defer, pa_defer_event>(&api_, *defer);
}

base::Result<void> PulseLoop::start(const char* thread_name) {
    // Copied, so the thread does not depend on the caller's string outliving this call.
    const std::string name = thread_name ? thread_name : "";
    try {
        thread_ = std::thread([this, name] {
            if (!name.empty()) set_current_thread_name(name);
            run();
        });
    } catch (const std::system_error&) {
        // std::thread reports a failure to start as std::system_error.
        return base::fail("cannot start the PulseAudio main loop");
    }
    return {};
}

void PulseLoop::stop() {
    // Returns at once when the loop was never started or was already joined.
    if (!thread_.joinable()) return;
    {
        // quit_, polling_ and wake_pending_ are guarded by mutex_, so they are set and read under
        // it.
        std::lock_guard lock(mutex_);
        quit_ = true;
        changed();
    }
    thread_.join();
}

void PulseLoop::changed() {
    // Only the loop's thread clears `polling_`, under the lock: while it is
    // set, the caller is another thread and the loop may sleep in poll().
    if (!polling_ || wake_pending_) return;
    // Several changes in one wait cost a single write; run() clears the flag after draining the
    // counter.
    wake_pending_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void PulseLoop::run() {
    // Held for the whole loop except the ppoll() call, so every callback runs with the lock.
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // Defers run first, so the events they change are part of this turn's poll set.
        run_defers();
        // Comes after the defers, which may free events, and before the poll set is built from the
        // lists.
        release_freed();
        if (quit_) break;

        // Slot 0 is always the wake descriptor; io slots follow it.
        pollfds_.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (auto& io : ios_) {
            io->poll_index = -1;
            if (io->freed || io->events == PA_IO_EVENT_NULL) continue;
            io->poll_index = static_cast<int>(pollfds_.size());
            pollfds_.push_back(pollfd{io->fd, to_poll(io->events), 0});
        }
        std::optional<std::int64_t> first;
        // An enabled defer makes the wait zero-length, so the defers run again without sleeping.
        if (std::any_of(defers_.begin(), defers_.end(), [](auto& d) { return !d->freed && d->enabled; })) {
            first = 0;
        } else {
            const std::int64_t now = unix_now_us();
            for (auto& time : times_) {
                if (time->freed || !time->when) continue;
                // A deadline already past counts as 0. For example, deadlines 3 s ahead and 1 s
                // behind give first = 0.
                const std::int64_t left = std::max<std::int64_t>(to_us(*time->when) - now, 0);
                first = first ? std::min(*first, left) : left;
            }
        }
        timespec timeout{};
        // For example, first = 2'500'000 us gives 2 s and 500'000'000 ns. With no timer and no
        // defer, the null timeout below waits indefinitely.
        if (first) timeout = {static_cast<time_t>(*first / 1'000'000), static_cast<long>(*first % 1'000'000) * 1000};

        // Set before unlocking, so a changed() from another thread knows it must write to the
        // eventfd.
        polling_ = true;
        lock.unlock();
        const int ready = ::ppoll(pollfds_.data(), pollfds_.size(), first ? &timeout : nullptr, nullptr);
        lock.lock();
        polling_ = false;
        if (ready <= 0) {
            // After a failed or timed-out ppoll() no slot counts as ready, so run_ios() calls
            // nothing.
            for (pollfd& slot : pollfds_) slot.revents = 0;
        }
        if (pollfds_[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd_, &count, sizeof count);
        }
        // From here on, a new change writes to the eventfd again.
        wake_pending_ = false;
        run_timers();
        run_ios();
    }
}

// Callbacks may add events (appended, so indices stay valid) and free any
// (marked only), so the lists are walked by index.
void PulseLoop::run_defers() {
    for (std::size_t i = 0; i < defers_.size(); ++i) {
        Defer& defer = *defers_[i];
        if (!defer.freed && defer.enabled) {
            defer.callback(&api_, reinterpret_cast<pa_defer_event*>(&defer), defer.userdata);
        }
    }
}

void PulseLoop::run_timers() {
    // Read once, so a timer re-armed by a callback for a time already past fires on the next turn,
    // not this one.
    const std::int64_t now = unix_now_us();
    for (std::size_t i = 0; i < times_.size(); ++i) {
        Time& time = *times_[i];
        if (time.freed || !time.when || to_us(*time.when) > now) continue;
        const timeval when = *time.when;
        // Emptied before the callback, so a time_restart() made inside the callback is kept.
        time.when.reset();
        time.callback(&api_, reinterpret_cast<pa_time_event*>(&time), &when, time.userdata);
    }
}

void PulseLoop::run_ios() {
    for (std::size_t i = 0; i < ios_.size(); ++i) {
        Io& io = *ios_[i];
        // Skips events added during this turn, which still have poll_index -1, and those an
        // earlier callback disabled.
        if (io.freed || io.poll_index < 0 || io.events == PA_IO_EVENT_NULL) continue;
        const short revents = pollfds_[static_cast<std::size_t>(io.poll_index)].revents;
        if (revents == 0) continue;
        io.callback(&api_, reinterpret_cast<pa_io_event*>(&io), io.fd, from_poll(revents), io.userdata);
    }
}

void PulseLoop::release_freed() {
    if (!freed_) return;
    freed_ = false;
    // Taken out of the lists first: a destroy callback may add or free events.
    const auto take = [](auto& list) {
        // stable_partition keeps the survivors in their order and moves the freed ones to the end.
        auto gone = std::stable_partition(list.begin(), list.end(), [](auto& e) { return !e->freed; });
        std::vector<typename std::decay_t<decltype(list)>::value_type> taken(std::make_move_iterator(gone),
                                                                               std::make_move_iterator(list.end()));
        list.erase(gone, list.end());
        return taken;
    };
    auto ios = take(ios_);
    auto times = take(times_);
    auto defers = take(defers_);
    // The taken events are deleted when these vectors go out of scope, after every destroy
    // callback has run.
    destroy_all(ios, times, defers);
}

}  // namespace platform
