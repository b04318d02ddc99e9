/*
 * Tests reconnection: the jittered pause before each attempt, swapping a fresh token into the
 * stream URL, and the backoff loop's attempts, waits, logs, outage notices and final error text.
 * It also tests how close codes on the microphone connection are handled. The loop tests run
 * reconnect_with_backoff under a manual clock with a scripted connector that records each
 * attempted URL and time and fails the first fail_first attempts. on_sleep hooks change running,
 * the token or the failure text between attempts.
 */
#include <gtest/gtest.h>

#include "audio/reconnect.h"
#include "net_memory_stream.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing::MemoryClient;
using testing::Recorder;
using Status = Recorder::Status;

// Builds a wall time the given seconds and nanoseconds from the epoch; negative seconds give a
// time before 1970.
WallInstant wall_at(std::int64_t seconds, std::int64_t nanoseconds) {
    return WallInstant{} + std::chrono::duration_cast<WallInstant::duration>(std::chrono::seconds(seconds) +
                                                                              std::chrono::nanoseconds(nanoseconds));
}

TEST(ReconnectPauseTest, JitterComesFromTheSubSecondNanoseconds) {
    struct Case {
        std::int64_t base;
        WallInstant wall;
        std::int64_t pause_ms;
    };
    // Per the table, the pause is 80% of the base plus the nanoseconds mod (40% of the base plus
    // one): base 2000 at 800 ns gives 1600 + 800 mod 801 = 2400.
    const Case cases[] = {
        {1000, wall_at(1'700'000'000, 0), 800},
        {1000, wall_at(1'700'000'000, 400), 1200},          // 400 mod 401
        {1000, wall_at(1'700'000'000, 401), 800},           // wraps
        {1000, wall_at(1'700'000'000, 999'999'999), 800 + 999'999'999 % 401},
        {2000, wall_at(5, 800), 2400},                      // 800 mod 801
        {4000, wall_at(5, 1600), 4800},
        {8000, wall_at(5, 3200), 9600},
        {8000, wall_at(5, 3201), 6400},
        {1000, wall_at(-5, 123), 800},                      // before 1970: no jitter
        {8000, wall_at(-1, 999), 6400},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reconnect_pause(c.base, c.wall).count(), c.pause_ms)
            << "base " << c.base << ", wall ns " << c.wall.time_since_epoch().count();
    }
}

TEST(ReconnectPauseTest, PausesStayWithinTheirBounds) {
    // Each row is 80% and 120% of the matching base delay, in attempt order.
    const std::pair<std::int64_t, std::int64_t> bounds[] = {{800, 1200}, {1600, 2400}, {3200, 4800}, {6400, 9600}};
    for (std::size_t i = 0; i < RECONNECT_BASE_DELAYS_MS.size(); ++i) {
        // Steps through about 127 sub-second values spread across the whole second.
        for (std::int64_t ns = 0; ns < 1'000'000'000; ns += 7'919'113) {
            const auto pause = reconnect_pause(RECONNECT_BASE_DELAYS_MS[i], wall_at(1'700'000'000, ns)).count();
            ASSERT_GE(pause, bounds[i].first) << "attempt " << i + 1 << ", ns " << ns;
            ASSERT_LE(pause, bounds[i].second) << "attempt " << i + 1 << ", ns " << ns;
        }
    }
}

TEST(UrlWithTokenTest, TheTokenValueIsSwapped) {
    const std::string url = "wss://h/api/audio-stream?token=old%2B&encoding=linear16&sample_rate=16000&channels=1";
    struct Case {
        std::string url;
        std::string token;
        std::string expected;
    };
    // The token is form-encoded into the existing token value wherever it stands; an empty token,
    // or a URL with no token parameter, is left unchanged.
    const Case cases[] = {
        {url, "new+/=", "wss://h/api/audio-stream?token=new%2B%2F%3D&encoding=linear16&sample_rate=16000&channels=1"},
        {url, "", url},
        {"wss://h/p?channels=1&token=old", "n e", "wss://h/p?channels=1&token=n+e"},
        {"wss://h/p?channels=1", "new", "wss://h/p?channels=1"},
        {"wss://h/p?token=&channels=1", "x", "wss://h/p?token=x&channels=1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(url_with_token(c.url, c.token), c.expected) << "url " << c.url << ", token " << c.token;
    }
}

// A reconnection with a manual clock and a scripted connector.
struct ReconnectFixture : ::testing::Test {
    ManualClock manual;
    // Installed right after manual is built, so every clock read in the loop sees the manual
    // clock.
    ScopedClockOverride use_clock{manual};
    Recorder recorder;
    // Starts with no stall, no outage and no notice shown; the text is the streaming message
    // announced on recovery.
    LinkHealth health{std::nullopt, std::nullopt, "Capturing system audio...", false};
    bool running = true;
    std::string token;
    std::vector<std::string> attempted_urls;
    std::vector<MonoInstant> attempt_times;
    int fail_first = 0;  // attempts that fail before one succeeds
    std::string failure_text = "Can't reach the audio service - check your internet connection and try again.";
    std::string end_text;  // what a session ends with when none came
    std::shared_ptr<testing::MemoryStreamState> opened_state;
    const AudioStreamUrl url =
        "wss://h/api/audio-stream?token=old&encoding=linear16&sample_rate=16000&channels=1&keyterms=a";

    std::optional<AudioSocket> run() {
        const MonoInstant start = manual.now();
        // Whether an attempt fails depends on how many attempts were made so far, so tests that
        // loop must clear attempted_urls first.
        auto result = reconnect_with_backoff(
            url, [this] { return running; }, "interview", recorder.app, health, [this] { return token; },
            [this, start](const std::string& attempt_url, const StopCheck&) -> base::Result<AudioSocket> {
                attempted_urls.push_back(attempt_url);
                attempt_times.push_back(manual.now());
                (void)start;
                // The first fail_first attempts fail with whatever failure_text holds at that
                // moment, which on_sleep hooks may change.
                if (static_cast<int>(attempted_urls.size()) <= fail_first) return base::fail(failure_text);
                MemoryClient peer;
                // Kept so tests can inspect the stream after peer and its client are gone.
                opened_state = peer.state;
                return AudioSocket(std::move(peer.client));
            });
        if (!result) {
            end_text = result.error();
            return std::nullopt;
        }
        return std::move(result).value();
    }
};

TEST_F(ReconnectFixture, FirstAttemptSucceedsAfterItsPause) {
    manual.set_wall(wall_at(1'700'000'000, 250));  // jitter 250: pause 1050 ms
    health.stall_since = manual.now();
    const MonoInstant start = manual.now();
    auto socket = run();
    ASSERT_TRUE(socket.has_value());
    ASSERT_EQ(attempt_times.size(), 1u);
    // Waited in 100 ms steps until the pause had passed.
    EXPECT_EQ(attempt_times[0] - start, 1100ms);
    EXPECT_EQ(recorder.own_lines(), (std::vector<std::string>{"[interview] Reconnected (attempt 1)"}));
    // A successful reconnection clears the stall that was set before it.
    EXPECT_FALSE(health.stall_since.has_value());
    // The opened socket must have been switched to nonblocking.
    EXPECT_TRUE(opened_state->nonblocking);
    EXPECT_EQ(attempted_urls[0], url) << "an empty token keeps the URL";
}

TEST_F(ReconnectFixture, FourFailuresGiveNoneAfterAllPauses) {
    manual.set_wall(wall_at(-10, 0));  // no jitter: 800, 1600, 3200, 6400 ms
    fail_first = 4;
    const MonoInstant start = manual.now();
    EXPECT_FALSE(run().has_value());
    ASSERT_EQ(attempt_times.size(), 4u);
    EXPECT_EQ(attempt_times[0] - start, 800ms);
    EXPECT_EQ(attempt_times[1] - attempt_times[0], 1600ms);
    EXPECT_EQ(attempt_times[2] - attempt_times[1], 3200ms);
    EXPECT_EQ(attempt_times[3] - attempt_times[2], 6400ms);
    std::vector<std::string> expected;
    // Each failed attempt logs one line with its number and the failure text.
    for (int k = 1; k <= 4; ++k) {
        expected.push_back("[interview] Reconnect attempt " + std::to_string(k) +
                           " failed: Can't reach the audio service - check your internet connection and try again.");
    }
    // The waits also raised the outage notice once.
    EXPECT_EQ(recorder.own_lines(), expected);
    // The 12 s of pauses raise the outage notice a single time.
    EXPECT_EQ(recorder.statuses, (std::vector<Status>{{"connecting", "Network issue - reconnecting..."}}));
}

TEST_F(ReconnectFixture, TotalPausesOfAFailedReconnectionStayWithinTwelveToEighteenSeconds) {
    // A value that gives no jitter, 1600 ns, and the largest value, so each pause gets a different
    // jitter.
    const std::int64_t sub_seconds[] = {0, 1600, 999'999'999};
    for (const std::int64_t ns : sub_seconds) {
        ManualClock local;
        // A fresh clock for each value, overriding the fixture's clock only for this iteration.
        ScopedClockOverride use_local(local);
        local.set_wall(wall_at(1'700'000'000, ns));
        fail_first = 4;
        // Clearing restarts the connector's count, so all four attempts fail again.
        attempted_urls.clear();
        const MonoInstant start = local.now();
        EXPECT_FALSE(run().has_value());
        const auto waited = local.now() - start;
        // No jitter gives 800 + 1600 + 3200 + 6400 = 12000 ms; full jitter gives 1200 + 2400 +
        // 4800 + 9600 = 18000 ms.
        EXPECT_GE(waited, 12s) << "ns " << ns;
        EXPECT_LE(waited, 18s + 400ms) << "ns " << ns;  // each pause rounds up to its 100 ms step
    }
}

TEST_F(ReconnectFixture, AStopDuringTheThirdPauseReturnsWithinOneStep) {
    manual.set_wall(wall_at(-10, 0));
    fail_first = 4;
    MonoInstant stopped_at{};
    // Stops the session once the third pause, the one after the second attempt, has run for at
    // least 1 s.
    manual.on_sleep([&](std::chrono::milliseconds) {
        if (attempted_urls.size() == 2 && running && manual.now() - attempt_times[1] >= 1s) {
            running = false;
            stopped_at = manual.now();
        }
    });
    const auto lines_before = recorder.own_lines().size();
    EXPECT_FALSE(run().has_value());
    EXPECT_EQ(attempted_urls.size(), 2u) << "an attempt after the stop";
    // The loop must see the stop within one 100 ms sleep step.
    EXPECT_LE(manual.now() - stopped_at, 100ms);
    // A stop during a pause logs nothing of its own.
    EXPECT_EQ(recorder.own_lines().size(), lines_before + 2) << "only the two failed attempts are logged";
}

TEST_F(ReconnectFixture, ANotRunningSessionNeverAttempts) {
    running = false;
    EXPECT_FALSE(run().has_value());
    EXPECT_TRUE(attempted_urls.empty());
    // Not even a log line is written.
    EXPECT_TRUE(recorder.lines.empty());
    EXPECT_EQ(manual.slept(), 0ms);
}

TEST_F(ReconnectFixture, OnlyFourRefusalsForAnExpiredSignInEndWithTheSignInText) {
    const std::string expired = "Your sign-in has expired - please sign in again.";
    const std::string lost = "Network connection lost - check your internet, then click Start to reconnect.";
    const std::string unreachable = failure_text;
    // The sign-in text ends the loop only when all four attempts were refused for an expired
    // sign-in; any other mix, or a stop, ends with the lost-connection text.
    const struct {
        const char* name;
        std::vector<std::string> refusals;  // the attempts' failure texts, in order
        bool stop_after_first;
        std::string end_text;
    } rows[] = {
        {"four 401s", {expired, expired, expired, expired}, false, expired},
        {"three 401s, then unreachable", {expired, expired, expired, unreachable}, false, lost},
        {"unreachable, then three 401s", {unreachable, expired, expired, expired}, false, lost},
        {"a 401, then a stop", {expired}, true, lost},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ManualClock local;
        ScopedClockOverride use_local(local);
        running = true;
        attempted_urls.clear();
        fail_first = 4;
        // Runs during each pause: it sets the next attempt's failure text from the row, indexed by
        // attempts made so far, and in the stop row ends the session after the first attempt.
        local.on_sleep([&](std::chrono::milliseconds) {
            if (row.stop_after_first && !attempted_urls.empty()) running = false;
            if (attempted_urls.size() < row.refusals.size()) failure_text = row.refusals[attempted_urls.size()];
        });
        // The first attempt comes before any pause, so its text is set here.
        failure_text = row.refusals[0];
        EXPECT_FALSE(run().has_value());
        EXPECT_EQ(attempted_urls.size(), row.refusals.size());
        EXPECT_EQ(end_text, row.end_text);
    }
}

TEST_F(ReconnectFixture, TheNewestTokenIsSwappedInBeforeEachAttempt) {
    // One failure, then success, so exactly two URLs are tried.
    fail_first = 1;
    token = "first+token";
    manual.on_sleep([&](std::chrono::milliseconds) {
        // Changes the token during the pause after the first attempt, so the second attempt must
        // read it again.
        if (attempted_urls.size() == 1) token = "second/token";
    });
    ASSERT_TRUE(run().has_value());
    ASSERT_EQ(attempted_urls.size(), 2u);
    // The + and / in the tokens are form-encoded as %2B and %2F.
    EXPECT_EQ(attempted_urls[0],
              "wss://h/api/audio-stream?token=first%2Btoken&encoding=linear16&sample_rate=16000&channels=1&keyterms=a");
    EXPECT_EQ(attempted_urls[1],
              "wss://h/api/audio-stream?token=second%2Ftoken&encoding=linear16&sample_rate=16000&channels=1&keyterms=a");
    // Each attempt gets its own URL and the session's URL stays as it was.
    EXPECT_NE(url.find("token=old&"), std::string::npos) << "the session's URL changed";
    EXPECT_EQ(recorder.own_lines().back(), "[interview] Reconnected (attempt 2)");
}

TEST_F(ReconnectFixture, AnOutageThatBeganEarlierShowsItsNoticeDuringTheFirstPause) {
    manual.set_wall(wall_at(1'700'000'000, 400));  // the longest first pause, 1200 ms
    // 4 s into the outage, the 1200 ms pause carries it past the point where the notice is due.
    health.outage_since = manual.now() - 4s;
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(recorder.statuses, (std::vector<Status>{{"connecting", "Network issue - reconnecting..."}}));
    // The notice stays recorded so the next completed send announces streaming again.
    EXPECT_TRUE(health.notice_shown);
    EXPECT_TRUE(health.outage_since.has_value());
}

TEST_F(ReconnectFixture, AnOutageWhoseNoticeWasShownShowsNoMore) {
    // 30 s into an outage whose notice was already shown.
    health.outage_since = manual.now() - 30s;
    health.notice_shown = true;
    ASSERT_TRUE(run().has_value());
    // The notice is not repeated.
    EXPECT_TRUE(recorder.statuses.empty());
}

TEST(VelkMicCloseTest, CloseCodesOfTheMicrophoneConnection) {
    struct Case {
        std::optional<CloseFrame> frame;
        bool ends;
        std::string line;
        std::vector<Status> statuses;
    };
    // Only 4003 and 4005 end the session, each with its own error status; other codes and a
    // missing close frame log the generic line, return false and set no status.
    const Case cases[] = {
        {CloseFrame{4003, "idle"}, true, "[velk-mic] Session idle - server closed connection",
         {{"error", "Session closed due to inactivity. Click Start to reconnect."}}},
        {CloseFrame{4005, ""}, true, "[velk-mic] Replaced by a newer session",
         {{"error", "This session was replaced by a newer one on your account."}}},
        {CloseFrame{1001, "going away"}, false, "[velk-mic] Server closed connection", {}},
        {CloseFrame{1000, ""}, false, "[velk-mic] Server closed connection", {}},
        {std::nullopt, false, "[velk-mic] Server closed connection", {}},
    };
    for (const Case& c : cases) {
        // Names each case by its close code.
        SCOPED_TRACE(c.frame ? std::to_string(c.frame->code) : std::string("no close frame"));
        Recorder recorder;
        EXPECT_EQ(handle_velk_mic_close(c.frame, recorder.app), c.ends);
        EXPECT_EQ(recorder.own_lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(recorder.statuses, c.statuses);
    }
}

}  // namespace
}  // namespace audio
