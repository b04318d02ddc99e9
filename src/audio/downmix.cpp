#include "audio/downmix.h"

#include <algorithm>

namespace audio {

std::uint32_t send_rate_for(std::uint32_t device_rate) { return std::min(device_rate, TARGET_SAMPLE_RATE); }

DownmixState::DownmixState(std::shared_ptr<SharedSampleBuffer> target, std::uint32_t device_rate,
                           std::size_t channels)
    : buffer(std::move(target)),
      ratio(std::max(static_cast<double>(device_rate) / static_cast<double>(TARGET_SAMPLE_RATE), 1.0)),
      channel_count(channels) {}

namespace {

// Mono value of one frame: the channels summed in order, then averaged.
template <std::size_t Channels>
inline float frame_mono(const float* frame) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < Channels; ++i) sum += frame[i];
    // Division by a power of two is exact as a multiplication.
    if constexpr ((Channels & (Channels - 1)) == 0) {
        return sum * (1.0f / static_cast<float>(Channels));
    } else {
        return sum / static_cast<float>(Channels);
    }
}

inline float frame_mono(const float* frame, std::size_t length) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i) sum += frame[i];
    return sum / static_cast<float>(length);
}

inline void accumulate(DownmixState& state, SharedSampleBuffer::AppendLock& append, float mono) {
    state.sum += mono;
    state.count += 1;
    state.phase += 1.0;
    if (state.phase >= state.ratio) {
        append.push(state.sum / static_cast<float>(state.count));
        state.sum = 0.0f;
        state.count = 0;
        state.phase -= state.ratio;
    }
}

// Whole frames with the channel count known at compile time, so the common
// mono and stereo devices run without an inner loop.
template <std::size_t Channels>
std::size_t downmix_whole_frames(DownmixState& state, SharedSampleBuffer::AppendLock& append,
                                 std::span<const float> block) {
    const std::size_t frames = block.size() / Channels;
    const float* data = block.data();
    for (std::size_t f = 0; f < frames; ++f) accumulate(state, append, frame_mono<Channels>(data + f * Channels));
    return frames * Channels;
}

}  // namespace

void downmix_data_callback(DownmixState& state, std::span<const float> block) {
    const std::size_t frame_size = std::max<std::size_t>(state.channel_count, 1);
    auto append = state.buffer->lock_for_append();
    std::size_t start = 0;
    if (frame_size == 1) {
        start = downmix_whole_frames<1>(state, append, block);
    } else if (frame_size == 2) {
        start = downmix_whole_frames<2>(state, append, block);
    }
    for (; start < block.size(); start += frame_size) {
        // A short last piece counts as a frame of its own length.
        const std::size_t length = std::min(frame_size, block.size() - start);
        accumulate(state, append, frame_mono(block.data() + start, length));
    }
}

}  // namespace audio
