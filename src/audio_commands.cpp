// The seven audio commands: start and stop for each session kind, and the
// access token for reconnections. Start commands only claim the kind and
// start the session thread; stop commands only ask the session to end.
#include "audio/microphone_session.h"
#include "audio/session_state.h"
#include "audio/system_audio_session.h"
#include "audio/velk_interview_session.h"
#include "command_bodies.h"

namespace {

// The sessions reach the windows through this handle only.
audio::AppHandle app_handle(shell::App* app) {
    if (app == nullptr) return audio::AppHandle();
    return audio::AppHandle([app](std::string_view event, const base::Json& payload) { app->emit(event, payload); });
}

CommandOutcome start(CommandCall& call, audio::SessionRunCell& kind, void (*body)(audio::SessionArgs)) {
    audio::SessionArgs args{app_handle(call.app), call.text(0), call.text(1)};
    if (auto started = audio::start_session(kind, std::move(args), body); !started) {
        return base::fail(started.error());
    }
    return base::Json(nullptr);
}

CommandOutcome stop(audio::SessionRunCell& kind) {
    kind.clear_running();
    return base::Json(nullptr);
}

}  // namespace

CommandOutcome start_deepgram_command(CommandCall& call) {
    return start(call, audio::MIC_SESSION_RUNNING, audio::run_microphone_session);
}
CommandOutcome stop_deepgram_command(CommandCall&) { return stop(audio::MIC_SESSION_RUNNING); }

CommandOutcome start_interview_deepgram_command(CommandCall& call) {
    return start(call, audio::INTERVIEW_SESSION_RUNNING, audio::run_system_audio_session);
}
CommandOutcome stop_interview_deepgram_command(CommandCall&) { return stop(audio::INTERVIEW_SESSION_RUNNING); }

CommandOutcome start_velk_interview_deepgram_command(CommandCall& call) {
    return start(call, audio::VELK_INTERVIEW_RUNNING, audio::run_velk_interview_session);
}
CommandOutcome stop_velk_interview_deepgram_command(CommandCall&) { return stop(audio::VELK_INTERVIEW_RUNNING); }

CommandOutcome set_audio_token_command(CommandCall& call) {
    audio::set_audio_token(call.text(0));
    return base::Json(nullptr);
}
