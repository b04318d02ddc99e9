/*
 * Runs the dual-audio session: opens loopback and microphone captures, connects one audio socket
 * for each, then streams system audio on the calling thread while a second thread streams the
 * microphone. Both threads run run_streaming_loop on the same run state, so either one can end the
 * session. The main thread holds the RunStateRelease, so the state is released only after a set-up
 * failure or after the microphone thread has been joined. Close codes are judged per socket:
 * system_streaming_params for the system socket, mic_streaming_params for the microphone.
 */
#include "audio/velk_interview_session.h"

#include <fmt/format.h>

#include "audio/system_audio_session.h"
#include "audio/transcription_results.h"
#include "platform/thread.h"

namespace audio {

namespace {

constexpr std::string_view TAG = "velk-interview";
// Both idle lines are the same text, so a 4003 close logs alike whether it followed a send or came
// in silence.
constexpr SystemCloseLines VELK_INTERVIEW{
    "[velk-interview] Replaced by a newer session",
    "[velk-interview] Session idle - server closed connection",
    "[velk-interview] Session idle - server closed connection",
    "[velk-interview] System audio WS closed",
};
constexpr std::string_view STREAMING_TEXT = "Velk Interview active - capturing system audio + mic...";
constexpr std::string_view MIC_TAG = "velk-mic";

// The microphone connection: any close is taken at once; 4003 and 4005 end
// the session, the rest is a lost connection.
StreamingParams mic_streaming_params() {
    StreamingParams params;
    params.parse = parse_mic_transcription_result;
    // handle_velk_mic_close judges the close frame, which may be absent; the second argument is
    // not used here.
    params.on_close = [](const IncomingMessage& message, bool, const AppHandle& app) {
        return handle_velk_mic_close(message.close_frame, app) ? CloseVerdict::EndsSession
                                                               : CloseVerdict::ConnectionLost;
    };
    params.close_after_send_waits = false;
    params.read_failure_after_send_loses = true;
    params.log_death_in_silence = false;
    params.pause_after_failed_keep_alive = true;
    params.reconnecting_line = "[velk-mic] Connection dropped - reconnecting";
    return params;
}

}  // namespace

void run_velk_mic_thread(MicThreadArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    log_line("[velk-mic] Thread started");
    StreamConnection connection(std::move(args.socket), MIC_TAG, STREAMING_TEXT);
    const auto end = run_streaming_loop(connection, *args.microphone.buffer, args.url, mic_streaming_params(),
                                        run_state, args.app, env);
    // Only a lost connection or an expired sign-in is reported from this thread, and clearing the
    // run state then stops the main thread's loop too; any other end emits nothing here and leaves
    // the status to the main thread.
    if (end == StreamingEnd::LostConnection || end == StreamingEnd::SignInExpired) {
        emit_audio_status(args.app, "error", lost_text(end));
        run_state.clear_running();
    }
    // The socket is closed and released before the capture stream is dropped.
    close_socket_gracefully(connection.socket(), MIC_TAG);
    release_closed_socket(std::move(connection.socket()));
    args.microphone.stream.reset();
    log_line("[velk-mic] Thread stopped");
}

void run_velk_interview_session(SessionArgs args) {
    platform::set_current_thread_name("velk-interview");
    // The process-wide run state and a default environment.
    run_velk_interview_session(std::move(args), VELK_INTERVIEW_RUNNING, SessionEnv{});
}

void run_velk_interview_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env) {
    // Declared first, so it is destroyed last: every return below releases the run state only
    // after every later local is gone.
    const RunStateRelease release(run_state);
    const AppHandle app = args.app;
    // Every failed set-up step reports its text; leaving releases what was
    // made so far (captures, sockets without a close frame, URLs).
    const auto setup_failed = [&](std::string_view text) { emit_audio_status(app, "error", text); };
    // A stop noticed while connecting ends the session as a stop.
    const StopCheck stopped = [&run_state] { return !run_state.is_running(); };
    const auto connect_failed = [&](std::string_view text) {
        // A connect that failed because the session was stopped is reported as "stopped", not as
        // an error.
        if (stopped()) {
            emit_audio_status(app, "stopped", "");
        } else {
            setup_failed(text);
        }
    };
    emit_audio_status(app, "starting", "Starting system audio capture...");
    auto loopback =
        open_loopback_capture(env.audio_host(), "No audio output device found.", "[velk-sys] Stream error: ");
    // Returning the void call reports the error and leaves in one step.
    if (!loopback) return setup_failed(loopback.error());
    auto& system = loopback.value();
    log_line(fmt::format("[velk-interview] WASAPI loopback started: {}Hz, {}ch - sending {}Hz mono",
                         system.device_config.sample_rate, system.device_config.channels, system.send_rate));

    emit_audio_status(app, "starting", "Opening microphone...");
    auto microphone = open_microphone(env.audio_host());
    if (!microphone) return setup_failed(microphone.error());

    // Each URL carries its own capture's send rate.
    const AudioStreamUrl system_url =
        build_audio_stream_url(AUDIO_STREAM_PATH, args.access_token, system.send_rate, args.keyterms);
    emit_audio_status(app, "connecting", "Connecting to audio service...");
    auto system_connected = env.connect(system_url, stopped);
    if (!system_connected) return connect_failed(system_connected.error());
    StreamConnection connection(std::move(system_connected).value(), TAG, STREAMING_TEXT);
    set_socket_nonblocking(connection.socket());
    log_line("[velk-interview] System audio WS connected");

    const AudioStreamUrl mic_url =
        build_audio_stream_url(MIC_STREAM_PATH, args.access_token, microphone.value().send_rate, args.keyterms);
    auto mic_connected = env.connect(mic_url, stopped);
    if (!mic_connected) return connect_failed(mic_connected.error());
    AudioSocket mic_socket = std::move(mic_connected).value();
    set_socket_nonblocking(mic_socket);
    log_line("[velk-interview] Mic WS connected");
    emit_audio_status(app, "streaming", STREAMING_TEXT);

    // The arguments sit behind a shared_ptr so the callable can be copied; the thread then moves
    // them out and owns the socket and capture from there.
    auto mic_args = std::make_shared<MicThreadArgs>(
        MicThreadArgs{std::move(mic_socket), app, std::move(microphone.value()), mic_url});
    auto mic_thread = env.launch_thread([mic_args, &run_state, &env] {
        platform::set_current_thread_name("velk-mic");
        run_velk_mic_thread(std::move(*mic_args), run_state, env);
    });
    if (!mic_thread) {
        // Both sockets are open and streaming was announced: end as a
        // set-up failure, releasing both captures and both sockets.
        setup_failed(MIC_THREAD_START_FAILED_TEXT);
        mic_args.reset();
        return;
    }

    // Blocks until the system socket's loop ends.
    const auto end = run_streaming_loop(connection, *system.buffer, system_url,
                                        system_streaming_params(VELK_INTERVIEW), run_state, app, env);

    // Order matters: the system socket is closed, drained and released first, clearing the run
    // state ends the microphone loop so the join can return, and the system capture and the final
    // report come last.
    close_socket_gracefully(connection.socket(), TAG);
    const bool drain_reported = final_drain(connection.socket(), VELK_INTERVIEW, app);
    release_closed_socket(std::move(connection.socket()));
    run_state.clear_running();
    mic_thread->join();
    system.stream.reset();
    log_line("[velk-interview] Stopped");
    report_final_status(end, drain_reported, app);
}

}  // namespace audio
