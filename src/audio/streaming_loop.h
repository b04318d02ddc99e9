// The streaming loop of every audio session: sends, keep-alives, reads,
// close codes and reconnections of one connection role. What differs
// between the sessions comes in as StreamingParams.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "audio/audio_socket.h"
#include "audio/reconnect.h"
#include "audio/session_env.h"
#include "audio/session_state.h"
#include "audio/shared_sample_buffer.h"

namespace audio {

// One connection role of a session: its socket (replaced by each
// reconnection), log tag, link health, last-send instant and the audio that
// the connections it replaced left unsent.
class StreamConnection {
public:
    StreamConnection(AudioSocket socket, std::string_view tag, std::string_view streaming_text);

    AudioSocket& socket() { return socket_; }
    LinkHealth& health() { return health_; }
    std::string_view tag() const { return tag_; }

    // The carried audio, oldest first; false when the connection must go.
    bool send_carried(const AppHandle& app);
    bool send_samples(std::span<const float> samples, const AppHandle& app);
    // What earlier sends left queued, then a keep-alive when one is due.
    bool keep_alive(const AppHandle& app);
    // Carries what the current socket left unsent (before reconnecting).
    void carry_unsent();
    // The old socket goes without a close frame.
    void replace(AudioSocket fresh);

private:
    AudioSocket socket_;
    std::string tag_;
    LinkHealth health_;
    MonoInstant last_send_at_;
    CarriedAudio carried_;
};

// What a close message read while streaming means to a session.
enum class CloseVerdict {
    EndsSession,     // its error has been reported; the session ends
    ConnectionLost,  // the connection is replaced (or, without reconnection, the session ends)
};

// The parts of the loop that differ between the sessions.
struct StreamingParams {
    // Turns one text message into events.
    void (*parse)(std::string_view text, const AppHandle& app);
    // Logs and reports a close; `after_send`: read right after an audio send.
    std::function<CloseVerdict(const IncomingMessage& close, bool after_send, const AppHandle& app)> on_close;
    // A close read right after an audio send takes effect at the next turn
    // (which meets the dead connection, or the cleared flag) instead of at once.
    bool close_after_send_waits = true;
    // A read failure right after an audio send loses the connection (else
    // the reading just stops).
    bool read_failure_after_send_loses = false;
    // Log "[tag] Socket died during silence: {}" for a failed idle read.
    bool log_death_in_silence = true;
    // The idle pause also follows a keep-alive that failed.
    bool pause_after_failed_keep_alive = false;
    bool reconnects = true;
    // Logged before each reconnection (empty: none).
    std::string_view reconnecting_line;
};

// How a streaming loop ended.
enum class StreamingEnd {
    Stopped,         // the stop path with a sound connection
    LostConnection,  // a failure that was not repaired
    SignInExpired,   // every attempt of the last reconnection was refused with 401
    ErrorReported,   // the capture stopped; its error was emitted
    ClosedByServer,  // a close code ended the session; its error was emitted
};

// Runs the turns until the session has to end. Reconnects at most
// MAX_SESSION_RECONNECTS times.
StreamingEnd run_streaming_loop(StreamConnection& connection, SharedSampleBuffer& buffer, const AudioStreamUrl& url,
                                const StreamingParams& params, SessionRunCell& run_state, const AppHandle& app,
                                const SessionEnv& env);

// The error text a lost or expired end reports.
std::string_view lost_text(StreamingEnd end);

// Ends a session whose connection could not be opened: `stopped` when the
// stop came while connecting, else the error. True when the error was shown.
bool report_failed_connect(const AppHandle& app, const SessionRunCell& run_state, const std::string& error);

}  // namespace audio
