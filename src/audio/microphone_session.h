// The microphone-only session: the default microphone streamed over one
// audio socket. It never reconnects: a lost connection ends it.
#pragma once

#include "audio/session_env.h"
#include "audio/session_state.h"

namespace audio {

// Thread body of start_deepgram. Ends only after releasing MIC_SESSION_RUNNING.
void run_microphone_session(SessionArgs args);
// The same on a given run state and environment (tests).
void run_microphone_session(SessionArgs args, SessionRunCell& run_state, const SessionEnv& env);

}  // namespace audio
