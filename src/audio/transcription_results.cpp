/*
 * Parses the speech service's JSON messages and turns them into application events. Both public
 * parsers first accept only an object with a string type, then read the first alternative of a
 * Results message into ResultFields, where each field keeps its default when missing or of another
 * type. The system parser also forwards SpeechStarted and UtteranceEnd; the microphone parser
 * handles only Results and never emits speech-final. dominant_speaker picks the speaker most words
 * carry, which gives the speech-final payload its speaker.
 */
#include "audio/transcription_results.h"

#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>

namespace audio {

namespace {

// The parts of a `Results` message that the parsers read, with their
// defaults for anything absent or of another type.
struct ResultFields {
    std::string transcript;
    bool is_final = false;
    bool speech_final = false;
    double confidence = 0.0;
    // -1 stands for no speaker, as dominant_speaker returns when no word names one.
    int speaker = -1;
};

const base::Json* at_pointer(const base::Json& json, const char* pointer) {
    // Returns null instead of throwing when any step of the path is absent, so a missing channel
    // or an empty alternatives array leaves the default.
    const base::Json::json_pointer path(pointer);
    return json.contains(path) ? &json.at(path) : nullptr;
}

bool member_flag(const base::Json& json, const char* key) {
    const auto it = json.find(key);
    // A key that is present but not a boolean, such as the string "true", counts as false.
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

ResultFields read_result(const base::Json& message) {
    ResultFields fields;
    fields.is_final = member_flag(message, "is_final");
    fields.speech_final = member_flag(message, "speech_final");
    if (const auto* transcript = at_pointer(message, "/channel/alternatives/0/transcript");
        transcript && transcript->is_string()) {
        fields.transcript = transcript->get<std::string>();
    }
    if (const auto* confidence = at_pointer(message, "/channel/alternatives/0/confidence");
        confidence && confidence->is_number()) {
        fields.confidence = confidence->get<double>();
    }
    // Only an array of words is counted; anything else leaves speaker at -1.
    if (const auto* words = at_pointer(message, "/channel/alternatives/0/words"); words && words->is_array()) {
        fields.speaker = dominant_speaker(*words);
    }
    return fields;
}

// The message as a JSON object with a text `type`, or a discarded value.
base::Json parse_message(std::string_view text, std::string& type) {
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
    auto message = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // Non-objects, such as an array or a bare number, are also turned into a discarded value, so
    // callers need only one check.
    if (!message.is_object()) return base::Json::value_t::discarded;
    const auto it = message.find("type");
    if (it == message.end() || !it->is_string()) return base::Json::value_t::discarded;
    type = it->get<std::string>();
    return message;
}

void emit_speech_final(const AppHandle& app, const ResultFields& fields) {
    app.emit(SPEECH_FINAL_EVENT, to_json(SpeechFinalPayload{fields.confidence, fields.speaker}));
}

}  // namespace

void parse_transcription_result(std::string_view text, const AppHandle& app) {
    std::string type;
    const auto message = parse_message(text, type);
    if (message.is_discarded()) return;

    if (type == "SpeechStarted") {
        app.emit(SPEECH_STARTED_EVENT, nullptr);
    } else if (type == "UtteranceEnd") {
        log_line("[deepgram] UtteranceEnd detected");
        app.emit(UTTERANCE_END_EVENT, nullptr);
    } else if (type == "Results") {
        const auto fields = read_result(message);
        // A final result with text emits the chunk with a trailing space so consecutive chunks
        // join as words; a non-final one is only an interim update, and speech_final counts only
        // on final results.
        if (!fields.transcript.empty()) {
            if (fields.is_final) {
                app.emit(TRANSCRIPTION_CHUNK_EVENT, fields.transcript + " ");
                if (fields.speech_final) {
                    log_line(fmt::format("[deepgram] speech_final detected (confidence: {:.2f}, speaker: {})",
                                         fields.confidence, fields.speaker));
                    emit_speech_final(app, fields);
                }
            } else {
                app.emit(DEEPGRAM_INTERIM_EVENT, fields.transcript);
            }
        } else if (fields.is_final && fields.speech_final) {
            log_line("[deepgram] speech_final with empty transcript (end of turn)");
            emit_speech_final(app, fields);
        }
    }
}

void parse_mic_transcription_result(std::string_view text, const AppHandle& app) {
    std::string type;
    const auto message = parse_message(text, type);
    // Every other message type, SpeechStarted and UtteranceEnd included, is dropped for the
    // microphone.
    if (message.is_discarded() || type != "Results") return;

    const auto fields = read_result(message);
    if (fields.transcript.empty()) return;
    if (fields.is_final) {
        app.emit(MIC_TRANSCRIPTION_CHUNK_EVENT, fields.transcript + " ");
    } else {
        app.emit(MIC_INTERIM_EVENT, fields.transcript);
    }
}

int dominant_speaker(const base::Json& words) {
    if (!words.is_array()) return -1;
    // std::map keeps speakers ordered by number, so the scan below meets the lowest first.
    std::map<std::int64_t, std::size_t> counts;
    for (const auto& word : words) {
        if (!word.is_object()) continue;
        const auto it = word.find("speaker");
        if (it == word.end()) continue;
        // Integers only: fractions, texts and values beyond int64 are skipped.
        if (it->is_number_unsigned()) {
            const auto value = it->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) counts[static_cast<std::int64_t>(value)] += 1;
        } else if (it->is_number_integer()) {
            counts[it->get<std::int64_t>()] += 1;
        }
    }
    if (counts.empty()) return -1;
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        // Only a strictly larger count replaces the best, so a tie goes to the lowest speaker
        // number: with counts {0: 3, 1: 3}, speaker 0 wins.
        if (it->second > best->second) best = it;
    }
    // The low 32 bits, read as signed.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(best->first)));
}

}  // namespace audio
