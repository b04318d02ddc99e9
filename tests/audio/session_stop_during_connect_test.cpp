// A stop that arrives while a session connects gives the attempt up (the
// connector then fails, as the real one does once it notices the stop);
// the session ends as stopped, not with the connection's failure text.
#include <gtest/gtest.h>

#include "audio/microphone_session.h"
#include "audio/system_audio_session.h"
#include "audio/velk_interview_session.h"
#include "session_harness.h"

namespace {

using audio_test::SessionHarness;

// Each case stops a different connection attempt while it is under way; the service refuses that
// attempt with the unreachable text, so the test can tell a stopped ending from the failure
// ending.
TEST(SessionStopWhileConnecting, EndsAsStoppedWithoutTheFailureText) {
    enum class Kind { SystemAudio, Microphone, DualAudio };
    struct Case {
        const char* name;
        Kind kind;
        bool mic_path;  // the connection the stop comes during
    };
    const Case cases[] = {
        {"system audio", Kind::SystemAudio, false},
        {"microphone only", Kind::Microphone, false},
        {"dual audio, system connection", Kind::DualAudio, false},
        {"dual audio, microphone connection", Kind::DualAudio, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness session;
        // Only the microphone-connection case queues an accepted connection besides the refusal,
        // so the dual session gets past its other connection.
        if (c.mic_path) session.service.accept();
        session.service.refuse(std::string(audio::CANT_REACH_TEXT), c.mic_path);
        // The stop is issued inside the connect callback. Without the microphone flag it fires on
        // any connection; with the flag it fires only when the URL contains the microphone stream
        // path.
        session.service.on_connect = [&](const std::string& url) {
            if (url.find(audio::MIC_STREAM_PATH) != std::string::npos || !c.mic_path) session.run_state.clear_running();
        };
        switch (c.kind) {
            case Kind::SystemAudio:
                audio::run_system_audio_session(session.args(), session.run_state, session.env());
                break;
            case Kind::Microphone:
                audio::run_microphone_session(session.args(), session.run_state, session.env());
                break;
            case Kind::DualAudio:
                audio::run_velk_interview_session(session.args(), session.run_state, session.env());
                break;
        }
        // Whatever the kind, the run cell must be Free once the session returns.
        EXPECT_EQ(session.run_state.get(), audio::SessionRunState::Free);
        const auto statuses = session.recorder.statuses();
        ASSERT_FALSE(statuses.empty());
        // The last status must be "stopped", and no status may begin with "error", so the refusal
        // text never reaches the user.
        EXPECT_EQ(statuses.back(), "stopped") << session.summary();
        for (const auto& status : statuses) EXPECT_FALSE(status.starts_with("error")) << status;
        // No transcription chunk is emitted by a session that was stopped before it connected.
        for (const auto& event : session.recorder.events()) {
            EXPECT_NE(event.name, audio::TRANSCRIPTION_CHUNK_EVENT) << event.payload.dump();
        }
        // Both capture endpoints must have stopped playing, whichever one the kind used.
        EXPECT_FALSE(session.host.input.playing());
        EXPECT_FALSE(session.host.output.playing());
    }
}

}  // namespace
