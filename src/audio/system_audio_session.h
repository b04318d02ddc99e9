// The system-audio session: loopback capture of the default output device,
// streamed over one audio socket, with reconnection. Its close handling and
// ending also drive the dual-audio session's system-audio socket.
#pragma once

#include <string_view>

#include "audio/audio_socket.h"
#include "audio/session_env.h"
#include "audio/session_state.h"
#include "audio/streaming_loop.h"

namespace audio {

// Thread body of start_interview_deepgram. Ends only after releasing
// INTERVIEW_SESSION_RUNNING.
void run_system_audio_session(SessionArgs args);
// The same on a given run state and environment (tests).
void run_system_audio_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env);

// The log lines of a system-audio connection's close codes.
struct SystemCloseLines {
    std::string_view replaced;           // close 4005
    std::string_view idle_after_send;    // close 4003 right after an audio send
    std::string_view idle;               // close 4003 during silence or in the final drain
    std::string_view closed_after_send;  // any other close right after an audio send
};

// The loop's parameters for a system-audio connection: 4003 and 4005 end
// the session, any other close is a lost connection that is reconnected.
StreamingParams system_streaming_params(const SystemCloseLines& lines);

// After close_socket_gracefully: at most five reads without waiting; a close
// with 4003 is reported (true). Everything else read is discarded.
bool final_drain(AudioSocket& socket, const SystemCloseLines& lines, const AppHandle& app);

// The final status of a system-audio session by the rule of both sessions.
void report_final_status(StreamingEnd end, bool drain_reported, const AppHandle& app);

}  // namespace audio
