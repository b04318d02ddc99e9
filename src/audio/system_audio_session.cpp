/*
 * Runs the system-audio session on its own thread. It opens a loopback capture and connects. It
 * then streams through run_streaming_loop, where close codes 4003 and 4005 end the session.
 * Afterwards it closes the socket, reads a few last messages for a late idle close, and emits the
 * final status unless one was already emitted. The three-argument overload takes the run cell and
 * environment as parameters; the one-argument overload passes INTERVIEW_SESSION_RUNNING and a
 * default SessionEnv.
 */
#include "audio/system_audio_session.h"

#include <fmt/format.h>

#include "audio/capture_streams.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

// The final drain reads at most this many messages.
constexpr std::size_t FINAL_DRAIN_READS = 5;

constexpr std::string_view TAG = "interview";
constexpr SystemCloseLines INTERVIEW{
    "[interview] Replaced by a newer session",
    "[interview] Session idle timeout - server closed connection",
    "[interview] Session idle - server closed connection",
    "[interview] Server closed connection",
};
constexpr std::string_view STREAMING_TEXT = "Capturing system audio...";

}  // namespace

StreamingParams system_streaming_params(const SystemCloseLines& lines) {
    StreamingParams params;
    params.parse = parse_transcription_result;
    params.on_close = [lines](const IncomingMessage& message, bool after_send, const AppHandle& app) {
        // A close without a frame counts as code 0, so it is a lost connection. Example: 4005
        // after a send logs the replaced line, emits REPLACED_CLOSE_TEXT and ends the session.
        // Code 1000 after a send logs closed_after_send and is lost. Code 1000 on an idle read is
        // lost without any log.
        const std::uint16_t code = message.close_frame ? message.close_frame->code : 0;
        if (code == CLOSE_CODE_REPLACED || code == CLOSE_CODE_IDLE) {
            const bool replaced = code == CLOSE_CODE_REPLACED;
            log_line(std::string(replaced ? lines.replaced : (after_send ? lines.idle_after_send : lines.idle)));
            emit_audio_status(app, "error", replaced ? REPLACED_CLOSE_TEXT : IDLE_CLOSE_TEXT);
            return CloseVerdict::EndsSession;
        }
        if (after_send) log_line(std::string(lines.closed_after_send));
        return CloseVerdict::ConnectionLost;
    };
    return params;
}

bool final_drain(AudioSocket& socket, const SystemCloseLines& lines, const AppHandle& app) {
    // Returns true only when a 4003 close turns up within five reads. Stops at the first
    // WouldBlock, failure or other close. Text messages are consumed without being parsed.
    for (std::size_t read = 0; read < FINAL_DRAIN_READS; ++read) {
        const auto message = socket.read_message();
        if (message.kind == IncomingKind::WouldBlock || message.kind == IncomingKind::Failed) return false;
        if (message.kind == IncomingKind::Close) {
            if (!message.close_frame || message.close_frame->code != CLOSE_CODE_IDLE) return false;
            log_line(std::string(lines.idle));
            emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
            return true;
        }
    }
    return false;
}

void report_final_status(StreamingEnd end, bool drain_reported, const AppHandle& app) {
    // The drain, the capture-stop path or a close code has already emitted an error, so nothing
    // more is sent.
    if (drain_reported || end == StreamingEnd::ErrorReported || end == StreamingEnd::ClosedByServer) return;
    if (end == StreamingEnd::LostConnection || end == StreamingEnd::SignInExpired) {
        emit_audio_status(app, "error", lost_text(end));
    } else {
        emit_audio_status(app, "stopped", "");
    }
}

void run_system_audio_session(SessionArgs args) {
    platform::set_current_thread_name("interview");
    run_system_audio_session(std::move(args), INTERVIEW_SESSION_RUNNING, SessionEnv{});
}

void run_system_audio_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    // Declared first, it is destroyed last, after the capture, connection and URL have gone.
    const RunStateRelease release(run_state);
    const AppHandle app = args.app;
    emit_audio_status(app, "starting", "Starting system audio capture...");
    auto capture = open_loopback_capture(
        env.audio_host(), "No audio output device found for system audio capture.", "[interview] Stream error: ",
        [](const StreamConfig& config, std::uint32_t send_rate) {
            log_line(fmt::format("[interview] Loopback device: rate={}Hz, channels={} - sending {}Hz mono",
                                 config.sample_rate, config.channels, send_rate));
        });
    // The capture error is emitted here, and leaving still releases the run state.
    if (!capture) {
        emit_audio_status(app, "error", capture.error());
        return;
    }
    log_line("[interview] WASAPI loopback capture started");

    const AudioStreamUrl url =
        build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, capture.value().send_rate, args.keyterms);
    emit_audio_status(app, "connecting", "Connecting to audio service...");
    // The stop check lets the connect attempt give up as soon as the run state leaves Running.
    auto connected = env.connect(url, [&run_state] { return !run_state.is_running(); });
    if (!connected) {
        report_failed_connect(app, run_state, connected.error());
        return;
    }
    log_line("[interview] Connected via Go proxy (system audio)");
    emit_audio_status(app, "streaming", STREAMING_TEXT);
    StreamConnection connection(std::move(connected).value(), TAG, STREAMING_TEXT);
    // Non-blocking reads return WouldBlock instead of waiting, which the loop's read handling
    // depends on.
    set_socket_nonblocking(connection.socket());

    const auto end = run_streaming_loop(connection, *capture.value().buffer, url, system_streaming_params(INTERVIEW),
                                        run_state, app, env);

    // The socket is closed before the drain, so replies sent in answer to the close, such as a
    // 4003 close, can still be read.
    close_socket_gracefully(connection.socket(), TAG);
    const bool drain_reported = final_drain(connection.socket(), INTERVIEW, app);
    release_closed_socket(std::move(connection.socket()));
    // Resetting the stream stops the capture before the stop is logged and the final status goes
    // out.
    capture.value().stream.reset();
    log_line("[interview] Stopped");
    report_final_status(end, drain_reported, app);
    // Leaving releases the URL, buffer and device, then the run state.
}

}  // namespace audio
