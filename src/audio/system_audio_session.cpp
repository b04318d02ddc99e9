#include "audio/system_audio_session.h"

#include <fmt/format.h>

#include "audio/capture_streams.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

constexpr std::size_t FINAL_DRAIN_READS = 5;

constexpr StreamingParams INTERVIEW{
    "interview",
    "[interview] Replaced by a newer session",
    "[interview] Session idle timeout - server closed connection",
    "[interview] Session idle - server closed connection",
    "[interview] Server closed connection",
};
constexpr std::string_view STREAMING_TEXT = "Capturing system audio...";

// What the loop does after a close message.
enum class CloseEffect { EndsSession, LostConnection };

CloseEffect handle_close(const IncomingMessage& message, bool after_send, const StreamingParams& params,
                         SessionRunCell& run_state, const AppHandle& app) {
    const std::uint16_t code = message.close_frame ? message.close_frame->code : 0;
    if (code == CLOSE_CODE_REPLACED || code == CLOSE_CODE_IDLE) {
        const bool replaced = code == CLOSE_CODE_REPLACED;
        log_line(std::string(replaced ? params.replaced_line
                                      : (after_send ? params.idle_after_send_line : params.idle_line)));
        emit_audio_status(app, "error", replaced ? REPLACED_CLOSE_TEXT : IDLE_CLOSE_TEXT);
        run_state.clear_running();
        return CloseEffect::EndsSession;
    }
    if (after_send) log_line(std::string(params.closed_after_send_line));
    return CloseEffect::LostConnection;
}

}  // namespace

StreamingEnd run_streaming_loop(StreamingConnection connection, const StreamingParams& params,
                                SessionRunCell& run_state, const AppHandle& app, const SessionEnv& env) {
    MonoInstant last_send_at = clock().now();
    std::uint32_t reconnect_count = 0;
    std::vector<float> samples;
    CarriedAudio carried;

    for (;;) {  // one pass per connection
        bool connection_lost = false;
        bool error_reported = false;
        // A send or keep-alive returned false; the audio a replaced
        // connection left unsent goes first.
        bool failed = !carried.send_on(connection.socket, params.tag, connection.health, app);

        while (!failed) {  // one turn
            if (connection.buffer.capture_stopped() && !error_reported) {
                log_line(fmt::format("[{}] Audio capture stopped", params.tag));
                emit_audio_status(app, "error", CAPTURE_STOPPED_TEXT);
                error_reported = true;
                run_state.clear_running();
            }
            if (!run_state.is_running()) {
                (void)connection.socket.send_text(CLOSE_STREAM_MESSAGE);
                break;
            }
            connection.buffer.take_all(samples);
            if (!samples.empty()) {
                last_send_at = clock().now();
                if (!send_pcm16_samples(connection.socket, samples, params.tag, connection.health, app)) {
                    failed = true;
                    break;
                }
                for (;;) {
                    const auto message = connection.socket.read_message();
                    if (message.kind == IncomingKind::Text) {
                        parse_transcription_result(message.data, app);
                        continue;
                    }
                    if (message.kind == IncomingKind::Close) {
                        if (handle_close(message, true, params, run_state, app) == CloseEffect::EndsSession) {
                            error_reported = true;
                        } else {
                            connection_lost = true;
                        }
                        break;
                    }
                    if (message.kind == IncomingKind::WouldBlock || message.kind == IncomingKind::Failed) break;
                }
                continue;
            }

            if (!flush_backlog(connection.socket, params.tag, connection.health, app) ||
                !send_keep_alive(connection.socket, last_send_at, params.tag, connection.health, app)) {
                failed = true;
                break;
            }
            clock().sleep_for(SESSION_TICK);
            const auto message = connection.socket.read_message();
            if (message.kind == IncomingKind::Text) {
                parse_transcription_result(message.data, app);
            } else if (message.kind == IncomingKind::Close) {
                if (handle_close(message, false, params, run_state, app) == CloseEffect::EndsSession) {
                    error_reported = true;
                } else {
                    connection_lost = true;
                }
                break;
            } else if (message.kind == IncomingKind::Failed) {
                log_line(fmt::format("[{}] Socket died during silence: {}", params.tag, message.error));
                connection_lost = true;
                break;
            }
        }

        // Decision point.
        if (!failed) {
            if (!connection_lost) return error_reported ? StreamingEnd::ErrorReported : StreamingEnd::Stopped;
            if (error_reported) return StreamingEnd::ErrorReported;
        }

        // Failure handling.
        if (error_reported) return StreamingEnd::ErrorReported;
        if (reconnect_count >= MAX_SESSION_RECONNECTS) return StreamingEnd::LostConnection;
        if (!run_state.is_running()) return StreamingEnd::LostConnection;
        carried.take_from(connection.socket, params.tag);
        auto replacement = reconnect_with_backoff(
            connection.url, [&run_state] { return run_state.is_running(); }, params.tag, app, connection.health,
            audio_token_copy, env.connect);
        if (!replacement) return StreamingEnd::LostConnection;
        connection.socket = std::move(*replacement);  // the old one goes without a close frame
        last_send_at = clock().now();
        ++reconnect_count;
    }
}

bool final_drain(AudioSocket& socket, const StreamingParams& params, const AppHandle& app) {
    for (std::size_t read = 0; read < FINAL_DRAIN_READS; ++read) {
        const auto message = socket.read_message();
        if (message.kind == IncomingKind::WouldBlock || message.kind == IncomingKind::Failed) return false;
        if (message.kind == IncomingKind::Close) {
            if (!message.close_frame || message.close_frame->code != CLOSE_CODE_IDLE) return false;
            log_line(std::string(params.idle_line));
            emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
            return true;
        }
    }
    return false;
}

void report_final_status(StreamingEnd end, bool drain_reported, const AppHandle& app) {
    if (drain_reported || end == StreamingEnd::ErrorReported) return;
    if (end == StreamingEnd::LostConnection) {
        emit_audio_status(app, "error", NETWORK_LOST_TEXT);
    } else {
        emit_audio_status(app, "stopped", "");
    }
}

void run_system_audio_session(SessionArgs args) {
    platform::set_current_thread_name("interview");
    run_system_audio_session(std::move(args), INTERVIEW_SESSION_RUNNING, SessionEnv{});
}

void run_system_audio_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    const AppHandle app = args.app;
    {
        emit_audio_status(app, "starting", "Starting system audio capture...");
        auto capture = open_loopback_capture(
            env.audio_host(), "No audio output device found for system audio capture.", "[interview] Stream error: ",
            [](const StreamConfig& config, std::uint32_t send_rate) {
                log_line(fmt::format("[interview] Loopback device: rate={}Hz, channels={} - sending {}Hz mono",
                                     config.sample_rate, config.channels, send_rate));
            });
        if (!capture) {
            emit_audio_status(app, "error", capture.error());
            run_state.release();
            return;
        }
        log_line("[interview] WASAPI loopback capture started");

        const AudioStreamUrl url =
            build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, capture.value().send_rate, args.keyterms);
        emit_audio_status(app, "connecting", "Connecting to audio service...");
        auto connected = env.connect(url, [&run_state] { return !run_state.is_running(); });
        if (!connected) {
            if (run_state.is_running()) {
                emit_audio_status(app, "error", connected.error());
            } else {
                emit_audio_status(app, "stopped", "");  // the stop came while connecting
            }
            capture.value().stream.reset();
            run_state.release();
            return;
        }
        AudioSocket socket = std::move(connected).value();
        log_line("[interview] Connected via Go proxy (system audio)");
        emit_audio_status(app, "streaming", STREAMING_TEXT);
        LinkHealth health{{}, {}, std::string(STREAMING_TEXT), false};
        set_socket_nonblocking(socket);

        const auto end = run_streaming_loop({socket, *capture.value().buffer, url, health}, INTERVIEW, run_state,
                                            app, env);

        close_socket_gracefully(socket, INTERVIEW.tag);
        const bool drain_reported = final_drain(socket, INTERVIEW, app);
        release_closed_socket(std::move(socket));
        capture.value().stream.reset();
        log_line("[interview] Stopped");
        report_final_status(end, drain_reported, app);
        // Leaving the block releases the URL, buffer and device.
    }
    run_state.release();
}

}  // namespace audio
