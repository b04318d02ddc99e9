// The dual-audio interview session: system audio and microphone at once,
// each over its own audio socket. The main thread drives the system-audio
// socket; a second thread, started once both sockets are connected, drives
// the microphone socket. Only the main thread reports the final status and
// releases the run state, after it has waited for the microphone thread.
#pragma once

#include "audio/audio_socket.h"
#include "audio/capture_streams.h"
#include "audio/session_env.h"
#include "audio/session_state.h"

namespace audio {

// Thread body of start_velk_interview_deepgram. Ends only after releasing
// VELK_INTERVIEW_RUNNING.
void run_velk_interview_session(SessionArgs args);
// The same on a given run state and environment (tests).
void run_velk_interview_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env);

inline constexpr std::string_view MIC_THREAD_START_FAILED_TEXT = "Could not start the microphone thread";

// What the main thread hands to the microphone thread, which owns it.
struct MicThreadArgs {
    AudioSocket socket;
    AppHandle app;
    MicrophoneCapture microphone;
    AudioStreamUrl url;
};

// The microphone thread's body. Clears the run state when it ends the
// session; never releases it.
void run_velk_mic_thread(MicThreadArgs args, SessionRunCell& run_state, const SessionEnv& env);

}  // namespace audio
