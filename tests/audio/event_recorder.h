// Records what the audio code emits and logs, in order, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_events.h"
#include "base/json.h"

namespace audio_test {

struct Entry {
    bool is_log = false;
    std::string name;      // event name, or the log line
    base::Json payload;   // events only
};

class EventRecorder {
public:
    EventRecorder()
        : sink_([this](const std::string& line) { add(Entry{true, line, nullptr}); }) {}

    audio::AppHandle app() {
        return audio::AppHandle(
            [this](std::string_view event, const base::Json& payload) { add(Entry{false, std::string(event), payload}); });
    }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<Entry> events() const { return filtered(false); }
    std::vector<std::string> logs() const {
        std::vector<std::string> lines;
        for (const auto& entry : filtered(true)) lines.push_back(entry.name);
        return lines;
    }
    // "status" or "status: message" of every audio-status event, in order.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& entry : filtered(false)) {
            if (entry.name != audio::AUDIO_STATUS_EVENT) continue;
            std::string text = entry.payload.value("status", "");
            if (entry.payload.contains("message")) text += ": " + entry.payload["message"].get<std::string>();
            out.push_back(text);
        }
        return out;
    }
    bool has_log(const std::string& line) const {
        for (const auto& logged : logs()) {
            if (logged == line) return true;
        }
        return false;
    }
    // Position of the first entry naming `name` (event or log line), or -1.
    int index_of(const std::string& name) const {
        const auto all = entries();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].name == name) return static_cast<int>(i);
        }
        return -1;
    }

    // Waits (generously) until `done` holds for the entries so far.
    bool wait_until(const std::function<bool(const std::vector<Entry>&)>& done,
                    std::chrono::seconds guard = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, guard, [&] { return done(entries_); });
    }

private:
    void add(Entry entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<Entry> filtered(bool logs) const {
        std::vector<Entry> out;
        for (const auto& entry : entries()) {
            if (entry.is_log == logs) out.push_back(entry);
        }
        return out;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Entry> entries_;
    audio::ScopedLogSink sink_;
};

}  // namespace audio_test
