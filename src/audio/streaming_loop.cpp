/*
 * Drives one connection role turn by turn. Each turn checks the capture and the run state, takes
 * every buffered sample, then either sends them and reads the replies, or, when none arrived,
 * flushes the backlog, sends a due keep-alive, pauses and reads once. A Pass records why the turns
 * stopped. Afterwards the loop either returns a StreamingEnd or carries the unsent audio,
 * reconnects with backoff and starts a new pass on the replaced socket. StreamConnection keeps the
 * carried audio and the link health across these socket swaps.
 */
#include "audio/streaming_loop.h"

#include <fmt/format.h>

#include "audio/capture_streams.h"

namespace audio {

// last_send_at_ starts at construction, so the keep-alive timing of a fresh connection counts from
// now.
StreamConnection::StreamConnection(AudioSocket socket, std::string_view tag, std::string_view streaming_text)
    : socket_(std::move(socket)),
      tag_(tag),
      health_{{}, {}, std::string(streaming_text), false},
      last_send_at_(clock().now()) {}

bool StreamConnection::send_carried(const AppHandle& app) { return carried_.send_on(socket_, tag_, health_, app); }

bool StreamConnection::send_samples(std::span<const float> samples, const AppHandle& app) {
    // The instant is taken before the send, so it moves even when the send fails.
    last_send_at_ = clock().now();
    return send_pcm16_samples(socket_, samples, tag_, health_, app);
}

bool StreamConnection::keep_alive(const AppHandle& app) {
    // With &&, no keep-alive is attempted once flushing the backlog has failed.
    return flush_backlog(socket_, tag_, health_, app) && send_keep_alive(socket_, last_send_at_, tag_, health_, app);
}

void StreamConnection::carry_unsent() { carried_.take_from(socket_, tag_); }

void StreamConnection::replace(AudioSocket fresh) {
    socket_ = std::move(fresh);
    // The timing restarts with the new socket, so its first keep-alive is measured from the
    // replacement.
    last_send_at_ = clock().now();
}

namespace {

// The state of one pass of the loop (one connection).
struct Pass {
    bool failed = false;           // a send or keep-alive returned false
    bool connection_lost = false;  // found unusable by a read or a close
    bool error_reported = false;   // the session ends with an error already emitted
    bool closed = false;           // ... and that error came from a close code
    bool ended = false;            // the turns are over
};

// Clearing the run state makes the next turn's run check end the pass. A lost verdict only marks
// the pass; it leaves the turns running.
void take_close(Pass& pass, CloseVerdict verdict, SessionRunCell& run_state) {
    if (verdict == CloseVerdict::EndsSession) {
        pass.error_reported = true;
        pass.closed = true;
        run_state.clear_running();
    } else {
        pass.connection_lost = true;
    }
}

// Reads what has arrived after an audio send.
void read_after_send(StreamConnection& connection, const StreamingParams& params, Pass& pass,
                     SessionRunCell& run_state, const AppHandle& app) {
    // Drains everything pending until WouldBlock. Text is parsed, and binary, ping and pong are
    // skipped.
    for (;;) {
        const auto message = connection.socket().read_message();
        switch (message.kind) {
            case IncomingKind::Text: params.parse(message.data, app); continue;
            case IncomingKind::Close:
                take_close(pass, params.on_close(message, true, app), run_state);
                // With close_after_send_waits set, the pass goes on one more turn. After
                // EndsSession, that turn stops at the cleared run state. After ConnectionLost,
                // that turn meets the dead socket.
                pass.ended = !params.close_after_send_waits;
                return;
            case IncomingKind::Failed:
                // When this is unset, a failed read only ends this turn's reading, and the
                // connection is kept.
                if (params.read_failure_after_send_loses) {
                    pass.connection_lost = true;
                    pass.ended = true;
                }
                return;
            case IncomingKind::WouldBlock: return;
            default: continue;  // binary, ping, pong
        }
    }
}

// A turn that found no samples: the backlog and a keep-alive, the pause,
// then one read.
void idle_turn(StreamConnection& connection, const StreamingParams& params, Pass& pass, SessionRunCell& run_state,
               const AppHandle& app) {
    const bool alive = connection.keep_alive(app);
    // The pause always follows a successful keep-alive. After a failed one, it happens only when
    // the params ask for it.
    if (alive || params.pause_after_failed_keep_alive) clock().sleep_for(SESSION_TICK);
    if (!alive) {
        pass.failed = true;
        return;
    }
    // Only one read per idle turn; WouldBlock and other kinds leave the pass unchanged.
    const auto message = connection.socket().read_message();
    if (message.kind == IncomingKind::Text) {
        params.parse(message.data, app);
    } else if (message.kind == IncomingKind::Close) {
        take_close(pass, params.on_close(message, false, app), run_state);
        pass.ended = true;
    } else if (message.kind == IncomingKind::Failed) {
        if (params.log_death_in_silence) {
            log_line(fmt::format("[{}] Socket died during silence: {}", connection.tag(), message.error));
        }
        pass.connection_lost = true;
        pass.ended = true;
    }
}

}  // namespace

StreamingEnd run_streaming_loop(StreamConnection& connection, SharedSampleBuffer& buffer, const AudioStreamUrl& url,
                                const StreamingParams& params, SessionRunCell& run_state, const AppHandle& app,
                                const SessionEnv& env) {
    // The count is never reset between passes, so the cap applies to the whole loop, not to each
    // connection.
    std::uint32_t reconnect_count = 0;
    // The same vector is reused every turn, so take_all swaps its storage back to the buffer.
    std::vector<float> samples;
    for (;;) {  // one pass per connection
        Pass pass;
        // The audio that replaced connections left unsent goes first.
        pass.failed = !connection.send_carried(app);
        while (!pass.failed && !pass.ended) {
            // error_reported keeps the capture error from being emitted twice. Clearing the run
            // state makes the check just below end the pass.
            if (buffer.capture_stopped() && !pass.error_reported) {
                log_line(fmt::format("[{}] Audio capture stopped", connection.tag()));
                emit_audio_status(app, "error", CAPTURE_STOPPED_TEXT);
                pass.error_reported = true;
                run_state.clear_running();
            }
            // The result of the close-stream send is ignored. Breaking here sets neither failed
            // nor lost, so the pass ends as Stopped or with the error already reported.
            if (!run_state.is_running()) {
                (void)connection.socket().send_text(CLOSE_STREAM_MESSAGE);
                break;
            }
            buffer.take_all(samples);
            if (samples.empty()) {
                idle_turn(connection, params, pass, run_state, app);
            } else if (!connection.send_samples(samples, app)) {
                pass.failed = true;
            } else {
                read_after_send(connection, params, pass, run_state, app);
            }
        }

        // Example: a stopped capture gives error_reported with closed false, so ErrorReported; a
        // 4005 close gives closed, so ClosedByServer.
        const StreamingEnd reported = pass.closed ? StreamingEnd::ClosedByServer : StreamingEnd::ErrorReported;
        if (!pass.failed && !pass.connection_lost) return pass.error_reported ? reported : StreamingEnd::Stopped;

        // Failure handling.
        if (pass.error_reported) return reported;
        // Example: after 20 replacements, the next loss ends with LostConnection without any
        // attempt.
        if (!params.reconnects || reconnect_count >= MAX_SESSION_RECONNECTS) return StreamingEnd::LostConnection;
        if (!params.reconnecting_line.empty()) log_line(std::string(params.reconnecting_line));
        // A stop that arrived during the failed pass ends the loop without reconnecting.
        if (!run_state.is_running()) return StreamingEnd::LostConnection;
        // The unsent audio must be taken from the old socket before replace drops it.
        connection.carry_unsent();
        // audio_token_copy is passed as the token source, so each attempt reads the latest token
        // rather than one fixed now.
        auto replacement = reconnect_with_backoff(
            url, [&run_state] { return run_state.is_running(); }, connection.tag(), app, connection.health(),
            audio_token_copy, env.connect);
        if (!replacement) {
            // Comparing the error text is how a 401-refused reconnection is told apart from a
            // network loss.
            return replacement.error() == SIGN_IN_EXPIRED_TEXT ? StreamingEnd::SignInExpired
                                                               : StreamingEnd::LostConnection;
        }
        connection.replace(std::move(replacement).value());
        // Only successful replacements count toward MAX_SESSION_RECONNECTS.
        ++reconnect_count;
    }
}

std::string_view lost_text(StreamingEnd end) {
    // Every end other than SignInExpired yields the network-lost text.
    return end == StreamingEnd::SignInExpired ? SIGN_IN_EXPIRED_TEXT : NETWORK_LOST_TEXT;
}

bool report_failed_connect(const AppHandle& app, const SessionRunCell& run_state, const std::string& error) {
    // A stop during connecting is reported as stopped, and false tells the caller no error was
    // shown.
    if (!run_state.is_running()) {
        emit_audio_status(app, "stopped", "");
        return false;
    }
    emit_audio_status(app, "error", error);
    return true;
}

}  // namespace audio
