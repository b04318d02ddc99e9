#include "audio/audio_events.h"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace audio {

namespace {

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& log_sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void AppHandle::emit(std::string_view event, const base::Json& payload) const {
    if (!emit_) return;
    try {
        emit_(event, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped; the caller goes on.
    }
}

void log_line(const std::string& line) {
    std::lock_guard lock(log_mutex());
    if (auto& sink = log_sink()) {
        sink(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

ScopedLogSink::ScopedLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(log_mutex());
    previous_ = std::exchange(log_sink(), std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
    std::lock_guard lock(log_mutex());
    log_sink() = std::move(previous_);
}

base::Json to_json(const AudioStatusPayload& payload) {
    base::Json json{{"status", payload.status}};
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
