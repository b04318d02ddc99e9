// Commands whose subsystem is not in this build yet answer with an error,
// so the page learns it at once instead of waiting.
#include "command_bodies.h"

namespace {
CommandOutcome not_built(const char* name) {
    return shell::fail(std::string(name) + " is not available in this build yet");
}
}  // namespace

CommandOutcome start_deepgram_command(CommandCall&) { return not_built("start_deepgram"); }
CommandOutcome stop_deepgram_command(CommandCall&) { return not_built("stop_deepgram"); }
CommandOutcome start_interview_deepgram_command(CommandCall&) { return not_built("start_interview_deepgram"); }
CommandOutcome stop_interview_deepgram_command(CommandCall&) { return not_built("stop_interview_deepgram"); }
CommandOutcome start_velk_interview_deepgram_command(CommandCall&) { return not_built("start_velk_interview_deepgram"); }
CommandOutcome stop_velk_interview_deepgram_command(CommandCall&) { return not_built("stop_velk_interview_deepgram"); }
CommandOutcome set_audio_token_command(CommandCall&) { return not_built("set_audio_token"); }
