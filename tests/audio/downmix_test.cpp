/*
 * Checks that interleaved float blocks are averaged across channels to mono and that groups of
 * frames are averaged to bring the rate down to at most 16 kHz. Stream pairs a shared buffer with
 * a DownmixState built on it: feed runs the data callback and take drains the output. The state
 * carries a phase and a partial sum between calls, so feeds split into pieces must match one whole
 * feed.
 */
#include "audio/downmix.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using audio::DownmixState;
using audio::SharedSampleBuffer;

struct Stream {
    Stream(std::uint32_t rate, std::size_t channels)
        : buffer(std::make_shared<SharedSampleBuffer>()), state(buffer, rate, channels) {}

    void feed(const std::vector<float>& block) { audio::downmix_data_callback(state, block); }
    std::vector<float> take() { return buffer->take_all(); }

    // Declared before state, so it is built first and state's constructor receives a live pointer
    // rather than an empty one.
    std::shared_ptr<SharedSampleBuffer> buffer;
    DownmixState state;
};

// Frames whose mono value is the frame's index (every channel equal).
std::vector<float> ramp(std::size_t first, std::size_t frames, std::size_t channels) {
    std::vector<float> block;
    for (std::size_t f = 0; f < frames; ++f) block.insert(block.end(), channels, static_cast<float>(first + f));
    return block;
}

TEST(SendRate, IsTheDeviceRateCappedAt16k) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {48000, 16000}, {44100, 16000}, {16000, 16000}, {8000, 8000}, {22050, 16000}};
    for (auto [rate, expected] : cases) EXPECT_EQ(audio::send_rate_for(rate), expected) << rate;
}

TEST(Downmix, RatioFollowsTheDeviceRateAndNeverDropsBelowOne) {
    // The ratio is rate / 16000 with a floor of 1: 44100 gives 2.75625, and 8000 gives 1 rather
    // than 0.5.
    const std::pair<std::uint32_t, double> cases[] = {
        {48000, 3.0}, {44100, 2.75625}, {32000, 2.0}, {22050, 1.378125}, {16000, 1.0}, {8000, 1.0}};
    for (auto [rate, ratio] : cases) {
        Stream stream(rate, 2);
        EXPECT_DOUBLE_EQ(stream.state.ratio, ratio) << rate;
    }
}

TEST(Downmix, OppositeStereoChannelsCancel) {
    Stream stream(48000, 2);
    std::vector<float> block;
    // 960 frames / 3 = 320 outputs, each the mean of +0.5 and -0.5.
    for (int f = 0; f < 960; ++f) {
        block.push_back(0.5f);
        block.push_back(-0.5f);
    }
    stream.feed(block);
    const auto out = stream.take();
    ASSERT_EQ(out.size(), 320u);
    for (float sample : out) EXPECT_EQ(sample, 0.0f);
}

TEST(Downmix, A48kOutputSampleAveragesThreeFramesAcrossBlocks) {
    Stream stream(48000, 1);
    // Frames 1 to 3 average to 2; frame 4 waits as phase 1 and count 1, and (4 + 5 + 6) / 3 = 5
    // follows in the next call.
    stream.feed({1.0f, 2.0f, 3.0f, 4.0f});
    EXPECT_EQ(stream.take(), (std::vector<float>{2.0f}));
    EXPECT_DOUBLE_EQ(stream.state.phase, 1.0);
    EXPECT_EQ(stream.state.count, 1u);
    stream.feed({5.0f, 6.0f});
    EXPECT_EQ(stream.take(), (std::vector<float>{5.0f}));  // frames 4 to 6
}

TEST(Downmix, At44100TheOutputDependsOnlyOnTheFramesFed) {
    // Reference: one block of 441 frames.
    Stream whole(44100, 2);
    // 441 / 2.75625 = 160 periods, yet only 159 samples appear, because the leftover phase still
    // lies within one frame of the ratio.
    whole.feed(ramp(0, 441, 2));
    const auto expected = whole.take();
    EXPECT_EQ(expected.size(), 159u);
    EXPECT_LT(whole.state.phase, whole.state.ratio);
    EXPECT_GT(whole.state.phase, whole.state.ratio - 1.0);
    whole.feed(ramp(441, 1, 2));
    EXPECT_EQ(whole.take().size(), 1u) << "the next frame completes the 160th sample";

    // Each split sums to 441 frames and must reproduce the reference exactly, so nothing may
    // depend on where a block ends.
    const std::vector<std::size_t> splits[] = {{1, 440}, {220, 221}, {7, 100, 3, 331}, {440, 1}};
    for (const auto& split : splits) {
        Stream cut(44100, 2);
        std::size_t first = 0;
        std::vector<float> got;
        for (std::size_t frames : split) {
            cut.feed(ramp(first, frames, 2));
            first += frames;
            const auto part = cut.take();
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, expected) << "blocks of " << ::testing::PrintToString(split);
    }
}

TEST(Downmix, At8kEveryMonoValuePassesThrough) {
    Stream stream(8000, 2);
    stream.feed({0.25f, 0.75f, -1.0f, 0.0f, 0.1f, 0.1f});
    EXPECT_EQ(stream.take(), (std::vector<float>{0.5f, -0.5f, 0.1f}));
    EXPECT_EQ(audio::send_rate_for(8000), 8000u);
}

TEST(Downmix, SixChannelsAreReducedByTheirPlainMean) {
    Stream stream(16000, 6);
    // (1 + 2 + 3 + 4 + 5 + 9) / 6 = 4, and -6 / 6 = -1.
    stream.feed({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 9.0f, -6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(stream.take(), (std::vector<float>{4.0f, -1.0f}));
}

TEST(Downmix, AShortLastPieceCountsAsAFrameOfItsOwnLength) {
    Stream stream(16000, 4);
    // The trailing pair is averaged over its own length, (2 + 4) / 2 = 3, not over four channels.
    stream.feed({1.0f, 1.0f, 1.0f, 1.0f, 2.0f, 4.0f});
    EXPECT_EQ(stream.take(), (std::vector<float>{1.0f, 3.0f}));
}

TEST(SharedSampleBuffer, TakeAllEmptiesTheBuffer) {
    SharedSampleBuffer buffer;
    {
        auto append = buffer.lock_for_append();
        append.push(1.0f);
        append.push(2.0f);
    }
    // take_all replaces out's contents, so the 9 is gone.
    std::vector<float> out{9.0f};
    buffer.take_all(out);
    EXPECT_EQ(out, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(buffer.size(), 0u);
    buffer.take_all(out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
