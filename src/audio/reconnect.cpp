/*
 * Provides the helpers for sessions that reconnect: a jittered pause per attempt, a fresh token
 * swapped into the stream URL, the retry loop over RECONNECT_BASE_DELAYS_MS, unsent audio carried
 * from a dead socket to its replacement under a byte cap, and the velk-mic close-code handling.
 * reconnect_with_backoff waits out each pause in RECONNECT_STOP_CHECK steps, reporting the outage
 * as it goes. It then connects with whatever token current_token gives at that moment, and a
 * success resets the stall timer.
 */
#include "audio/reconnect.h"

#include <fmt/format.h>

namespace audio {

std::chrono::milliseconds reconnect_pause(std::int64_t base_ms, WallInstant wall) {
    const std::int64_t spread = base_ms / 5;
    std::int64_t jitter = 0;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch());
    if (since_epoch.count() >= 0) {
        const std::int64_t sub_second = since_epoch.count() % 1'000'000'000;
        jitter = sub_second % (2 * spread + 1);
    }
    return std::chrono::milliseconds(base_ms - spread + jitter);
}

// Only the first token= value is replaced, up to the next '&' or the end of the URL. For example,
// "?token=old&rate=16000" with the token abc becomes "?token=abc&rate=16000", with the token
// form-encoded. The URL is returned unchanged when it has no token= or the token is empty.
AudioStreamUrl url_with_token(const AudioStreamUrl& url, std::string_view token) {
    constexpr std::string_view KEY = "token=";
    const std::size_t key = url.find(KEY);
    if (key == std::string::npos || token.empty()) return url;
    const std::size_t value_start = key + KEY.size();
    const std::size_t value_end = url.find('&', value_start);
    AudioStreamUrl swapped = url.substr(0, value_start) + form_encode(token);
    if (value_end != std::string::npos) swapped += url.substr(value_end);
    return swapped;
}

base::Result<AudioSocket> reconnect_with_backoff(const AudioStreamUrl& url, const RunningCheck& is_running,
                                                 std::string_view tag, const AppHandle& app, LinkHealth& health,
                                                 const TokenSource& current_token, const Connector& connect) {
    const auto lost = [] { return base::fail(std::string(NETWORK_LOST_TEXT)); };
    std::size_t unauthorized = 0;
    for (std::size_t index = 0; index < RECONNECT_BASE_DELAYS_MS.size(); ++index) {
        const std::size_t attempt = index + 1;
        const MonoInstant deadline =
            clock().now() + reconnect_pause(RECONNECT_BASE_DELAYS_MS[index], clock().wall_now());
        // The stop flag is checked once per RECONNECT_STOP_CHECK step, so a pause can overrun its
        // deadline by up to one step.
        while (clock().now() < deadline) {
            if (!is_running()) return lost();
            note_outage(health, app);
            clock().sleep_for(RECONNECT_STOP_CHECK);
        }

        const AudioStreamUrl attempt_url = url_with_token(url, current_token());
        const StopCheck stopped = [&is_running] { return !is_running(); };
        // A test's injected connector replaces the real connect_audio_socket.
        base::Result<AudioSocket> opened = connect ? connect(attempt_url, stopped) : connect_audio_socket(attempt_url, stopped);
        if (!opened) {
            log_line(fmt::format("[{}] Reconnect attempt {} failed: {}", tag, attempt, opened.error()));
            // Counts the attempts that failed with the sign-in-expired text, since the bool adds 0
            // or 1.
            unauthorized += opened.error() == SIGN_IN_EXPIRED_TEXT;
            continue;
        }
        AudioSocket socket = std::move(opened).value();
        set_socket_nonblocking(socket);
        log_line(fmt::format("[{}] Reconnected (attempt {})", tag, attempt));
        health.stall_since.reset();
        return socket;
    }
    // A network that works but a sign-in that no longer does.
    if (unauthorized == RECONNECT_BASE_DELAYS_MS.size()) return base::fail(std::string(SIGN_IN_EXPIRED_TEXT));
    return lost();
}

namespace {

// What a message costs in the write buffer: its payload and the largest
// frame header with its mask key.
constexpr std::size_t FRAME_OVERHEAD = 14;

}  // namespace

// Appends the old socket's unsent audio after what is still carried, then trims from the oldest
// end until the cost (payload plus FRAME_OVERHEAD per message) fits MAX_CARRIED_AUDIO. For
// example, with an excess of 101 and a 640-byte oldest message, 102 bytes are cut from its front,
// leaving 538.
void CarriedAudio::take_from(AudioSocket& old, std::string_view tag) {
    for (auto& message : old.take_unsent_audio()) messages_.push_back(std::move(message));
    std::size_t cost = 0;
    for (const auto& message : messages_) cost += message.size() + FRAME_OVERHEAD;
    std::size_t dropped = 0;
    while (cost > MAX_CARRIED_AUDIO && !messages_.empty()) {
        auto& oldest = messages_.front();
        const std::size_t excess = cost - MAX_CARRIED_AUDIO;
        // The oldest message is dropped whole when its full cost, or its payload alone, fits
        // within the excess.
        if (oldest.size() + FRAME_OVERHEAD <= excess || oldest.size() <= excess) {
            cost -= oldest.size() + FRAME_OVERHEAD;
            dropped += oldest.size();
            messages_.pop_front();
            continue;
        }
        // Whole samples only: an even number of bytes.
        const std::size_t cut = excess + (excess & 1);
        oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(cut));
        cost -= cut;
        dropped += cut;
    }
    if (dropped > 0) {
        log_line(fmt::format("[{}] Dropped {} bytes of unsent audio beyond the {}-byte carry limit", tag, dropped,
                             MAX_CARRIED_AUDIO));
    }
}

bool CarriedAudio::send_on(AudioSocket& socket, std::string_view tag, LinkHealth& health, const AppHandle& app) {
    while (!messages_.empty()) {
        // The message leaves the queue before it is sent, so a refused message stays with the
        // socket and is not sent again from here.
        const std::vector<std::uint8_t> message = std::move(messages_.front());
        messages_.pop_front();
        // Whatever the outcome, the message is now the socket's: queued, or
        // refused and kept as its unsent audio.
        if (!send_pcm16_bytes(socket, message, tag, health, app)) return false;
    }
    return true;
}

// Counts payload bytes only, without the per-message overhead that take_from charges.
std::size_t CarriedAudio::bytes() const {
    std::size_t total = 0;
    for (const auto& message : messages_) total += message.size();
    return total;
}

// A missing close frame is treated as code 0, the generic case. The function returns true only
// when the close was reported to the page, which happens for the idle and replaced codes.
bool handle_velk_mic_close(const std::optional<CloseFrame>& close_frame, const AppHandle& app) {
    const std::uint16_t code = close_frame ? close_frame->code : 0;
    if (code == CLOSE_CODE_IDLE) {
        log_line("[velk-mic] Session idle - server closed connection");
        emit_audio_status(app, "error", IDLE_CLOSE_TEXT);
        return true;
    }
    if (code == CLOSE_CODE_REPLACED) {
        log_line("[velk-mic] Replaced by a newer session");
        emit_audio_status(app, "error", REPLACED_CLOSE_TEXT);
        return true;
    }
    log_line("[velk-mic] Server closed connection");
    return false;
}

}  // namespace audio
