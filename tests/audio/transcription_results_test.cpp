/*
 * Table-driven checks of the transcription parsers, the speaker vote and the audio-status emitter.
 * Each case builds a JSON message with the helpers below and passes it, with an EventRecorder's
 * app handle, to the function under test. Everything recorded (events and log lines, in order) is
 * then flattened to text and compared with one expected string. Each case gets a fresh recorder,
 * and the last test checks that a throwing emit callback and a default-constructed AppHandle both
 * leave the caller unaffected.
 */
#include "audio/transcription_results.h"

#include <gtest/gtest.h>

#include "event_recorder.h"

namespace {

using audio_test::EventRecorder;
using base::Json;

// A Results message with the given top-level flags and first alternative.
std::string results(Json flags, Json alternative) {
    // The flags object is the base, so the type and channel keys assigned next take precedence.
    // The channel holds a single alternative, so only the first alternative is ever exercised.
    Json message = std::move(flags);
    message["type"] = "Results";
    message["channel"] = {{"alternatives", Json::array({std::move(alternative)})}};
    return message.dump();
}

// Builds one word per given speaker, all with the same placeholder text, since only speakers
// matter here. A null entry leaves the speaker key out, which the parser cases expect to yield
// speaker -1. For example, words({0, 1, 1}) gives speakers 0, 1, 1, whose dominant speaker is 1.
Json words(std::initializer_list<Json> speakers) {
    Json list = Json::array();
    for (const auto& speaker : speakers) {
        Json word{{"word", "w"}};
        if (!speaker.is_null()) word["speaker"] = speaker;
        list.push_back(word);
    }
    return list;
}

// Renders each entry as one line, either "event <name> <payload json>" or "log <name>". A whole
// case then compares as one string, and a mismatch shows the full sequence. A log entry's text is
// its name, and its payload is never printed.
std::string describe(const std::vector<audio_test::Entry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += (entry.is_log ? "log " : "event ") + entry.name;
        if (!entry.is_log) out += " " + entry.payload.dump();
        out += "\n";
    }
    return out;
}

struct Case {
    const char* name;
    std::string message;
    // Expected events and log lines in order: "event <name> <payload json>" / "log <line>".
    std::string expected;
};

// Each row pins the whole output for one message shape. A final result emits transcription-chunk
// with a trailing space added, and an interim one emits deepgram-interim without it. speech_final
// only counts on a final result, and an is_final given as text counts as false. An empty final
// transcript emits no chunk but still ends the turn when speech_final is set. Confidence is logged
// with two decimals and sent as a float. No words, or no speaker, gives -1. Anything that is not
// an object with a known textual type yields nothing.
TEST(ParseTranscriptionResult, EmitsTheEventsOfEachMessage) {
    // Speakers 0, 1, 1 make 1 the dominant speaker, which is why the first case's speech-final
    // payload carries speaker 1.
    const Json hello{{"transcript", "hello there"}, {"confidence", 0.98}, {"words", words({0, 1, 1})}};
    const Case cases[] = {
        {"final with speech_final", results({{"is_final", true}, {"speech_final", true}}, hello),
         "event transcription-chunk \"hello there \"\n"
         "log [deepgram] speech_final detected (confidence: 0.98, speaker: 1)\n"
         "event speech-final {\"confidence\":0.98,\"speaker\":1}\n"},
        {"final without speech_final", results({{"is_final", true}}, hello),
         "event transcription-chunk \"hello there \"\n"},
        {"interim ignores speech_final", results({{"is_final", false}, {"speech_final", true}}, hello),
         "event deepgram-interim \"hello there\"\n"},
        {"is_final as text counts as false", results({{"is_final", "true"}}, hello),
         "event deepgram-interim \"hello there\"\n"},
        {"empty transcript ends the turn",
         results({{"is_final", true}, {"speech_final", true}},
                 {{"transcript", ""}, {"confidence", 0.5}, {"words", words({2})}}),
         "log [deepgram] speech_final with empty transcript (end of turn)\n"
         "event speech-final {\"confidence\":0.5,\"speaker\":2}\n"},
        {"empty transcript, only is_final", results({{"is_final", true}}, {{"transcript", ""}}), ""},
        {"integer confidence becomes a float, no words",
         results({{"is_final", true}, {"speech_final", true}}, {{"transcript", "a"}, {"confidence", 1}}),
         "event transcription-chunk \"a \"\n"
         "log [deepgram] speech_final detected (confidence: 1.00, speaker: -1)\n"
         "event speech-final {\"confidence\":1.0,\"speaker\":-1}\n"},
        {"missing confidence is 0",
         results({{"is_final", true}, {"speech_final", true}}, {{"transcript", "a"}, {"words", words({nullptr})}}),
         "event transcription-chunk \"a \"\n"
         "log [deepgram] speech_final detected (confidence: 0.00, speaker: -1)\n"
         "event speech-final {\"confidence\":0.0,\"speaker\":-1}\n"},
        {"transcript of the wrong type", results({{"is_final", true}}, {{"transcript", 5}}), ""},
        {"no channel at all", R"({"type":"Results","is_final":true})", ""},
        {"SpeechStarted", R"({"type":"SpeechStarted"})", "event speech-started null\n"},
        {"UtteranceEnd", R"({"type":"UtteranceEnd","last_word_end":2.1})",
         "log [deepgram] UtteranceEnd detected\nevent utterance-end null\n"},
        {"other type", R"({"type":"Metadata"})", ""},
        {"type not text", R"({"type":1})", ""},
        {"no type", R"({"is_final":true})", ""},
        {"not JSON", "hello", ""},
        {"JSON but not an object", "[1,2]", ""},
    };
    // A new recorder per case keeps one message's entries out of the next. The name and message
    // are streamed so that a failure names its row.
    for (const auto& c : cases) {
        EventRecorder recorder;
        audio::parse_transcription_result(c.message, recorder.app());
        EXPECT_EQ(describe(recorder.entries()), c.expected) << c.name << ": " << c.message;
    }
}

// Checks the JSON number kinds directly: an integer confidence of 1 must arrive as a float, and
// the speaker as an integer.
TEST(ParseTranscriptionResult, SpeechFinalPayloadTypes) {
    EventRecorder recorder;
    audio::parse_transcription_result(
        results({{"is_final", true}, {"speech_final", true}}, {{"transcript", "x"}, {"confidence", 1}}),
        recorder.app());
    const auto events = recorder.events();
    // Exactly two events are expected, the chunk and then speech-final, so index 1 is the
    // speech-final payload.
    ASSERT_EQ(events.size(), 2u) << describe(recorder.entries());
    EXPECT_TRUE(events[1].payload["confidence"].is_number_float());
    EXPECT_TRUE(events[1].payload["speaker"].is_number_integer());
}

// The microphone parser emits only mic-transcription-chunk (final, with a trailing space) or
// mic-interim. speech_final, SpeechStarted and UtteranceEnd produce nothing there. An is_final
// that is missing or not a boolean counts as interim.
TEST(ParseMicTranscriptionResult, EmitsOnlyMicrophoneTranscripts) {
    const Case cases[] = {
        {"final", results({{"is_final", true}, {"speech_final", true}}, {{"transcript", "my answer"}}),
         "event mic-transcription-chunk \"my answer \"\n"},
        {"is_final absent", results({}, {{"transcript", "my answ"}}), "event mic-interim \"my answ\"\n"},
        {"is_final not a boolean", results({{"is_final", 1}}, {{"transcript", "my"}}), "event mic-interim \"my\"\n"},
        {"empty transcript", results({{"is_final", true}}, {{"transcript", ""}}), ""},
        {"SpeechStarted", R"({"type":"SpeechStarted"})", ""},
        {"UtteranceEnd", R"({"type":"UtteranceEnd"})", ""},
        {"not JSON", "{", ""},
    };
    for (const auto& c : cases) {
        EventRecorder recorder;
        audio::parse_mic_transcription_result(c.message, recorder.app());
        EXPECT_EQ(describe(recorder.entries()), c.expected) << c.name << ": " << c.message;
    }
}

// Only object entries with an integer speaker get a vote. Floats such as 2.0, strings, nulls and
// non-object entries are skipped, and no votes at all gives -1. The last three rows pin
// out-of-range integers: two votes of 18446744073709551615 lose to one vote for 4, 4294967297 is
// expected to count as speaker 1, and 2147483648 as the lowest int.
TEST(DominantSpeaker, CountsIntegerSpeakersOnly) {
    const std::pair<const char*, int> cases[] = {
        {"[]", -1},
        {R"([{"word":"a"},{"word":"b"}])", -1},
        {R"([{"speaker":0},{"speaker":1},{"speaker":1}])", 1},
        {R"([{"speaker":2.0},{"speaker":2.0},{"speaker":3}])", 3},
        {R"([{"speaker":"1"},{"speaker":null},5,"x",{"speaker":-2}])", -2},
        {R"([{"speaker":18446744073709551615},{"speaker":18446744073709551615},{"speaker":4}])", 4},
        {R"([{"speaker":4294967297}])", 1},
        {R"([{"speaker":2147483648}])", -2147483647 - 1},
    };
    for (auto [words_text, expected] : cases) {
        EXPECT_EQ(audio::dominant_speaker(Json::parse(words_text)), expected) << words_text;
    }
}

// With two votes each, either leader is accepted, so the tie-break order stays open.
TEST(DominantSpeaker, ATieGivesOneOfTheLeaders) {
    const int speaker = audio::dominant_speaker(Json::parse(R"([{"speaker":0},{"speaker":0},{"speaker":1},{"speaker":1}])"));
    EXPECT_TRUE(speaker == 0 || speaker == 1) << speaker;
}

// With an empty message, the payload carries only the status, while the log line still keeps the
// space that follows the status.
TEST(EmitAudioStatus, LeavesOutAnEmptyMessage) {
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"stopped", "", R"({"status":"stopped"})", "[audio-status] stopped "},
        {"connecting", "Connecting to audio service...",
         R"({"message":"Connecting to audio service...","status":"connecting"})",
         "[audio-status] connecting Connecting to audio service..."},
    };
    for (auto [status, message, payload, line] : cases) {
        EventRecorder recorder;
        audio::emit_audio_status(recorder.app(), status, message);
        EXPECT_EQ(describe(recorder.entries()), std::string("event audio-status ") + payload + "\nlog " + line + "\n")
            << status;
    }
}

// The callback always throws, and emit_audio_status must not let the exception escape. A default
// AppHandle with no callback must also accept an emit.
TEST(AppHandle, IgnoresAFailingEmit) {
    audio::AppHandle failing([](std::string_view, const Json&) { throw std::runtime_error("window gone"); });
    EXPECT_NO_THROW(audio::emit_audio_status(failing, "streaming", "x"));
    EXPECT_NO_THROW(audio::AppHandle().emit("audio-status", nullptr));
}

}  // namespace
