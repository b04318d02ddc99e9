// Down-mixing and rate reduction of one capture stream: interleaved 32-bit
// float frames at the device's rate become mono samples at
// min(device rate, TARGET_SAMPLE_RATE), by a box average over the frames
// since the previous output followed by decimation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/shared_sample_buffer.h"

namespace audio {

inline constexpr std::uint32_t TARGET_SAMPLE_RATE = 16000;

// The rate a stream is sent at (and announced to the service as).
std::uint32_t send_rate_for(std::uint32_t device_rate);

// One per stream, owned by its data callback; carries over between blocks,
// so the output does not depend on how the audio is cut into blocks.
struct DownmixState {
    DownmixState(std::shared_ptr<SharedSampleBuffer> target, std::uint32_t device_rate, std::size_t channels);

    std::shared_ptr<SharedSampleBuffer> buffer;
    double ratio;         // input frames per output sample, at least 1
    double phase = 0.0;   // frames since the last output, less what earlier outputs consumed
    float sum = 0.0f;     // sum of the mono values since the last output
    std::uint32_t count = 0;
    std::size_t channel_count;
};

// The data callback of every down-mixing stream (microphone, system-audio
// loopback, dual-audio loopback): one block of interleaved samples. Runs on
// the capture thread: no I/O, no logging, allocates only when the buffer
// grows. Holds the buffer's lock for the whole block.
void downmix_data_callback(DownmixState& state, std::span<const float> block);

}  // namespace audio
