#include "audio/downmix.h"

#include <algorithm>

namespace audio {

std::uint32_t send_rate_for(std::uint32_t device_rate) { return std::min(device_rate, TARGET_SAMPLE_RATE); }

DownmixState::DownmixState(std::shared_ptr<SharedSampleBuffer> target, std::uint32_t device_rate,
                           std::size_t channels)
    : buffer(std::move(target)),
      ratio(std::max(static_cast<double>(device_rate) / static_cast<double>(TARGET_SAMPLE_RATE), 1.0)),
      channel_count(channels) {}

void downmix_data_callback(DownmixState& state, std::span<const float> block) {
    const std::size_t frame_size = std::max<std::size_t>(state.channel_count, 1);
    auto append = state.buffer->lock_for_append();
    for (std::size_t start = 0; start < block.size(); start += frame_size) {
        // A short last piece would count as a frame of its own length.
        const std::size_t length = std::min(frame_size, block.size() - start);
        float frame_sum = 0.0f;
        for (std::size_t i = 0; i < length; ++i) frame_sum += block[start + i];
        const float mono = frame_sum / static_cast<float>(length);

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
}

}  // namespace audio
