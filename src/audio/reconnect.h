// Replacing a lost streaming connection after randomised, growing pauses,
// and the meaning of the service's close codes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_socket.h"

namespace audio {

inline constexpr std::array<std::int64_t, 4> RECONNECT_BASE_DELAYS_MS = {1000, 2000, 4000, 8000};
// Successful reconnections per connection per session; the session loops
// count and enforce it.
inline constexpr std::uint32_t MAX_SESSION_RECONNECTS = 20;
// How often a reconnection wait looks at the run state.
inline constexpr std::chrono::milliseconds RECONNECT_STOP_CHECK{100};

inline constexpr std::uint16_t CLOSE_CODE_IDLE = 4003;
inline constexpr std::uint16_t CLOSE_CODE_REPLACED = 4005;
inline constexpr std::string_view IDLE_CLOSE_TEXT = "Session closed due to inactivity. Click Start to reconnect.";
inline constexpr std::string_view REPLACED_CLOSE_TEXT = "This session was replaced by a newer one on your account.";
inline constexpr std::string_view NETWORK_LOST_TEXT =
    "Network connection lost - check your internet, then click Start to reconnect.";

// The pause before an attempt with base `base_ms`: base - base/5 plus a
// jitter from the sub-second nanoseconds of `wall` (0 before 1970).
std::chrono::milliseconds reconnect_pause(std::int64_t base_ms, WallInstant wall);

// `url` with its token value replaced by `token`, form-encoded; unchanged
// when `token` is empty or the URL has no "token=".
AudioStreamUrl url_with_token(const AudioStreamUrl& url, std::string_view token);

// True while the session's run state is `Running` (one locked read).
using RunningCheck = std::function<bool()>;
// A copy of the current access token, taken under its lock.
using TokenSource = std::function<std::string()>;
// Opens a connection; gives the attempt up once `stop_requested` answers true.
using Connector = std::function<base::Result<AudioSocket>(const std::string& url, const StopCheck& stop_requested)>;

// Up to four attempts, each after its pause; gives up early once
// `is_running` turns false during a pause. On success the socket is
// non-blocking and `health.stall_since` is empty. Otherwise the error is
// the text the session ends with: SIGN_IN_EXPIRED_TEXT when all four
// attempts were refused with 401, else NETWORK_LOST_TEXT. `connect`
// (tests) replaces connect_audio_socket when given.
base::Result<AudioSocket> reconnect_with_backoff(const AudioStreamUrl& url, const RunningCheck& is_running,
                                                 std::string_view tag, const AppHandle& app, LinkHealth& health,
                                                 const TokenSource& current_token, const Connector& connect = {});

// The most audio carried to a new connection: half the backlog, so that a
// fresh socket, which takes only tens of kilobytes at once, still has room
// for the audio of its own first seconds.
inline constexpr std::size_t MAX_CARRIED_AUDIO = MAX_WRITE_BACKLOG / 2;

// Audio that replaced connections did not send whole, to go first on the
// connection that replaces them, in order.
class CarriedAudio {
public:
    // Adds what `old` left unsent after what is still carried, then drops
    // the oldest audio beyond MAX_CARRIED_AUDIO (and logs how much).
    void take_from(AudioSocket& old, std::string_view tag);
    // Sends what is carried; false when the connection must be replaced or
    // ended, with what was not queued still carried.
    bool send_on(AudioSocket& socket, std::string_view tag, LinkHealth& health, const AppHandle& app);
    std::size_t bytes() const;

private:
    std::deque<std::vector<std::uint8_t>> messages_;
};

// The dual-audio microphone connection's close: true when 4003 or 4005
// ended the session (its error status emitted), false when the connection
// only counts as lost.
bool handle_velk_mic_close(const std::optional<CloseFrame>& close_frame, const AppHandle& app);

}  // namespace audio
