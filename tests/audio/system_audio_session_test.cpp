/*
 * Tests run_system_audio_session against a harness made of a fake output device, a scripted audio
 * service and a manual clock whose pauses drive the session loop. SystemSession runs one session,
 * then checks that the clock did not run away and that the run cell is Free again. It also records
 * the cell's state at the moment the capture is released. Each test arranges failures, stops,
 * close codes, dropped or stalled connections, or audio feeds through clock scripts and peer
 * callbacks. It then compares the statuses, logs, events, URLs and frames the peers received.
 */
#include "audio/system_audio_session.h"

#include <gtest/gtest.h>

#include "audio/capture_streams.h"
#include "audio/reconnect.h"
#include "session_harness.h"

namespace {

using audio_test::final_result;
using audio_test::SessionHarness;
using audio_test::state_name;
using Strings = std::vector<std::string>;

using audio_test::CloseCase;

// Status strings as the recorder lists them: a state word, a colon, then the text. The error
// strings are built from the session's exported texts.
const std::string STARTING = "starting: Starting system audio capture...";
const std::string CONNECTING = "connecting: Connecting to audio service...";
const std::string STREAMING = "streaming: Capturing system audio...";
const std::string LOST = "error: " + std::string(audio::NETWORK_LOST_TEXT);
const std::string IDLE = "error: " + std::string(audio::IDLE_CLOSE_TEXT);
const std::string REPLACED = "error: " + std::string(audio::REPLACED_CLOSE_TEXT);

struct SystemSession : SessionHarness {
    // Stays Free unless the release callback overwrites it.
    audio::SessionRunState state_at_release = audio::SessionRunState::Free;

    SystemSession() {
        // Saves the run state at the moment the output capture is released, so a test can tell
        // whether the release came before the session freed the cell.
        host.output.on_release = [this] { state_at_release = run_state.get(); };
    }
    void run() {
        audio::run_system_audio_session(args(), run_state, env());
        // Checked after every run, whatever the outcome: the manual clock did not run away and the
        // kind is Free again.
        EXPECT_FALSE(clock.ran_away()) << summary();
        EXPECT_EQ(run_state.get(), audio::SessionRunState::Free);
    }
};

TEST(SystemAudioSession, SetupFailuresReportTheirTextAndFreeTheKind) {
    struct Case {
        const char* name;
        std::function<void(SystemSession&)> arrange;
        Strings statuses;
    };
    // Each setup failure ends right after "starting" with its own error text; only the refused
    // connection gets as far as "connecting".
    const Case cases[] = {
        {"no output device", [](auto& s) { s.host.output.spec().present = false; },
         {STARTING, "error: No audio output device found for system audio capture."}},
        {"config unreadable", [](auto& s) { s.host.output.spec().config_error = "no config"; },
         {STARTING, "error: Audio config error: no config"}},
        {"stream not built", [](auto& s) { s.host.output.spec().build_error = "busy"; },
         {STARTING, "error: Loopback stream error: busy"}},
        {"stream not started", [](auto& s) { s.host.output.spec().play_error = "gone"; },
         {STARTING, "error: Loopback play error: gone"}},
        {"connection refused", [](auto& s) { s.service.refuse(std::string(audio::SIGN_IN_EXPIRED_TEXT)); },
         {STARTING, CONNECTING, "error: " + std::string(audio::SIGN_IN_EXPIRED_TEXT)}},
    };
    for (const auto& c : cases) {
        SystemSession session;
        c.arrange(session);
        session.run();
        EXPECT_EQ(session.recorder.statuses(), c.statuses) << c.name << "\n" << session.summary();
        // At most one URL, because a failure during setup is not retried.
        EXPECT_LE(session.service.urls().size(), 1u) << c.name << ": no retry during set-up";
        EXPECT_FALSE(session.host.output.playing()) << c.name << ": the capture is released";
    }
}

TEST(SystemAudioSession, AStopWhileStreamingClosesGracefully) {
    SystemSession session;
    auto peer = session.service.accept();
    // Results that arrive after CloseStream are drained without events.
    peer->on_close_stream([](audio_test::FakePeer& p) { p.send_text(final_result("late")); });
    // A result sent at pause 1 becomes a transcription event, and the stop at pause 3 starts the
    // graceful close.
    session.clock.script([&](int pause, std::chrono::milliseconds) {
        if (pause == 1) peer->send_text(final_result("hello"));
        if (pause == 3) session.run_state.clear_running();
    });
    session.run();

    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, "stopped"})) << session.summary();
    EXPECT_EQ(peer->binary_messages(), 1u);
    // The only text sent is the close-stream message, and the socket then closes with a close
    // marked as user-stopped.
    EXPECT_EQ(peer->texts(), (Strings{std::string(audio::CLOSE_STREAM_MESSAGE)}));
    EXPECT_TRUE(peer->saw_user_stopped_close());
    EXPECT_NE(session.recorder.index_of("transcription-chunk"), -1);
    // Five events in all; the result the peer sends in reply to CloseStream adds none.
    EXPECT_EQ(session.recorder.events().size(), 5u) << "the late result is not an event\n" << session.summary();
    EXPECT_LT(session.recorder.index_of("[interview] Stopped"), session.recorder.index_of("[audio-status] stopped "));
    // The capture is released while the cell is still Closing, that is, before the session frees
    // the kind.
    EXPECT_STREQ(state_name(session.state_at_release), "Closing");
    const auto url = session.service.urls().at(0);
    // The URL carries the token, linear16 encoding at 16000 Hz mono, and the key terms joined by
    // commas.
    EXPECT_NE(url.find("/api/audio-stream?token=tok&encoding=linear16&sample_rate=16000&channels=1&keyterms=alpha,beta"),
              std::string::npos)
        << url;
}

TEST(SystemAudioSession, AStopDuringSetupTakesEffectAtTheFirstTurn) {
    SystemSession session;
    auto peer = session.service.accept();
    // The stop arrives during the connect call, yet the session still reports streaming before it
    // closes with CloseStream and a user-stopped close.
    session.service.on_connect = [&](const std::string&) { session.run_state.clear_running(); };
    session.run();
    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, "stopped"})) << session.summary();
    EXPECT_TRUE(peer->saw_close_stream());
    EXPECT_TRUE(peer->saw_user_stopped_close());
}

TEST(SystemAudioSession, CloseCodesOnBothPaths) {
    // In these rows, codes 4003 and 4005 end in the idle or replaced error, while 1000, 1001, 1011
    // and no code end as stopped. An empty log string means the path logs no close line.
    const CloseCase cases[] = {
        {true, 4003, "[interview] Session idle timeout - server closed connection", IDLE, false},
        {false, 4003, "[interview] Session idle - server closed connection", IDLE, false},
        {true, 4005, "[interview] Replaced by a newer session", REPLACED, false},
        {false, 4005, "[interview] Replaced by a newer session", REPLACED, false},
        {true, 1000, "[interview] Server closed connection", "stopped", true},
        {false, 1000, "", "stopped", true},
        {true, 1001, "[interview] Server closed connection", "stopped", true},
        {false, 1001, "", "stopped", true},
        {true, std::nullopt, "[interview] Server closed connection", "stopped", true},
        {false, std::nullopt, "", "stopped", true},
        {false, 1011, "", "stopped", true},
    };
    // The helper runs every case, with "interview" as the log prefix and the server-closed line as
    // the shared expected log.
    audio_test::check_close_cases<SystemSession>(cases, "interview", "[interview] Server closed connection");
}

TEST(SystemAudioSession, AStopDuringAReconnectionWaitEndsAsALostConnection) {
    SystemSession session;
    session.host.output.spec().block_on_play.clear();
    // The first connection is accepted and then dropped, which sends the session into its
    // reconnection wait.
    session.service.accept()->drop();
    int waits_after_stop = 0;
    // Only waits of RECONNECT_STOP_CHECK count. The first such wait clears the cell, and any later
    // such wait would be counted as a wait after the stop.
    session.clock.script([&](int, std::chrono::milliseconds duration) {
        if (duration != audio::RECONNECT_STOP_CHECK) return;
        if (!session.run_state.is_running()) ++waits_after_stop;
        session.run_state.clear_running();
    });
    session.run();
    // A stop during the reconnection wait ends as a lost connection, not as stopped, and no
    // further attempt is made.
    EXPECT_EQ(session.recorder.statuses().back(), LOST) << session.summary();
    EXPECT_EQ(session.service.urls().size(), 1u) << "no attempt after the stop";
    EXPECT_EQ(waits_after_stop, 0);
    EXPECT_TRUE(session.recorder.has_log("[interview] Socket died during silence: connection reset by peer"))
        << session.summary();
}

TEST(SystemAudioSession, TwentyReconnectionsAtMost) {
    SystemSession session;
    session.host.output.spec().block_on_play.clear();
    // Thirty dropped connections are queued, more than the session will use.
    session.service.accept_dropped(30);
    session.run();
    // 21 URLs in all, and "attempt 1" is logged 20 times, so each reconnection succeeded on its
    // first attempt before its connection dropped again.
    EXPECT_EQ(session.service.urls().size(), 21u) << "the first connection and 20 reconnections";
    EXPECT_EQ(session.count_logs("[interview] Reconnected (attempt 1)"), 20);
    EXPECT_EQ(session.recorder.statuses().back(), LOST);
}

TEST(SystemAudioSession, AFailedReconnectionEndsTheSessionWithWhatTheRefusalsSay) {
    const std::string expired(audio::SIGN_IN_EXPIRED_TEXT);
    const std::string unreachable(audio::CANT_REACH_TEXT);
    // After the first connection drops, four refusals follow, giving five URLs. The session ends
    // with the sign-in error only when all four refusals say so; a final unreachable turns the
    // ending into a lost connection.
    const struct {
        const char* name;
        std::vector<std::string> refusals;
        std::string final_status;
    } rows[] = {
        {"unreachable four times", {unreachable, unreachable, unreachable, unreachable}, LOST},
        {"refused with 401 four times", {expired, expired, expired, expired}, "error: " + expired},
        {"401 three times, then unreachable", {expired, expired, expired, unreachable}, LOST},
    };
    for (const auto& row : rows) {
        SystemSession session;
        session.host.output.spec().block_on_play.clear();
        session.service.accept()->drop();
        for (const auto& text : row.refusals) session.service.refuse(text);
        session.run();
        EXPECT_EQ(session.service.urls().size(), 5u) << row.name;
        EXPECT_EQ(session.recorder.statuses().back(), row.final_status) << row.name << "\n" << session.summary();
        // A failed reconnection never logs the stopped audio status.
        EXPECT_EQ(session.count_logs("[audio-status] stopped "), 0) << row.name;
    }
}

TEST(SystemAudioSession, ReconnectionUsesTheLatestTokenAndSendsWhatWasGathered) {
    SystemSession session;
    session.host.output.spec().block_on_play.clear();
    // The global token is changed before the run. The first URL still uses "tok" from the
    // arguments, while the reconnection reads the new token and percent-encodes it.
    audio::set_audio_token("new+tok/=");
    session.service.accept()->drop();
    auto second = session.service.accept();
    int fed = 0;
    session.clock.script([&](int, std::chrono::milliseconds duration) {
        // Audio keeps arriving while the session waits to reconnect.
        if (duration == audio::RECONNECT_STOP_CHECK && session.host.output.feed(std::vector<float>(96, 0.5f))) ++fed;
        if (second->binary_messages() > 0) session.run_state.clear_running();
    });
    session.run();
    // Resets the global token so that later tests start from an empty one.
    audio::set_audio_token("");

    const auto urls = session.service.urls();
    ASSERT_EQ(urls.size(), 2u) << session.summary();
    EXPECT_NE(urls[0].find("?token=tok&"), std::string::npos) << urls[0];
    EXPECT_NE(urls[1].find("?token=new%2Btok%2F%3D&encoding=linear16&sample_rate=16000&channels=1&keyterms=alpha,beta"),
              std::string::npos)
        << urls[1];
    ASSERT_GT(fed, 0);
    ASSERT_EQ(second->binary_messages(), 1u);
    for (const auto& frame : second->frames()) {
        if (frame.opcode == 0x2) {
            // Everything gathered goes out as one binary frame, in which each accepted feed
            // becomes 16 samples of 2 bytes; for example, 3 feeds give a 96-byte payload.
            EXPECT_EQ(frame.payload.size(), static_cast<std::size_t>(fed) * 16 * 2);
        }
    }
    EXPECT_EQ(session.recorder.statuses().back(), "stopped");
}

TEST(SystemAudioSession, AKeepAliveGoesOutAfterEightSecondsOfSilence) {
    SystemSession session;
    session.host.output.spec().block_on_play.clear();
    auto peer = session.service.accept();
    session.stop_at_pause(170);  // 8.5 s of 50 ms turns
    session.run();
    // After 8.5 s without audio, exactly one keep-alive is sent before the close-stream message.
    EXPECT_EQ(peer->texts(), (Strings{std::string(audio::KEEP_ALIVE_MESSAGE), std::string(audio::CLOSE_STREAM_MESSAGE)}));
}

TEST(SystemAudioSession, ALostConnectionFollowedByAStopIsNotAStop) {
    SystemSession session;
    auto peer = session.service.accept();
    peer->on_client_frame([&](audio_test::FakePeer& p, const audio::testing::ClientFrame& frame) {
        if (frame.opcode != 0x2) return;
        p.send_close(1000);
        session.run_state.clear_running();
    });
    session.run();
    EXPECT_TRUE(session.recorder.has_log("[interview] Server closed connection"));
    EXPECT_EQ(session.recorder.statuses().back(), LOST) << session.summary();
    EXPECT_EQ(session.service.urls().size(), 1u);
}

TEST(SystemAudioSession, AnIdleCloseInTheFinalDrainReplacesStopped) {
    SystemSession session;
    auto peer = session.service.accept();
    peer->on_close_stream([](audio_test::FakePeer& p) { p.send_close(4003); });
    session.stop_at_pause(2);
    session.run();
    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, IDLE})) << session.summary();
    EXPECT_TRUE(session.recorder.has_log("[interview] Session idle - server closed connection"));
}

}  // namespace

namespace {

using audio_test::counted_block;
using audio_test::pcm_of;

TEST(SystemAudioSession, AudioQueuedOnAStalledConnectionGoesFirstOnTheNextOne) {
    SystemSession session;
    session.host.output.spec() = {};
    // Mono at 16 kHz, so each fed sample is sent as one sample, and 16 samples per millisecond
    // match the feed size below.
    session.host.output.spec().config = {1, 16000};
    auto first = session.service.accept();
    // The first connection takes no writes, so audio queues up until the session gives that
    // connection up and moves to the second one.
    first->block_writes();
    auto second = session.service.accept();
    int counter = 0;
    session.clock.script([&](int, std::chrono::milliseconds duration) {
        // 5 s of audio in 50 ms blocks, also while the session reconnects.
        if (counter < 80000) session.host.output.feed(counted_block(counter, duration.count() * 16));
        // Stops once 80000 samples (5 s at 16 per millisecond) have been fed and the second peer
        // has received all of them.
        if (static_cast<int>(pcm_of(*second).size()) >= counter && counter >= 80000) session.run_state.clear_running();
    });
    session.run();

    ASSERT_EQ(session.service.urls().size(), 2u) << session.summary();
    // Nothing reached the stalled peer, and the second peer got every sample once, in order; the
    // counter pattern wraps at 32000.
    EXPECT_TRUE(pcm_of(*first).empty());
    const auto arrived = pcm_of(*second);
    ASSERT_EQ(arrived.size(), static_cast<std::size_t>(counter)) << session.summary();
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        ASSERT_EQ(arrived[i], static_cast<std::int16_t>(i % 32000)) << "sample " << i;
    }
    EXPECT_EQ(session.recorder.statuses().back(), "stopped");
}

TEST(SystemAudioSession, QueuedAudioLeavesDuringSilence) {
    SystemSession session;
    auto peer = session.service.accept();
    peer->block_writes();
    // Writes stay blocked through pause 4 and are opened at pause 5. By pause 7 the backlog has
    // gone out as one binary message, even though no new audio was fed to trigger a send.
    session.clock.script([&](int pause, std::chrono::milliseconds) {
        if (pause == 5) peer->block_writes(false);
        if (pause == 7) {
            EXPECT_EQ(peer->binary_messages(), 1u) << "the backlog waited for more audio";
            session.run_state.clear_running();
        }
    });
    session.run();
    EXPECT_EQ(session.service.urls().size(), 1u);
    EXPECT_EQ(session.recorder.statuses().back(), "stopped");
}

TEST(SystemAudioSession, AStallDuringSilenceIsNoticedAfterThreeSeconds) {
    SystemSession session;
    session.service.accept()->block_writes();
    session.service.accept();
    std::chrono::milliseconds at_second_connection{0};
    // Saves the time the clock has slept when the callback sees exactly one URL.
    session.service.on_connect = [&](const std::string&) {
        if (session.service.urls().size() == 1) at_second_connection = session.clock.manual().slept();
    };
    session.stop_after_connections(2);
    session.run();
    ASSERT_EQ(session.service.urls().size(), 2u) << session.summary();
    // The stall must be noticed between 3.8 s and 4.3 s of slept time.
    EXPECT_GE(at_second_connection, std::chrono::milliseconds(3000 + 800));
    EXPECT_LE(at_second_connection, std::chrono::milliseconds(3100 + 1200));
}

}  // namespace

namespace {

TEST(SystemAudioSession, ACaptureFailureEndsTheSessionWithItsOwnError) {
    SystemSession session;
    auto peer = session.service.accept();
    session.clock.script([&](int pause, std::chrono::milliseconds) {
        if (pause == 3) {
            // fail must return true, meaning the capture was still running when the device failed
            // at pause 3.
            EXPECT_TRUE(session.host.output.fail("device unplugged"));
        }
    });
    session.run();
    const auto statuses = session.recorder.statuses();
    // A capture failure ends with the capture-stopped error and logs the device's own message, yet
    // the peer still gets CloseStream and a user-stopped close.
    EXPECT_EQ(statuses.back(), "error: " + std::string(audio::CAPTURE_STOPPED_TEXT)) << session.summary();
    EXPECT_TRUE(session.recorder.has_log("[interview] Stream error: device unplugged"));
    EXPECT_TRUE(peer->saw_close_stream());
    EXPECT_TRUE(peer->saw_user_stopped_close());
}

}  // namespace
