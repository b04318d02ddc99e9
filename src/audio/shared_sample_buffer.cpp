/*
 * Implements the consumer side: taking every sample at once by swapping vectors, and counting.
 */
#include "audio/shared_sample_buffer.h"

namespace audio {

void SharedSampleBuffer::take_all(std::vector<float>& out) {
    // The clearing happens before the lock, so the lock covers only the swap.
    out.clear();
    std::lock_guard lock(mutex_);
    samples_.swap(out);
}

std::vector<float> SharedSampleBuffer::take_all() {
    std::vector<float> out;
    take_all(out);
    return out;
}

std::size_t SharedSampleBuffer::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace audio
