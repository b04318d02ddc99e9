// The system-audio session: loopback capture of the default output device,
// streamed over one audio socket, with reconnection. Its streaming loop and
// ending also drive the dual-audio session's system-audio socket.
#pragma once

#include <cstdint>
#include <string_view>

#include "audio/audio_socket.h"
#include "audio/session_env.h"
#include "audio/session_state.h"
#include "audio/shared_sample_buffer.h"

namespace audio {

// Thread body of start_interview_deepgram. Ends only after releasing
// INTERVIEW_SESSION_RUNNING.
void run_system_audio_session(SessionArgs args);
// The same on a given run state and environment (tests).
void run_system_audio_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env);

// The parts of the streaming loop that differ between the sessions.
struct StreamingParams {
    std::string_view tag;
    std::string_view replaced_line;          // close 4005
    std::string_view idle_after_send_line;   // close 4003 right after an audio send
    std::string_view idle_line;              // close 4003 during silence or in the final drain
    std::string_view closed_after_send_line; // any other close right after an audio send
};

// How a streaming loop ended.
enum class StreamingEnd {
    Stopped,        // the stop path with a sound connection
    LostConnection, // a failure that was not repaired
    ErrorReported,  // a close code ended the session; its error was emitted
};

// One connection's streaming: sends, keep-alives, reads, close codes and
// reconnections (at most MAX_SESSION_RECONNECTS). `socket` is replaced by
// each reconnection. Returns when the session has to end.
struct StreamingConnection {
    AudioSocket& socket;
    SharedSampleBuffer& buffer;
    const AudioStreamUrl& url;
    LinkHealth& health;
};
StreamingEnd run_streaming_loop(StreamingConnection connection, const StreamingParams& params,
                                SessionRunCell& run_state, const AppHandle& app, const SessionEnv& env);

// After close_socket_gracefully: at most five reads without waiting; a close
// with 4003 is reported (true). Everything else read is discarded.
bool final_drain(AudioSocket& socket, const StreamingParams& params, const AppHandle& app);

// The final status of a streaming session by the rule of both sessions.
void report_final_status(StreamingEnd end, bool drain_reported, const AppHandle& app);

}  // namespace audio
