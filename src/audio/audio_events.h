// How the audio code talks to the rest of the program: events to every
// window through a copyable application handle, and diagnostic lines.
//
// Everything here may be called from any thread. A failed emit is ignored:
// it never fails a command or stops a session.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/log.h"

namespace audio {

// Event names of the audio sessions.
inline constexpr std::string_view AUDIO_STATUS_EVENT = "audio-status";
inline constexpr std::string_view TRANSCRIPTION_CHUNK_EVENT = "transcription-chunk";
inline constexpr std::string_view DEEPGRAM_INTERIM_EVENT = "deepgram-interim";
inline constexpr std::string_view SPEECH_FINAL_EVENT = "speech-final";
inline constexpr std::string_view SPEECH_STARTED_EVENT = "speech-started";
inline constexpr std::string_view UTTERANCE_END_EVENT = "utterance-end";
inline constexpr std::string_view MIC_TRANSCRIPTION_CHUNK_EVENT = "mic-transcription-chunk";
inline constexpr std::string_view MIC_INTERIM_EVENT = "mic-interim";

using EmitFn = std::function<void(std::string_view event, const base::Json& payload)>;

// The application handle of the audio code: emits an event to every
// window. Copies share the same target. A default-constructed handle drops
// every event.
class AppHandle {
public:
    AppHandle() = default;
    // `emit` delivers to the running application, which must outlive
    // every copy.
    explicit AppHandle(EmitFn emit) : emit_(std::move(emit)) {}

    // Any thread; never throws.
    void emit(std::string_view event, const base::Json& payload) const;

private:
    EmitFn emit_;
};

// Diagnostic lines go through the program's one logger.
using base::log_line;
using base::ScopedLogSink;

// Payload of `audio-status`: `message` only when not empty.
struct AudioStatusPayload {
    std::string status;
    std::string message;
};
base::Json to_json(const AudioStatusPayload& payload);

// Payload of `speech-final`.
struct SpeechFinalPayload {
    double confidence = 0.0;
    int speaker = -1;
};
base::Json to_json(const SpeechFinalPayload& payload);

// Emits `audio-status` and logs "[audio-status] <status> <message>".
void emit_audio_status(const AppHandle& app, std::string_view status, std::string_view message);

}  // namespace audio
