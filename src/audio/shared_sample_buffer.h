// Mono samples at the send rate, handed from a capture callback (the
// producer, on the capture thread) to one session thread (the consumer).
// Shared through std::shared_ptr; the lock is held only to append one block
// or to take everything.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace audio {

class SharedSampleBuffer {
public:
    // Holds the lock for one block of appends (the capture callback).
    class AppendLock {
    public:
        explicit AppendLock(SharedSampleBuffer& buffer) : lock_(buffer.mutex_), samples_(buffer.samples_) {}
        void push(float sample) { samples_.push_back(sample); }

    private:
        std::lock_guard<std::mutex> lock_;
        std::vector<float>& samples_;
    };

    AppendLock lock_for_append() { return AppendLock(*this); }

    // Moves everything out into `out` (whose old content is dropped) and
    // leaves the buffer empty. `out`'s old storage becomes the buffer's, so
    // a consumer that passes the same vector each turn spares the producer
    // most reallocations.
    void take_all(std::vector<float>& out);
    std::vector<float> take_all();

    std::size_t size() const;

    // The capture behind the buffer has stopped for good (its error
    // callback ran); the session ends instead of waiting for samples.
    void mark_capture_stopped() { capture_stopped_ = true; }
    bool capture_stopped() const { return capture_stopped_; }

private:
    std::atomic<bool> capture_stopped_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
};

}  // namespace audio
