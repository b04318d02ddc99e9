/*
 * Delivers audio events through the handle's stored callback, turns the two payload types into
 * JSON, and pairs each status event with a log line.
 */
#include "audio/audio_events.h"

#include <fmt/format.h>

namespace audio {

void AppHandle::emit(std::string_view event, const base::Json& payload) const {
    // A default-constructed handle has no callback, so the event is dropped before any call.
    if (!emit_) return;
    try {
        emit_(event, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped; the caller goes on.
    }
}

base::Json to_json(const AudioStatusPayload& payload) {
    base::Json json{{"status", payload.status}};
    // An empty message leaves the key out entirely, giving {"status":"streaming"} rather than an
    // empty string field.
    if (!payload.message.empty()) json["message"] = payload.message;
    return json;
}

base::Json to_json(const SpeechFinalPayload& payload) {
    return base::Json{{"confidence", payload.confidence}, {"speaker", payload.speaker}};
}

void emit_audio_status(const AppHandle& app, std::string_view status, std::string_view message) {
    app.emit(AUDIO_STATUS_EVENT, to_json(AudioStatusPayload{std::string(status), std::string(message)}));
    log_line(fmt::format("[audio-status] {} {}", status, message));
}

}  // namespace audio
