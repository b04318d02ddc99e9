/*
 * Drives run_microphone_session through SessionHarness, whose fake host, fake service, scripted
 * clock and event recorder take the place of the microphone, the network and time. Each test
 * arranges a fault or a stop, runs the session to its end on the test thread, then compares the
 * status sequence, the transcript chunks and the log lines. MicSession adds the checks that every
 * run shares and pulls the transcript chunks out of the recorded events.
 */
#include "audio/microphone_session.h"

#include <gtest/gtest.h>

#include "audio/capture_streams.h"
#include "audio/reconnect.h"
#include "session_harness.h"

namespace {

using audio_test::final_result;
using audio_test::SessionHarness;
using Strings = std::vector<std::string>;

// Expected texts in the "status" or "status: message" form that EventRecorder::statuses builds.
const std::string STARTING = "starting: Opening microphone...";
const std::string CONNECTING = "connecting: Connecting to audio service...";
const std::string STREAMING = "streaming: Listening to microphone...";
const std::string LOST = "error: " + std::string(audio::NETWORK_LOST_TEXT);
const std::string IDLE = "error: " + std::string(audio::IDLE_CLOSE_TEXT);

struct MicSession : SessionHarness {
    // After every run it also checks that the scripted clock did not run away, that the run cell
    // is back to Free and that the microphone stopped playing.
    void run() {
        audio::run_microphone_session(args(), run_state, env());
        EXPECT_FALSE(clock.ran_away()) << summary();
        EXPECT_EQ(run_state.get(), audio::SessionRunState::Free);
        EXPECT_FALSE(host.input.playing());
    }
    // Payload strings of transcription chunk events, in arrival order.
    Strings chunks() const {
        Strings out;
        for (const auto& event : recorder.events()) {
            if (event.name == audio::TRANSCRIPTION_CHUNK_EVENT) out.push_back(event.payload.get<std::string>());
        }
        return out;
    }
};

TEST(MicrophoneSession, SetupFailuresAlsoArriveAsTranscript) {
    struct Case {
        const char* name;
        std::function<void(MicSession&)> arrange;
        Strings statuses;
        Strings chunks;
    };
    const std::string no_mic(audio::NO_MICROPHONE_TEXT);
    const std::string expired(audio::SIGN_IN_EXPIRED_TEXT);
    // Each setup failure ends with one error status and also sends its text as a transcript chunk;
    // the 401 refusal's chunk is wrapped in brackets and comes after the connecting status.
    const Case cases[] = {
        {"no microphone", [](auto& s) { s.host.input.spec().present = false; }, {STARTING, "error: " + no_mic},
         {no_mic}},
        {"config", [](auto& s) { s.host.input.spec().config_error = "x"; },
         {STARTING, "error: Microphone config error: x"}, {"Microphone config error: x"}},
        {"build", [](auto& s) { s.host.input.spec().build_error = "x"; },
         {STARTING, "error: Microphone stream error: x"}, {"Microphone stream error: x"}},
        {"start", [](auto& s) { s.host.input.spec().play_error = "x"; },
         {STARTING, "error: Microphone start error: x"}, {"Microphone start error: x"}},
        {"refused with 401", [&](auto& s) { s.service.refuse(expired); }, {STARTING, CONNECTING, "error: " + expired},
         {"[" + expired + "]"}},
    };
    for (const auto& c : cases) {
        // A fresh session per case keeps one case's faults from leaking into the next.
        MicSession session;
        c.arrange(session);
        session.run();
        EXPECT_EQ(session.recorder.statuses(), c.statuses) << c.name << "\n" << session.summary();
        EXPECT_EQ(session.chunks(), c.chunks) << c.name;
    }
}

TEST(MicrophoneSession, AStopWhileStreamingClosesGracefullyAndDrainsLateResults) {
    MicSession session;
    auto peer = session.service.accept();
    peer->on_close_stream([](audio_test::FakePeer& p) { p.send_text(final_result("late")); });
    // The callback runs at each clock pause: the peer sends a result at pause 1 and the stop comes
    // at pause 3. The peer answers CloseStream with one more result, so both chunks arrive, each
    // with a trailing space.
    session.clock.script([&](int pause, std::chrono::milliseconds) {
        if (pause == 1) peer->send_text(final_result("early"));
        if (pause == 3) session.run_state.clear_running();
    });
    session.run();
    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, "stopped"})) << session.summary();
    EXPECT_EQ(session.chunks(), (Strings{"early ", "late "}));
    EXPECT_TRUE(peer->saw_close_stream());
    EXPECT_TRUE(peer->saw_user_stopped_close());
    // The graceful-close log line must come before the stopped status.
    EXPECT_LT(session.recorder.index_of("[deepgram] Stopped (graceful close)"),
              session.recorder.index_of("[audio-status] stopped "));
    EXPECT_TRUE(session.recorder.has_log("[deepgram] Connected via Go proxy"));
}

TEST(MicrophoneSession, AStopDuringSetupTakesEffectAtTheFirstTurn) {
    MicSession session;
    auto peer = session.service.accept();
    // Clearing the run flag as the connection is made means the first turn of the loop sees the
    // stop: CloseStream still goes out, but no audio frame does.
    session.service.on_connect = [&](const std::string&) { session.run_state.clear_running(); };
    session.run();
    EXPECT_EQ(session.recorder.statuses().back(), "stopped");
    EXPECT_TRUE(peer->saw_close_stream());
    EXPECT_EQ(peer->binary_messages(), 0u);
}

TEST(MicrophoneSession, CloseCodesEndTheSessionWithoutAHandshake) {
    struct Case {
        bool after_send;
        std::optional<std::uint16_t> code;
        const char* log;  // "" for none of the session's close lines
        std::string final_status;
    };
    // A 4003 close ends as idle, and any other code or no code ends as lost. The log line depends
    // on whether audio was sent, and without a send only 4003 logs anything.
    const Case cases[] = {
        {true, 4003, "[deepgram] Session idle timeout - server closed connection", IDLE},
        {false, 4003, "[deepgram] Session idle - server closed connection", IDLE},
        {true, 4005, "[deepgram] Server closed connection", LOST},
        {false, 4005, "", LOST},
        {true, 1011, "[deepgram] Server closed connection", LOST},
        {false, 1011, "", LOST},
        {true, std::nullopt, "[deepgram] Server closed connection", LOST},
        {false, std::nullopt, "", LOST},
    };
    const Strings close_lines = {"[deepgram] Session idle timeout - server closed connection",
                                 "[deepgram] Session idle - server closed connection",
                                 "[deepgram] Server closed connection"};
    for (const auto& c : cases) {
        const std::string label = std::string(c.after_send ? "after a send" : "during silence") + ", code " +
                                  (c.code ? std::to_string(*c.code) : "none");
        MicSession session;
        if (!c.after_send) session.host.input.spec().block_on_play.clear();
        auto peer = session.service.accept();
        peer->send_text(final_result("before"));
        peer->send_close(c.code);
        session.run();
        EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, c.final_status}))
            << label << "\n" << session.summary();
        // Exactly the case's line appears; an empty log text matches none of the three.
        for (const auto& line : close_lines) {
            EXPECT_EQ(session.recorder.has_log(line), line == c.log) << label << ": " << line;
        }
        // A server close skips both CloseStream and the user-stopped close, and a single URL shows
        // that no reconnect was tried.
        EXPECT_FALSE(peer->saw_close_stream()) << label;
        EXPECT_FALSE(peer->saw_user_stopped_close()) << label;
        EXPECT_FALSE(session.recorder.has_log("[deepgram] Stopped (graceful close)")) << label;
        EXPECT_EQ(session.service.urls().size(), 1u) << label << ": never reconnects";
    }
}

TEST(MicrophoneSession, FailuresWhileStreamingEndGracefullyAsALostConnection) {
    struct Case {
        const char* name;
        std::function<void(audio_test::FakePeer&)> fault;
        bool audio_flows;
        const char* log;
    };
    // Each fault ends as a lost connection with its own log line and no reconnect; a stall shows
    // up as a graceful close.
    const Case cases[] = {
        {"reset during silence", [](auto& p) { p.drop(); }, false,
         "[deepgram] Socket died during silence: connection reset by peer"},
        {"reset while audio flows", [](auto& p) { p.drop(); }, true, "[deepgram] Send error: connection reset by peer"},
        // 3 s of blocked sends end it before the 5 s outage notice is due.
        {"uploads stall", [](auto& p) { p.block_writes(); }, true, "[deepgram] Stopped (graceful close)"},
    };
    for (const auto& c : cases) {
        MicSession session;
        auto peer = session.service.accept();
        c.fault(*peer);
        if (!c.audio_flows) session.host.input.spec().block_on_play.clear();
        // When audio flows, 96 samples are fed at every pause, so sends keep running into the
        // fault.
        session.clock.script([&](int, std::chrono::milliseconds) {
            if (c.audio_flows) session.host.input.feed(std::vector<float>(96, 0.1f));
        });
        session.run();
        EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, LOST}))
            << c.name << "\n" << session.summary();
        EXPECT_TRUE(session.recorder.has_log(c.log)) << c.name << "\n" << session.summary();
        EXPECT_EQ(session.service.urls().size(), 1u) << c.name;
    }
}

TEST(MicrophoneSession, AnIdleCloseInTheDrainReplacesStopped) {
    MicSession session;
    auto peer = session.service.accept();
    // The stop comes at pause 2 and the peer answers CloseStream with a 4003 close, so the idle
    // error replaces the stopped status.
    peer->on_close_stream([](audio_test::FakePeer& p) { p.send_close(4003); });
    session.stop_at_pause(2);
    session.run();
    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, CONNECTING, STREAMING, IDLE})) << session.summary();
    EXPECT_TRUE(session.recorder.has_log("[deepgram] Session idle - server closed connection"));
}

}  // namespace
