// A long outage followed by a slow link. While the network is down the
// first peer reads nothing and every connection attempt goes unanswered
// until its time-out; once it is back, each fresh connection takes only a
// few tens of kilobytes at once and then stands still for a while, as a
// real socket does before the peer has acknowledged anything, and then
// drains at the link's rate.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>

#include "audio/reconnect.h"
#include "audio/system_audio_session.h"
#include "audio/velk_interview_session.h"
#include "session_harness.h"

namespace {

using namespace std::chrono_literals;
using audio::MonoInstant;
using audio_test::FakePeer;

constexpr auto SPEECH_BEFORE_OUTAGE = 1s;
constexpr auto OUTAGE = 20s;
// How long a fresh connection stands still after its first bytes.
constexpr auto STAND_STILL = 1500ms;
// What a link of `kb_per_second` takes per 50 ms pause.
constexpr std::size_t per_tick(std::size_t kb_per_second) {
    return kb_per_second * 1024 * audio::SESSION_TICK.count() / 1000;
}
// Speech after the first connection that the network lets through.
constexpr auto SPEECH_AFTER_OUTAGE = 10s;
constexpr int SAMPLES_PER_MS = 16;

struct SlowLinkSession : audio_test::SessionHarness {
    bool mic;
    std::size_t taken_at_once;
    std::size_t drained_per_tick;
    MonoInstant started = clock.manual().now();

    std::mutex mutex;
    int fed = 0;  // samples so far
    MonoInstant fed_until = started;
    bool feeding = true;
    std::shared_ptr<FakePeer> first;
    std::optional<MonoInstant> outage_until;
    // The peers that answered once the network was back, with the time.
    std::vector<std::pair<std::shared_ptr<FakePeer>, MonoInstant>> later;
    std::optional<int> fed_at_first_answer;

    // The dual-audio session's two threads share the manual clock; each
    // pause of the main thread waits for one of the microphone thread, so
    // that the main thread cannot run the clock ahead of the other.
    std::thread::id main_thread;
    std::mutex turn_mutex;
    std::condition_variable turn;
    int mic_pauses = 0;

    SlowLinkSession(bool mic_path, std::size_t at_once, std::size_t drained)
        : mic(mic_path), taken_at_once(at_once), drained_per_tick(drained) {
        audio::StreamConfig mono_16k{1, 16000};
        capture().spec() = {};
        capture().spec().config = mono_16k;
        host.output.spec().block_on_play.clear();
        // The other connection of the dual-audio session streams as usual.
        service.accept_when_unscripted(true, !mic);
        for (int i = 0; i < 30; ++i) {
            service.script([this](const std::string&) { return connect(); }, mic);
        }
        clock.script([this](int, std::chrono::milliseconds tick) {
            on_pause(tick);
            if (mic) take_turns();
        });
    }

    audio_test::FakeEndpoint& capture() { return mic ? host.input : host.output; }

    // Feeds what the device captured up to now (locked).
    void feed_until_now() {
        const MonoInstant now = clock.manual().now();
        if (feeding && now > fed_until) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - fed_until).count();
            capture().feed(audio_test::counted_block(fed, static_cast<std::size_t>(ms * SAMPLES_PER_MS)));
        }
        fed_until = now;
    }

    base::Result<audio::AudioSocket> connect() {
        std::lock_guard lock(mutex);
        const MonoInstant now = clock.manual().now();
        if (!first) {
            first = std::make_shared<FakePeer>();
            return first->socket();
        }
        if (outage_until && now < *outage_until) {
            // Unanswered: the attempt takes its whole time-out.
            clock.manual().advance(audio::CONNECT_TIMEOUT);
            return base::fail(std::string(audio::CANT_REACH_TEXT));
        }
        feed_until_now();
        if (!fed_at_first_answer) fed_at_first_answer = fed;
        auto peer = std::make_shared<FakePeer>();
        peer->limit_writes(taken_at_once);
        peer->drain_at(drained_per_tick);
        later.emplace_back(peer, now);
        return peer->socket();
    }

    void on_pause(std::chrono::milliseconds tick) {
        std::lock_guard lock(mutex);
        const MonoInstant now = clock.manual().now();
        if (!outage_until && first && now - started >= SPEECH_BEFORE_OUTAGE) {
            first->block_writes();
            outage_until = now + OUTAGE;
        }
        for (const auto& [peer, since] : later) {
            if (now - since >= STAND_STILL) peer->drain(tick);
        }
        feed_until_now();
        if (later.empty() || now - later.front().second < SPEECH_AFTER_OUTAGE) return;
        feeding = false;
        // Stop once every sample fed has arrived or been dropped.
        std::size_t accounted = audio_test::pcm_of(*first).size() + dropped_bytes() / 2;
        for (const auto& [peer, since] : later) accounted += audio_test::pcm_of(*peer).size();
        if (accounted >= static_cast<std::size_t>(fed)) run_state.clear_running();
    }

    void take_turns() {
        std::unique_lock lock(turn_mutex);
        if (std::this_thread::get_id() != main_thread) {
            ++mic_pauses;
            turn.notify_all();
            return;
        }
        const int seen = mic_pauses;
        turn.wait_for(lock, 10s, [&] { return mic_pauses != seen || !run_state.is_running(); });
    }

    void run() {
        main_thread = std::this_thread::get_id();
        if (mic) {
            audio::run_velk_interview_session(args(), run_state, env());
        } else {
            audio::run_system_audio_session(args(), run_state, env());
        }
        EXPECT_FALSE(clock.ran_away()) << summary();
    }

    // Bytes the sessions logged as dropped from what they carried.
    std::size_t dropped_bytes() const {
        std::size_t total = 0;
        for (const auto& line : recorder.logs()) {
            const auto at = line.find("] Dropped ");
            if (at != std::string::npos) total += std::stoul(line.substr(at + 10));
        }
        return total;
    }
};

TEST(SlowLinkAfterAnOutage, AFreshConnectionTakesTheCarriedAudioAndItsOwnAtMostOneReconnectionLater) {
    // The audio itself is 32 KB/s; the slowest links drain little more.
    const struct {
        const char* name;
        bool mic;
        std::size_t at_once;
        std::size_t drained_per_tick;
    } rows[] = {
        {"system audio, 16 KB at once", false, 16 * 1024, per_tick(1280)},
        {"system audio, 32 KB at once", false, 32 * 1024, per_tick(1280)},
        {"system audio, 47 KB at once", false, 47 * 1024, per_tick(1280)},
        {"system audio, 40 KB/s", false, 16 * 1024, per_tick(40)},
        {"system audio, 64 KB/s", false, 16 * 1024, per_tick(64)},
        {"system audio, 96 KB/s", false, 16 * 1024, per_tick(96)},
        {"dual-audio microphone, 16 KB at once", true, 16 * 1024, per_tick(1280)},
        {"dual-audio microphone, 32 KB at once", true, 32 * 1024, per_tick(1280)},
        {"dual-audio microphone, 47 KB at once", true, 47 * 1024, per_tick(1280)},
        {"dual-audio microphone, 40 KB/s", true, 16 * 1024, per_tick(40)},
        {"dual-audio microphone, 64 KB/s", true, 16 * 1024, per_tick(64)},
        {"dual-audio microphone, 96 KB/s", true, 16 * 1024, per_tick(96)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SlowLinkSession session(row.mic, row.at_once, row.drained_per_tick);
        session.run();

        const auto statuses = session.recorder.statuses();
        const std::string lost = "error: " + std::string(audio::NETWORK_LOST_TEXT);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), lost), 0) << session.summary();
        EXPECT_EQ(statuses.back(), "stopped");
        ASSERT_FALSE(session.later.empty()) << "the network never came back";
        EXPECT_LE(session.later.size(), 2u) << "one more reconnection at most once the network is back";

        // Every sample is either received once, in order, or logged as
        // dropped; from the first answer on, none is dropped.
        std::vector<std::int16_t> arrived = audio_test::pcm_of(*session.first);
        for (std::size_t i = 0; i < arrived.size(); ++i) {
            ASSERT_EQ(arrived[i], static_cast<std::int16_t>(i % audio_test::COUNTED_WRAP)) << "sample " << i;
        }
        for (const auto& [peer, since] : session.later) {
            const auto more = audio_test::pcm_of(*peer);
            arrived.insert(arrived.end(), more.begin(), more.end());
        }
        EXPECT_EQ(arrived.size() + session.dropped_bytes() / 2, static_cast<std::size_t>(session.fed));
        const std::size_t after = static_cast<std::size_t>(session.fed - *session.fed_at_first_answer);
        ASSERT_GE(arrived.size(), after);
        for (std::size_t i = 0; i < after; ++i) {
            const int want = (*session.fed_at_first_answer + static_cast<int>(i)) % audio_test::COUNTED_WRAP;
            ASSERT_EQ(arrived[arrived.size() - after + i], want) << "sample " << i << " after the network came back";
        }
    }
}

}  // namespace
