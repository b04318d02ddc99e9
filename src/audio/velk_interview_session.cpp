#include "audio/velk_interview_session.h"

#include <fmt/format.h>

#include "audio/system_audio_session.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

constexpr StreamingParams VELK_INTERVIEW{
    "velk-interview",
    "[velk-interview] Replaced by a newer session",
    "[velk-interview] Session idle - server closed connection",
    "[velk-interview] Session idle - server closed connection",
    "[velk-interview] System audio WS closed",
};
constexpr std::string_view STREAMING_TEXT = "Velk Interview active - capturing system audio + mic...";
constexpr std::string_view MIC_TAG = "velk-mic";

enum class MicTurn { Continue, ConnectionLost, SessionEnded };

// A close message of the microphone socket.
MicTurn mic_close(const IncomingMessage& message, const AppHandle& app) {
    return handle_velk_mic_close(message.close_frame, app) ? MicTurn::SessionEnded : MicTurn::ConnectionLost;
}

MicTurn mic_turn(AudioSocket& socket, SharedSampleBuffer& buffer, std::vector<float>& samples,
                 MonoInstant& last_send_at, LinkHealth& health, const AppHandle& app) {
    buffer.take_all(samples);
    if (!samples.empty()) {
        last_send_at = clock().now();
        if (!send_pcm16_samples(socket, samples, MIC_TAG, health, app)) return MicTurn::ConnectionLost;
        for (;;) {
            const auto message = socket.read_message();
            switch (message.kind) {
                case IncomingKind::Text: parse_mic_transcription_result(message.data, app); break;
                case IncomingKind::Close: return mic_close(message, app);
                case IncomingKind::WouldBlock: return MicTurn::Continue;
                case IncomingKind::Failed: return MicTurn::ConnectionLost;
                default: break;  // binary, ping, pong
            }
        }
    }
    const bool alive =
        flush_backlog(socket, MIC_TAG, health, app) && send_keep_alive(socket, last_send_at, MIC_TAG, health, app);
    clock().sleep_for(SESSION_TICK);
    if (!alive) return MicTurn::ConnectionLost;
    const auto message = socket.read_message();
    switch (message.kind) {
        case IncomingKind::Text: parse_mic_transcription_result(message.data, app); return MicTurn::Continue;
        case IncomingKind::Close: return mic_close(message, app);
        case IncomingKind::Failed: return MicTurn::ConnectionLost;
        default: return MicTurn::Continue;
    }
}

}  // namespace

void run_velk_mic_thread(MicThreadArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    log_line("[velk-mic] Thread started");
    LinkHealth health{{}, {}, std::string(STREAMING_TEXT), false};
    MonoInstant last_send_at = clock().now();
    std::uint32_t reconnect_count = 0;
    std::vector<float> samples;
    CarriedAudio carried;

    for (;;) {
        if (args.microphone.buffer->capture_stopped()) {
            log_line("[velk-mic] Audio capture stopped");
            emit_audio_status(args.app, "error", CAPTURE_STOPPED_TEXT);
            run_state.clear_running();
        }
        if (!run_state.is_running()) {
            (void)args.socket.send_text(CLOSE_STREAM_MESSAGE);
            break;
        }
        // The audio a replaced connection left unsent goes first.
        const auto turn = carried.send_on(args.socket, MIC_TAG, health, args.app)
                              ? mic_turn(args.socket, *args.microphone.buffer, samples, last_send_at, health, args.app)
                              : MicTurn::ConnectionLost;
        if (turn == MicTurn::SessionEnded) {
            run_state.clear_running();
            break;
        }
        if (turn == MicTurn::Continue) continue;

        if (reconnect_count >= MAX_SESSION_RECONNECTS) {
            emit_audio_status(args.app, "error", NETWORK_LOST_TEXT);
            run_state.clear_running();
            break;
        }
        log_line("[velk-mic] Connection dropped - reconnecting");
        carried.take_from(args.socket, MIC_TAG);
        auto replacement = reconnect_with_backoff(
            args.url, [&run_state] { return run_state.is_running(); }, MIC_TAG, args.app, health, audio_token_copy,
            env.connect);
        if (!replacement) {
            emit_audio_status(args.app, "error", NETWORK_LOST_TEXT);
            run_state.clear_running();
            break;
        }
        args.socket = std::move(*replacement);
        last_send_at = clock().now();
        ++reconnect_count;
    }

    close_socket_gracefully(args.socket, MIC_TAG);
    release_closed_socket(std::move(args.socket));
    args.microphone.stream.reset();
    log_line("[velk-mic] Thread stopped");
}

void run_velk_interview_session(SessionArgs args) {
    platform::set_current_thread_name("velk-interview");
    run_velk_interview_session(std::move(args), VELK_INTERVIEW_RUNNING, SessionEnv{});
}

void run_velk_interview_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    const AppHandle app = args.app;
    // Every failed set-up step reports its text, releases what was made so
    // far (by leaving the block) and then the run state.
    const auto setup_failed = [&](std::string_view text) { emit_audio_status(app, "error", text); };
    // A stop noticed while connecting ends the session as a stop.
    const StopCheck stopped = [&run_state] { return !run_state.is_running(); };
    const auto connect_failed = [&](std::string_view text) {
        if (stopped()) {
            emit_audio_status(app, "stopped", "");
        } else {
            setup_failed(text);
        }
    };
    {
        emit_audio_status(app, "starting", "Starting system audio capture...");
        auto loopback = open_loopback_capture(env.audio_host(), "No audio output device found.",
                                              "[velk-sys] Stream error: ");
        if (!loopback) {
            setup_failed(loopback.error());
            run_state.release();
            return;
        }
        auto& system = loopback.value();
        log_line(fmt::format("[velk-interview] WASAPI loopback started: {}Hz, {}ch - sending {}Hz mono",
                             system.device_config.sample_rate, system.device_config.channels, system.send_rate));

        emit_audio_status(app, "starting", "Opening microphone...");
        auto microphone = open_microphone(env.audio_host());
        if (!microphone) {
            setup_failed(microphone.error());
            system.stream.reset();
            run_state.release();
            return;
        }

        const AudioStreamUrl system_url =
            build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, system.send_rate, args.keyterms);
        emit_audio_status(app, "connecting", "Connecting to audio service...");
        auto system_connected = env.connect(system_url, stopped);
        if (!system_connected) {
            connect_failed(system_connected.error());
            microphone.value().stream.reset();
            system.stream.reset();
            run_state.release();
            return;
        }
        AudioSocket system_socket = std::move(system_connected).value();
        set_socket_nonblocking(system_socket);
        log_line("[velk-interview] System audio WS connected");

        const AudioStreamUrl mic_url =
            build_audio_stream_url(MIC_STREAM_PATH, args.access_token, microphone.value().send_rate, args.keyterms);
        auto mic_connected = env.connect(mic_url, stopped);
        if (!mic_connected) {
            connect_failed(mic_connected.error());
            microphone.value().stream.reset();
            system.stream.reset();
            run_state.release();
            return;  // the system-audio socket goes without a close frame
        }
        AudioSocket mic_socket = std::move(mic_connected).value();
        set_socket_nonblocking(mic_socket);
        log_line("[velk-interview] Mic WS connected");
        emit_audio_status(app, "streaming", STREAMING_TEXT);

        auto mic_args = std::make_shared<MicThreadArgs>(
            MicThreadArgs{std::move(mic_socket), app, std::move(microphone.value()), mic_url});
        auto mic_thread = env.launch_thread(
            [mic_args, &run_state, &env] {
                platform::set_current_thread_name("velk-mic");
                run_velk_mic_thread(std::move(*mic_args), run_state, env);
            });
        if (!mic_thread) {
            // Both sockets are open and streaming was announced: end as a
            // set-up failure, releasing both captures and both sockets.
            setup_failed(MIC_THREAD_START_FAILED_TEXT);
            mic_args.reset();
            system.stream.reset();
            run_state.release();
            return;
        }

        LinkHealth health{{}, {}, std::string(STREAMING_TEXT), false};
        const auto end = run_streaming_loop({system_socket, *system.buffer, system_url, health}, VELK_INTERVIEW,
                                            run_state, app, env);

        close_socket_gracefully(system_socket, VELK_INTERVIEW.tag);
        const bool drain_reported = final_drain(system_socket, VELK_INTERVIEW, app);
        release_closed_socket(std::move(system_socket));
        run_state.clear_running();
        mic_thread->join();
        system.stream.reset();
        log_line("[velk-interview] Stopped");
        report_final_status(end, drain_reported, app);
    }
    run_state.release();
}

}  // namespace audio
