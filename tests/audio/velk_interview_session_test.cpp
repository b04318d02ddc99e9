/*
 * Scenario tests for run_velk_interview_session, which streams system-audio loopback and the
 * microphone over two separate sockets. VelkSession wires the harness's fake host, fake service
 * and scripted clock into the session. It samples the run state when the output device is released
 * and on every emit. After each run it checks that the clock did not run away, that the state is
 * back to Free and that neither device still plays. Tests arrange devices and peers before run(),
 * end the session through clock scripts or run_state, then compare the ordered status strings and
 * log lines.
 */
#include "audio/velk_interview_session.h"

#include <gtest/gtest.h>

#include "audio/reconnect.h"
#include "session_harness.h"

namespace {

using audio_test::CloseCase;
using audio_test::SessionHarness;
using audio_test::state_name;
using Strings = std::vector<std::string>;

// Expected statuses in the recorder's "status: message" form. The error statuses reuse the audio
// module's shared texts, so they follow any change in wording.
const std::string STARTING = "starting: Starting system audio capture...";
const std::string OPENING_MIC = "starting: Opening microphone...";
const std::string CONNECTING = "connecting: Connecting to audio service...";
const std::string STREAMING = "streaming: Velk Interview active - capturing system audio + mic...";
const std::string LOST = "error: " + std::string(audio::NETWORK_LOST_TEXT);
const std::string IDLE = "error: " + std::string(audio::IDLE_CLOSE_TEXT);
const std::string REPLACED = "error: " + std::string(audio::REPLACED_CLOSE_TEXT);

// Passed to service calls to address the microphone socket rather than the system-audio one.
constexpr bool MIC = true;

// Both samples start at Free and are only overwritten by the hooks, so a Free reading can also
// mean the hook never fired.
struct VelkSession : SessionHarness {
    audio::SessionRunState state_at_release = audio::SessionRunState::Free;
    audio::SessionRunState state_at_final_status = audio::SessionRunState::Free;

    VelkSession() {
        // Sampled on release of the output device, to show whether the session still holds its run
        // state at that point.
        host.output.on_release = [this] { state_at_release = run_state.get(); };
        // Microphone connections are accepted unless a test scripts them.
        service.accept_when_unscripted(true, MIC);
    }
    void run() {
        audio::SessionArgs session_args = args();
        // Every emit first samples run_state, so after the run the sample belongs to the last
        // emit, the final status. Tests use it to check that Free comes only after that status.
        session_args.app = audio::AppHandle([this](std::string_view event, const base::Json& payload) {
            state_at_final_status = run_state.get();
            recorder.app().emit(event, payload);
        });
        audio::run_velk_interview_session(std::move(session_args), run_state, env());
        // These post-conditions hold for every scenario, setup failures included.
        EXPECT_FALSE(clock.ran_away()) << summary();
        EXPECT_EQ(run_state.get(), audio::SessionRunState::Free);
        EXPECT_FALSE(host.output.playing());
        EXPECT_FALSE(host.input.playing());
    }
    // at() throws when the mic socket was opened fewer times than i, so a test asking for a
    // missing peer fails loudly.
    std::shared_ptr<audio_test::FakePeer> mic_peer(std::size_t i) const { return service.peers(MIC).at(i); }
};

// A failing setup step ends the status sequence with its own error. In every case the mic thread
// must never log that it started, and no peer may record a client close.
TEST(VelkInterviewSession, SetupFailuresReleaseWhatWasOpened) {
    struct Case {
        const char* name;
        std::function<void(VelkSession&)> arrange;
        Strings statuses;
    };
    const std::string other_device(audio::OTHER_DEVICE_TEXT);
    const Case cases[] = {
        {"no output device", [](auto& s) { s.host.output.spec().present = false; },
         {STARTING, "error: No audio output device found."}},
        {"loopback not started", [](auto& s) { s.host.output.spec().play_error = "no"; },
         {STARTING, "error: Loopback play error: no"}},
        {"no microphone", [](auto& s) { s.host.input.spec().present = false; },
         {STARTING, OPENING_MIC, "error: " + std::string(audio::NO_MICROPHONE_TEXT)}},
        {"system socket refused", [](auto& s) { s.service.refuse(std::string(audio::CANT_REACH_TEXT)); },
         {STARTING, OPENING_MIC, CONNECTING, "error: " + std::string(audio::CANT_REACH_TEXT)}},
        {"mic socket refused with 429",
         [&](auto& s) {
             // The system socket must connect so that setup reaches the microphone socket, whose
             // refusal carries the other-device text.
             s.service.accept();
             s.service.refuse(other_device, MIC);
         },
         {STARTING, OPENING_MIC, CONNECTING, "error: " + other_device}},
    };
    for (const auto& c : cases) {
        VelkSession session;
        c.arrange(session);
        session.run();
        EXPECT_EQ(session.recorder.statuses(), c.statuses) << c.name << "\n" << session.summary();
        EXPECT_FALSE(session.recorder.has_log("[velk-mic] Thread started")) << c.name;
        for (const auto& peer : session.service.peers()) {
            EXPECT_TRUE(peer->client_closes().empty()) << c.name << ": dropped without a close frame";
        }
    }
}

TEST(VelkInterviewSession, AMicThreadThatCannotStartEndsAsASetupFailure) {
    VelkSession session;
    auto system_peer = session.service.accept();
    // An empty optional means the mic thread could not be created. Streaming has already been
    // reported, yet the run must still end with the start-failure error and release both devices.
    session.launch_thread = [](std::function<void()>) { return std::optional<std::thread>(); };
    session.run();
    EXPECT_EQ(session.recorder.statuses(),
              (Strings{STARTING, OPENING_MIC, CONNECTING, STREAMING,
                       "error: " + std::string(audio::MIC_THREAD_START_FAILED_TEXT)}))
        << session.summary();
    // The mic socket was opened exactly once, before the thread failed.
    EXPECT_EQ(session.service.urls(MIC).size(), 1u);
    EXPECT_TRUE(session.host.input.released());
    EXPECT_TRUE(session.host.output.released());
}

TEST(VelkInterviewSession, ANormalStopClosesBothSockets) {
    VelkSession session;
    auto system_peer = session.service.accept();
    // Stop once both sockets have carried audio.
    session.clock.script([&](int, std::chrono::milliseconds) {
        const auto mic_peers = session.service.peers(MIC);
        if (system_peer->binary_messages() > 0 && !mic_peers.empty() && mic_peers[0]->binary_messages() > 0) {
            session.run_state.clear_running();
        }
    });
    session.run();
    const auto mic_peer = session.mic_peer(0);
    for (const auto& peer : {system_peer, mic_peer}) {
        EXPECT_TRUE(peer->saw_close_stream()) << session.summary();
        EXPECT_TRUE(peer->saw_user_stopped_close());
        EXPECT_GE(peer->binary_messages(), 1u);
    }
    EXPECT_EQ(session.recorder.statuses(), (Strings{STARTING, OPENING_MIC, CONNECTING, STREAMING, "stopped"}))
        << session.summary();
    // The log order pins the shutdown sequence: the mic thread stops first, then the session logs
    // Stopped, then the final stopped status goes out.
    EXPECT_LT(session.recorder.index_of("[velk-mic] Thread started"), session.recorder.index_of("[velk-mic] Thread stopped"));
    EXPECT_LT(session.recorder.index_of("[velk-mic] Thread stopped"), session.recorder.index_of("[velk-interview] Stopped"));
    EXPECT_LT(session.recorder.index_of("[velk-interview] Stopped"), session.recorder.index_of("[audio-status] stopped "));
    // The state is still Closing while devices are released and while the final status is emitted,
    // and it becomes Free only after that.
    EXPECT_STREQ(state_name(session.state_at_release), "Closing");
    EXPECT_STREQ(state_name(session.state_at_final_status), "Closing") << "Free only after the final status";
    // The mic URL must carry the token, 16 kHz mono linear16 and the keyterms joined by commas.
    const auto mic_url = session.service.urls(MIC).at(0);
    EXPECT_NE(mic_url.find("/api/mic-stream?token=tok&encoding=linear16&sample_rate=16000&channels=1&keyterms=alpha,beta"),
              std::string::npos)
        << mic_url;
}

TEST(VelkInterviewSession, SystemSocketCloseCodesOnBothPaths) {
    // Rows cover a close after audio was sent and a close during silence. Codes 4003 and 4005 are
    // expected to end with the idle and replaced errors. Code 1001, or no code, ends with stopped,
    // and in those cases a close during silence expects no close log line.
    const CloseCase cases[] = {
        {true, 4003, "[velk-interview] Session idle - server closed connection", IDLE, false},
        {false, 4003, "[velk-interview] Session idle - server closed connection", IDLE, false},
        {true, 4005, "[velk-interview] Replaced by a newer session", REPLACED, false},
        {false, 4005, "[velk-interview] Replaced by a newer session", REPLACED, false},
        {true, 1001, "[velk-interview] System audio WS closed", "stopped", true},
        {false, 1001, "", "stopped", true},
        {true, std::nullopt, "[velk-interview] System audio WS closed", "stopped", true},
        {false, std::nullopt, "", "stopped", true},
    };
    audio_test::check_close_cases<VelkSession>(cases, "velk-interview", "[velk-interview] System audio WS closed");
}

TEST(VelkInterviewSession, MicSocketCloseCodesOnBothPaths) {
    struct Case {
        bool after_send;
        std::optional<std::uint16_t> code;
        Strings final_statuses;
        bool reconnects;
    };
    // On the mic socket, 4003 and 4005 report their error and then stopped without reconnecting.
    // Any other close reconnects once and reports streaming again before the final stopped.
    const Case cases[] = {
        {true, 4003, {IDLE, "stopped"}, false},        {false, 4003, {IDLE, "stopped"}, false},
        {true, 4005, {REPLACED, "stopped"}, false},    {false, 4005, {REPLACED, "stopped"}, false},
        {true, 1001, {STREAMING, "stopped"}, true},    {false, 1001, {STREAMING, "stopped"}, true},
        {true, std::nullopt, {STREAMING, "stopped"}, true}, {false, std::nullopt, {STREAMING, "stopped"}, true},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.after_send ? "after a send" : "during silence") + ", code " +
                                  (c.code ? std::to_string(*c.code) : "none");
        VelkSession session;
        session.service.accept();
        // Clearing block_on_play is how these rows set up the during-silence path.
        if (!c.after_send) session.host.input.spec().block_on_play.clear();
        // The first mic peer closes with the row's code as soon as it is accepted.
        session.service.accept(MIC)->send_close(c.code);
        // Stop once a second mic connection exists. The terminal codes never reach it, so they
        // must end the session on their own.
        session.stop_after_connections(2, MIC);
        session.run();

        const auto statuses = session.recorder.statuses();
        ASSERT_GE(statuses.size(), 2u) << label;
        // Only the last two statuses are compared, since the setup statuses before them are the
        // same in every row.
        EXPECT_EQ(Strings(statuses.end() - 2, statuses.end()), c.final_statuses) << label << "\n" << session.summary();
        EXPECT_EQ(session.service.urls(MIC).size(), c.reconnects ? 2u : 1u) << label;
        // The system socket connects once, whatever happens on the mic socket.
        EXPECT_EQ(session.service.urls().size(), 1u) << label << ": the system audio is not involved";
        if (c.reconnects) {
            EXPECT_TRUE(session.recorder.has_log("[velk-mic] Server closed connection")) << label;
            EXPECT_TRUE(session.recorder.has_log("[velk-mic] Connection dropped - reconnecting")) << label;
            EXPECT_TRUE(session.recorder.has_log("[velk-mic] Reconnected (attempt 1)")) << label;
        }
    }
}

TEST(VelkInterviewSession, AStopDuringAMicReconnectionWaitReportsTheLossThenStopped) {
    VelkSession session;
    session.service.accept();
    session.host.input.spec().block_on_play.clear();
    session.service.accept(MIC)->drop();
    // The mic drop starts a reconnect wait. The script stops the session on the first wait of
    // RECONNECT_STOP_CHECK length, so no second mic URL is requested and the loss is reported
    // before stopped.
    session.clock.script([&](int, std::chrono::milliseconds duration) {
        if (duration == audio::RECONNECT_STOP_CHECK) session.run_state.clear_running();
    });
    session.run();
    const auto statuses = session.recorder.statuses();
    EXPECT_EQ(Strings(statuses.end() - 2, statuses.end()), (Strings{LOST, "stopped"})) << session.summary();
    EXPECT_EQ(session.service.urls(MIC).size(), 1u);
}

TEST(VelkInterviewSession, AMicReconnectionRefusedWith401FourTimesReportsTheExpiredSignIn) {
    const std::string expired(audio::SIGN_IN_EXPIRED_TEXT);
    VelkSession session;
    session.service.accept();
    session.host.input.spec().block_on_play.clear();
    session.service.accept(MIC)->drop();
    // One drop followed by four refusals with the sign-in-expired text gives five mic URLs. The
    // session ends with that text rather than the generic network loss.
    for (int i = 0; i < 4; ++i) session.service.refuse(expired, MIC);
    session.run();
    EXPECT_EQ(session.service.urls(MIC).size(), 5u);
    const auto statuses = session.recorder.statuses();
    EXPECT_EQ(Strings(statuses.end() - 2, statuses.end()), (Strings{"error: " + expired, "stopped"}))
        << session.summary();
}

TEST(VelkInterviewSession, TheMicSocketCountsItsOwnTwentyReconnections) {
    VelkSession session;
    session.service.accept();
    session.host.input.spec().block_on_play.clear();
    // Thirty dropped mic connections are queued, yet only 21 URLs are requested: the first
    // connection plus twenty reconnections. Each reconnection is logged as attempt 1, and the
    // system socket is still opened only once.
    session.service.accept_dropped(30, MIC);
    session.run();
    EXPECT_EQ(session.service.urls(MIC).size(), 21u);
    EXPECT_EQ(session.service.urls().size(), 1u);
    EXPECT_EQ(session.count_logs("[velk-mic] Reconnected (attempt 1)"), 20);
    const auto statuses = session.recorder.statuses();
    EXPECT_EQ(Strings(statuses.end() - 2, statuses.end()), (Strings{LOST, "stopped"})) << session.summary();
}

TEST(VelkInterviewSession, TranscriptsOfTheTwoSocketsStayApart) {
    VelkSession session;
    auto system_peer = session.service.accept();
    system_peer->send_text(audio_test::final_result("question"));
    session.service.accept(MIC)->send_text(audio_test::final_result("answer"));
    // Both peers send a final result, and the session stops once a chunk of each kind has been
    // recorded.
    session.clock.script([&](int, std::chrono::milliseconds) {
        if (session.recorder.index_of("mic-transcription-chunk") != -1 &&
            session.recorder.index_of("transcription-chunk") != -1) {
            session.run_state.clear_running();
        }
    });
    session.run();
    const auto events = session.recorder.events();
    const auto has = [&](const char* name, const char* text) {
        return std::any_of(events.begin(), events.end(),
                           [&](const auto& e) { return e.name == name && e.payload == base::Json(text); });
    };
    EXPECT_TRUE(has("transcription-chunk", "question ")) << session.summary();
    EXPECT_TRUE(has("mic-transcription-chunk", "answer "));
    // Exact name and payload matching shows that the mic's answer never appears as a system
    // transcription-chunk.
    EXPECT_FALSE(has("transcription-chunk", "answer "));
}

}  // namespace
