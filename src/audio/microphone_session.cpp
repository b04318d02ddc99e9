#include "audio/microphone_session.h"

#include <fmt/format.h>

#include "audio/capture_streams.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

// How long the graceful end keeps reading what has already arrived.
constexpr std::chrono::milliseconds STOP_DRAIN_WINDOW{500};
constexpr std::string_view STREAMING_TEXT = "Listening to microphone...";

bool is_idle_close(const IncomingMessage& message) {
    return message.close_frame && message.close_frame->code == CLOSE_CODE_IDLE;
}

// A Close message while streaming ends the session at once, without a
// close handshake. `after_send` picks the log lines.
void report_close(const IncomingMessage& message, bool after_send, const AppHandle& app) {
    if (is_idle_close(message)) {
        log_line(after_send ? "[deepgram] Session idle timeout - server closed connection"
                            : "[deepgram] Session idle - server closed connection");
        emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
    } else {
        if (after_send) log_line("[deepgram] Server closed connection");
        emit_audio_status(app, "error", NETWORK_LOST_TEXT);
    }
}

enum class LoopEnd { Graceful, ClosedByServer, CaptureStopped };

LoopEnd stream(AudioSocket& socket, SharedSampleBuffer& buffer, LinkHealth& health, SessionRunCell& run_state,
               const AppHandle& app, bool& was_running) {
    MonoInstant last_send_at = clock().now();
    std::vector<float> samples;
    for (;;) {
        if (buffer.capture_stopped()) {
            log_line("[deepgram] Audio capture stopped");
            emit_audio_status(app, "error", CAPTURE_STOPPED_TEXT);
            (void)socket.send_text(CLOSE_STREAM_MESSAGE);
            return LoopEnd::CaptureStopped;
        }
        was_running = run_state.is_running();
        if (!was_running) {
            (void)socket.send_text(CLOSE_STREAM_MESSAGE);
            return LoopEnd::Graceful;
        }
        buffer.take_all(samples);
        if (!samples.empty()) {
            last_send_at = clock().now();
            if (!send_pcm16_samples(socket, samples, "deepgram", health, app)) return LoopEnd::Graceful;
            for (;;) {
                const auto message = socket.read_message();
                if (message.kind == IncomingKind::Text) {
                    parse_transcription_result(message.data, app);
                } else if (message.kind == IncomingKind::Close) {
                    report_close(message, true, app);
                    return LoopEnd::ClosedByServer;
                } else if (message.kind == IncomingKind::WouldBlock || message.kind == IncomingKind::Failed) {
                    break;
                }
            }
            continue;
        }
        if (!flush_backlog(socket, "deepgram", health, app) ||
            !send_keep_alive(socket, last_send_at, "deepgram", health, app)) {
            return LoopEnd::Graceful;
        }
        clock().sleep_for(SESSION_TICK);
        const auto message = socket.read_message();
        if (message.kind == IncomingKind::Text) {
            parse_transcription_result(message.data, app);
        } else if (message.kind == IncomingKind::Close) {
            report_close(message, false, app);
            return LoopEnd::ClosedByServer;
        } else if (message.kind == IncomingKind::Failed) {
            log_line(fmt::format("[deepgram] Socket died during silence: {}", message.error));
            return LoopEnd::Graceful;
        }
    }
}

// Late results still reach the page; a 4003 here is reported (true).
bool drain_after_close(AudioSocket& socket, const AppHandle& app) {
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
    const AppHandle app = args.app;
    {
        emit_audio_status(app, "starting", "Opening microphone...");
        auto microphone = open_microphone(env.audio_host());
        if (!microphone) {
            emit_audio_status(app, "error", microphone.error());
            app.emit(TRANSCRIPTION_CHUNK_EVENT, microphone.error());
            run_state.release();
            return;
        }
        auto& capture = microphone.value();
        const AudioStreamUrl url =
            build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, capture.send_rate, args.keyterms);
        emit_audio_status(app, "connecting", "Connecting to audio service...");
        auto connected = env.connect(url, [&run_state] { return !run_state.is_running(); });
        if (!connected) {
            if (run_state.is_running()) {
                emit_audio_status(app, "error", connected.error());
                app.emit(TRANSCRIPTION_CHUNK_EVENT, fmt::format("[{}]", connected.error()));
            } else {
                emit_audio_status(app, "stopped", "");  // the stop came while connecting
            }
            capture.stream.reset();
            run_state.release();
            return;
        }
        AudioSocket socket = std::move(connected).value();
        log_line("[deepgram] Connected via Go proxy");
        emit_audio_status(app, "streaming", STREAMING_TEXT);
        LinkHealth health{{}, {}, std::string(STREAMING_TEXT), false};
        set_socket_nonblocking(socket);

        bool was_running = true;
        const LoopEnd end = stream(socket, *capture.buffer, health, run_state, app, was_running);
        if (end != LoopEnd::ClosedByServer) {
            close_socket_gracefully(socket, "deepgram");
            const bool close_code_reported = drain_after_close(socket, app);
            release_closed_socket(std::move(socket));
            capture.stream.reset();
            log_line("[deepgram] Stopped (graceful close)");
            if (!close_code_reported && end == LoopEnd::Graceful) {
                if (was_running) {
                    emit_audio_status(app, "error", NETWORK_LOST_TEXT);
                } else {
                    emit_audio_status(app, "stopped", "");
                }
            }
        }
        // Leaving the block releases the socket, the microphone and the URL.
    }
    run_state.release();
}

}  // namespace audio
