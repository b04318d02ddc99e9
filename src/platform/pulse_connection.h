// A PulseAudio client connection with its own main loop: the loop's thread
// runs every callback of the context and of its streams.
#pragma once

#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

#include "base/result.h"
#include "platform/pulse_loop.h"

namespace platform {

class PulseConnection {
public:
    // Starts the loop thread (named `thread_name` when given) and connects
    // to the default server; blocks until the context is ready or has failed.
    static base::Result<std::unique_ptr<PulseConnection>> open(const char* client_name,
                                                                const char* thread_name = nullptr);
    // Disconnects and stops the loop, waiting for its thread. Not from
    // the loop's own thread.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }

    // Holds the loop's lock, as every call into the context must.
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection) : loop_(*connection.loop_) { loop_.lock(); }
        ~Lock() { loop_.unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PulseLoop& loop_;
    };

    // With the lock held: releases it until a callback calls signal().
    void wait() const { loop_->wait(); }
    // With the lock held: waits until `operation` has finished and
    // releases it. Its callback must call signal().
    void wait_for(pa_operation* operation) const;
    // From a callback on the loop thread: wakes wait / wait_for callers.
    void signal() const { loop_->signal(); }
    // The description of the context's last error (lock held).
    std::string last_error() const;

private:
    PulseConnection() = default;
    std::unique_ptr<PulseLoop> loop_;
    pa_context* context_ = nullptr;
};

}  // namespace platform
