// Cost of the capture data callback (down-mixing 48 kHz stereo to 16 kHz
// mono) and of the PCM conversion, each as a ratio to a plain copy of the
// same bytes measured in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "audio/audio_socket.h"
#include "audio/downmix.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the optimiser from dropping work whose result is unused.
template <class T>
void keep(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

// Best of several trials, in nanoseconds per repetition of `work`.
double best_ns(int repetitions, const std::function<void()>& work) {
    double best = 1e300;
    for (int trial = 0; trial < 15; ++trial) {
        const auto start = Clock::now();
        for (int i = 0; i < repetitions; ++i) work();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / repetitions;
        best = std::min(best, ns);
    }
    return best;
}

std::vector<float> signal(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.8f * std::sin(0.01f * static_cast<float>(i));
    return samples;
}

}  // namespace

int main() {
    // 10 ms blocks at 48 kHz stereo; the session drains every 5 blocks.
    constexpr std::size_t FRAMES = 480;
    constexpr std::size_t CHANNELS = 2;
    constexpr int BLOCKS_PER_DRAIN = 5;
    const std::vector<float> block = signal(FRAMES * CHANNELS);
    std::vector<float> copy_target(block.size());

    auto buffer = std::make_shared<audio::SharedSampleBuffer>();
    audio::DownmixState state(buffer, 48000, CHANNELS);
    std::vector<float> drained;
    int blocks = 0;
    const double callback_ns = best_ns(2000, [&] {
        audio::downmix_data_callback(state, block);
        if (++blocks == BLOCKS_PER_DRAIN) {
            blocks = 0;
            buffer->take_all(drained);
            keep(drained.data());
        }
    });
    const double block_copy_ns = best_ns(2000, [&] {
        std::memcpy(copy_target.data(), block.data(), block.size() * sizeof(float));
        keep(copy_target.data());
    });

    // 100 ms of 16 kHz mono, as one drained buffer.
    const std::vector<float> mono = signal(1600);
    std::vector<float> mono_copy(mono.size());
    const double pcm_ns = best_ns(2000, [&] {
        auto bytes = audio::pcm16_from_samples(mono);
        keep(bytes.data());
    });
    const double mono_copy_ns = best_ns(2000, [&] {
        std::memcpy(mono_copy.data(), mono.data(), mono.size() * sizeof(float));
        keep(mono_copy.data());
    });

    std::printf("data callback, 48 kHz stereo: %.2f ns per input frame; %.1fx a plain copy of the block (%.2f ns per frame)\n",
                callback_ns / FRAMES, callback_ns / block_copy_ns, block_copy_ns / FRAMES);
    std::printf("PCM conversion, 16 kHz mono: %.2f ns per sample; %.1fx a plain copy of the samples (%.2f ns per sample)\n",
                pcm_ns / mono.size(), pcm_ns / mono_copy_ns, mono_copy_ns / mono.size());
    std::printf("real-time share of the callback: %.5f%% of one core\n", 100.0 * callback_ns / 10e6);
    return 0;
}
