// Turns the service's result messages into the transcript events. Both
// parsers run on the session thread that read the message, keep no state
// between calls and never fail: malformed input is simply ignored.
#pragma once

#include <string_view>

#include "audio/audio_events.h"
#include "base/json.h"

namespace audio {

// System audio (and the microphone-only session): transcription-chunk,
// deepgram-interim, speech-final, speech-started, utterance-end.
void parse_transcription_result(std::string_view text, const AppHandle& app);

// The dual-audio session's microphone: mic-transcription-chunk, mic-interim.
void parse_mic_transcription_result(std::string_view text, const AppHandle& app);

// The speaker named by most of `words` (an array of word objects), or -1
// when none names one. Ties go to any of the most frequent.
int dominant_speaker(const base::Json& words);

}  // namespace audio
