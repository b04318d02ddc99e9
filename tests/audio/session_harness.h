// Everything a session test needs: run state, recorder, fake host and
// service, and the manual clock, wired into a SessionEnv.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/session_env.h"
#include "audio/session_state.h"
#include "event_recorder.h"
#include "session_fakes.h"

namespace audio_test {

// A Results message with a final transcript.
inline std::string final_result(const std::string& transcript) {
    return base::Json{{"type", "Results"},
                       {"is_final", true},
                       {"channel", {{"alternatives", {{{"transcript", transcript}}}}}}}
        .dump();
}

// Samples whose 16-bit values count up (wrapping at COUNTED_WRAP), so that
// order and loss show.
inline constexpr int COUNTED_WRAP = 32000;
inline std::vector<float> counted_block(int& counter, std::size_t size) {
    std::vector<float> block(size);
    for (float& sample : block) sample = (static_cast<float>(counter++ % COUNTED_WRAP) + 0.5f) / 32767.0f;
    return block;
}

// The audio a peer received, as 16-bit values.
inline std::vector<std::int16_t> pcm_of(const FakePeer& peer) {
    std::vector<std::int16_t> values;
    for (const auto& frame : peer.frames()) {
        if (frame.opcode != 0x2) continue;
        for (std::size_t i = 0; i + 1 < frame.payload.size(); i += 2) {
            values.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(frame.payload[i]) |
                                                       (static_cast<unsigned char>(frame.payload[i + 1]) << 8)));
        }
    }
    return values;
}

inline const char* state_name(audio::SessionRunState state) {
    switch (state) {
        case audio::SessionRunState::Free: return "Free";
        case audio::SessionRunState::Running: return "Running";
        case audio::SessionRunState::Closing: return "Closing";
    }
    return "?";
}

struct SessionHarness {
    audio::SessionRunCell run_state;
    EventRecorder recorder;
    FakeHost host;
    FakeService service;
    SessionClock clock{run_state};
    audio::JoinableLauncher launch_thread = audio::launch_joinable_thread;

    SessionHarness() {
        // 20 ms of stereo at 48 kHz: 320 samples once down-mixed.
        host.output.spec().block_on_play.assign(1920, 0.25f);
        host.input.spec().block_on_play.assign(1920, 0.5f);
        EXPECT_TRUE(run_state.try_claim());
    }

    audio::SessionEnv env() { return audio::SessionEnv{&host, service.connector(), launch_thread}; }
    audio::SessionArgs args() { return audio::SessionArgs{recorder.app(), "tok", "alpha, beta"}; }

    // Stops the session at the given pause.
    void stop_at_pause(int at) {
        clock.script([this, at](int pause, std::chrono::milliseconds) {
            if (pause == at) run_state.clear_running();
        });
    }
    // Stops the session at the first pause once `connections` audio-stream
    // connections have been made.
    void stop_after_connections(std::size_t connections, bool mic_path = false) {
        clock.script([this, connections, mic_path](int, std::chrono::milliseconds) {
            if (service.urls(mic_path).size() >= connections) run_state.clear_running();
        });
    }
    int count_logs(const std::string& line) const {
        int n = 0;
        for (const auto& logged : recorder.logs()) n += logged == line;
        return n;
    }
    std::string summary() const {
        std::string out;
        for (const auto& entry : recorder.entries()) {
            out += (entry.is_log ? "  log " : "  event ") + entry.name;
            if (!entry.is_log) out += " " + entry.payload.dump();
            out += "\n";
        }
        return out;
    }
};

// A close message read on a streaming connection, on the audio path
// (right after a send) or the idle path, and what the session makes of it.
struct CloseCase {
    bool after_send;
    std::optional<std::uint16_t> code;
    const char* log;  // the session's own line, or ""
    std::string final_status;
    bool reconnects;
};

// Runs each case on a fresh Session (a SessionHarness with run() and
// state_at_release) whose first audio-stream connection gets the close.
template <class Session>
void check_close_cases(std::span<const CloseCase> cases, const std::string& tag,
                       const std::string& closed_after_send_line) {
    for (const CloseCase* c = cases.data(); c != cases.data() + cases.size(); ++c) {
        const std::string label = std::string(c->after_send ? "after a send" : "during silence") + ", code " +
                                  (c->code ? std::to_string(*c->code) : "none");
        Session session;
        if (!c->after_send) session.host.output.spec().block_on_play.clear();
        auto first = session.service.accept();
        first->send_close(c->code, "bye");
        auto second = session.service.accept();
        session.stop_after_connections(2);
        session.run();

        const auto statuses = session.recorder.statuses();
        ASSERT_FALSE(statuses.empty()) << label;
        EXPECT_EQ(statuses.back(), c->final_status) << label << "\n" << session.summary();
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "stopped"), c->final_status == "stopped" ? 1 : 0)
            << label;
        if (*c->log) {
            EXPECT_TRUE(session.recorder.has_log(c->log)) << label << "\n" << session.summary();
        }
        if (!c->after_send) {
            EXPECT_FALSE(session.recorder.has_log(closed_after_send_line)) << label;
        }
        EXPECT_EQ(session.service.urls().size(), c->reconnects ? 2u : 1u) << label << "\n" << session.summary();
        if (c->reconnects) {
            EXPECT_TRUE(session.recorder.has_log("[" + tag + "] Reconnected (attempt 1)")) << label;
            EXPECT_TRUE(second->saw_user_stopped_close()) << label;
        }
        EXPECT_STREQ(state_name(session.state_at_release), "Closing") << label << ": at the capture's release";
    }
}

}  // namespace audio_test
