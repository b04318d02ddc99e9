/*
 * Runs one microphone-only session on its own thread. It opens the default microphone, connects a
 * single audio socket, streams through the shared streaming loop, and ends with a graceful close
 * and a short drain of late results. RunStateRelease gives back the run state on every return
 * path. Progress goes to the page through emit_audio_status, and the two start-up failures also
 * put their text into the transcript. The loop parameters make any server close end the session,
 * and only an end other than a server close leads to the close handshake.
 */
#include "audio/microphone_session.h"

#include <fmt/format.h>

#include "audio/capture_streams.h"
#include "audio/streaming_loop.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

// How long the graceful end keeps reading what has already arrived.
constexpr std::chrono::milliseconds STOP_DRAIN_WINDOW{500};
constexpr std::string_view TAG = "deepgram";
constexpr std::string_view STREAMING_TEXT = "Listening to microphone...";

// A close with no close frame, or with any other code, counts as not idle.
bool is_idle_close(const IncomingMessage& message) {
    return message.close_frame && message.close_frame->code == CLOSE_CODE_IDLE;
}

// Any close ends the session at once, without a close handshake and without
// reconnection. `after_send` picks the log lines.
CloseVerdict report_close(const IncomingMessage& message, bool after_send, const AppHandle& app) {
    if (is_idle_close(message)) {
        log_line(after_send ? "[deepgram] Session idle timeout - server closed connection"
                            : "[deepgram] Session idle - server closed connection");
        emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
    } else {
        if (after_send) log_line("[deepgram] Server closed connection");
        emit_audio_status(app, "error", NETWORK_LOST_TEXT);
    }
    return CloseVerdict::EndsSession;
}

// With reconnects and close_after_send_waits off, and with report_close always returning
// EndsSession, the session never goes beyond its first connection.
StreamingParams microphone_streaming_params() {
    StreamingParams params;
    params.parse = parse_transcription_result;
    params.on_close = report_close;
    params.close_after_send_waits = false;
    params.reconnects = false;
    return params;
}

// Late results still reach the page; a 4003 here is reported (true).
bool drain_after_close(AudioSocket& socket, const AppHandle& app) {
    // The window is measured on clock(), so a test's ManualClock controls it. Reads are
    // non-blocking, so a WouldBlock ends the drain at once instead of waiting out the window. Any
    // outcome other than a reported idle close returns false, and the caller then chooses the
    // final status.
    const MonoInstant until = clock().now() + STOP_DRAIN_WINDOW;
    while (clock().now() < until) {
        const auto message = socket.read_message();
        if (message.kind == IncomingKind::Text) {
            parse_transcription_result(message.data, app);
        } else if (message.kind == IncomingKind::Close) {
            if (!is_idle_close(message)) return false;
            log_line("[deepgram] Session idle - server closed connection");
            emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
            return true;
        } else if (message.kind == IncomingKind::WouldBlock || message.kind == IncomingKind::Failed) {
            return false;
        }
    }
    return false;
}

}  // namespace

void run_microphone_session(SessionArgs args) {
    platform::set_current_thread_name("deepgram");
    run_microphone_session(std::move(args), MIC_SESSION_RUNNING, SessionEnv{});
}

void run_microphone_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    const RunStateRelease release(run_state);
    const AppHandle app = args.app;
    emit_audio_status(app, "starting", "Opening microphone...");
    auto microphone = open_microphone(env.audio_host());
    if (!microphone) {
        emit_audio_status(app, "error", microphone.error());
        app.emit(TRANSCRIPTION_CHUNK_EVENT, microphone.error());
        return;
    }
    auto& capture = microphone.value();
    const AudioStreamUrl url =
        build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, capture.send_rate, args.keyterms);
    emit_audio_status(app, "connecting", "Connecting to audio service...");
    // The connect attempt stops as soon as the run state is no longer running.
    auto connected = env.connect(url, [&run_state] { return !run_state.is_running(); });
    if (!connected) {
        // The error also reaches the transcript in brackets only when report_failed_connect
        // returns true. For example, the error X becomes "[X]".
        if (report_failed_connect(app, run_state, connected.error())) {
            app.emit(TRANSCRIPTION_CHUNK_EVENT, fmt::format("[{}]", connected.error()));
        }
        return;
    }
    log_line("[deepgram] Connected via Go proxy");
    emit_audio_status(app, "streaming", STREAMING_TEXT);
    StreamConnection connection(std::move(connected).value(), TAG, STREAMING_TEXT);
    // Made non-blocking before the loop and the drain, so that their reads return WouldBlock
    // instead of waiting.
    set_socket_nonblocking(connection.socket());

    const StreamingEnd end =
        run_streaming_loop(connection, *capture.buffer, url, microphone_streaming_params(), run_state, app, env);
    // report_close has already logged the close and set the status, so nothing more is sent or
    // emitted.
    if (end == StreamingEnd::ClosedByServer) return;  // no close handshake

    close_socket_gracefully(connection.socket(), TAG);
    const bool close_code_reported = drain_after_close(connection.socket(), app);
    release_closed_socket(std::move(connection.socket()));
    // The microphone keeps capturing until after the drain. Resetting the stream stops it, while
    // the buffer stays with capture.
    capture.stream.reset();
    log_line("[deepgram] Stopped (graceful close)");
    // At most one final status is sent. Nothing is added after a reported idle close or an error
    // the loop already reported. Otherwise Stopped gives "stopped", and every other end gives the
    // network-lost text.
    if (close_code_reported || end == StreamingEnd::ErrorReported) return;
    if (end == StreamingEnd::Stopped) {
        emit_audio_status(app, "stopped", "");
    } else {
        emit_audio_status(app, "error", NETWORK_LOST_TEXT);
    }
}

}  // namespace audio
