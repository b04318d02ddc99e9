// One streaming connection to the audio service: its URL, the opening of
// TCP, TLS and the WebSocket upgrade, the sends of audio and keep-alives
// with their stall bookkeeping, non-blocking reads, and the graceful close.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_events.h"
#include "audio/clock.h"
#include "audio/tls_stream.h"
#include "audio/websocket_client.h"
#include "shell/result.h"

namespace audio {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{8};
inline constexpr std::chrono::seconds SEND_STALL_LIMIT{3};
inline constexpr std::chrono::seconds OUTAGE_NOTICE_DELAY{5};

inline constexpr std::string_view AUDIO_STREAM_PATH = "/api/audio-stream";
inline constexpr std::string_view MIC_STREAM_PATH = "/api/mic-stream";

inline constexpr std::string_view KEEP_ALIVE_MESSAGE = R"({"type":"KeepAlive"})";
inline constexpr std::string_view CLOSE_STREAM_MESSAGE = R"({"type":"CloseStream"})";

inline constexpr std::string_view CANT_REACH_TEXT =
    "Can't reach the audio service - check your internet connection and try again.";
inline constexpr std::string_view OTHER_DEVICE_TEXT =
    "Your account is active on another device. Close the other session first.";
inline constexpr std::string_view SIGN_IN_EXPIRED_TEXT = "Your sign-in has expired - please sign in again.";
inline constexpr std::string_view OUTAGE_NOTICE_TEXT = "Network issue - reconnecting...";

// ---- URL -------------------------------------------------------------------

// The wss:// URL of one connection, query included.
using AudioStreamUrl = std::string;

// application/x-www-form-urlencoded serialisation of the UTF-8 bytes.
std::string form_encode(std::string_view text);

// The service's API host: VELKARO_API_HOST from the environment in dev
// builds when set and not empty, otherwise the build's default.
std::string audio_api_host();

AudioStreamUrl build_audio_stream_url(std::string_view path, std::string_view access_token,
                                      std::uint32_t sample_rate, std::string_view keyterms);
// The same with an explicit host (what the function above calls).
AudioStreamUrl build_audio_stream_url_for_host(std::string_view api_host, std::string_view path,
                                               std::string_view access_token, std::uint32_t sample_rate,
                                               std::string_view keyterms);

// ---- Socket ----------------------------------------------------------------

// A WebSocket over TLS over TCP, owned by one session thread. Releasing it
// drops the connection without a close frame.
class AudioSocket {
public:
    // Wraps an already upgraded client (connect_audio_socket; tests build
    // one over a memory stream).
    explicit AudioSocket(WebSocketClient client);
    AudioSocket(AudioSocket&&) noexcept = default;
    AudioSocket& operator=(AudioSocket&&) noexcept = default;

    // Reads the next message without waiting (once non-blocking). Pings
    // are answered before they are returned.
    IncomingMessage read_message();
    // A text message, queued then flushed (`CloseStream` goes this way).
    SendResult send_text(std::string_view text);
    SendResult send_binary(std::span<const std::uint8_t> bytes);
    SendResult close(std::uint16_t code, std::string_view reason);
    SendResult flush();
    std::size_t unsent_bytes() const;

private:
    friend void set_socket_nonblocking(AudioSocket& socket);
    WebSocketClient client_;
};

// Resolves, connects (CONNECT_TIMEOUT per address), runs TLS and the
// upgrade. The socket comes back blocking; the error is the user-facing
// text of the failure.
shell::Result<AudioSocket> connect_audio_socket(const std::string& url);

// What connect_audio_socket uses; tests shorten the time-outs.
struct ConnectSettings {
    ConnectSettings();  // CONNECT_TIMEOUT, 10 s handshake time-outs, audio_tls_trust()
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds handshake_timeout = std::chrono::seconds(10);
    TlsTrust trust;
};
shell::Result<AudioSocket> connect_audio_socket(const std::string& url, const ConnectSettings& settings);

// Classifies a failed TLS handshake or upgrade into its user-facing text.
std::string classify_handshake_failure(const UpgradeFailure& failure);

// A failure to switch is ignored.
void set_socket_nonblocking(AudioSocket& socket);

// ---- Sending and link health -----------------------------------------------

// The stall record of one connection role, kept across reconnections.
struct LinkHealth {
    std::optional<MonoInstant> outage_since;
    std::optional<MonoInstant> stall_since;
    std::string streaming_message;
    bool notice_shown = false;
};

// Float samples to 16-bit little-endian PCM: clamped, scaled by 32767,
// truncated toward zero; NaN becomes 0.
std::vector<std::uint8_t> pcm16_from_samples(std::span<const float> samples);

// Both return true while the connection may be used, false when it must
// be replaced or ended.
bool send_pcm16_samples(AudioSocket& socket, std::span<const float> samples, std::string_view tag,
                        LinkHealth& health, const AppHandle& app);
bool send_keep_alive(AudioSocket& socket, MonoInstant& last_send, std::string_view tag, LinkHealth& health,
                     const AppHandle& app);

// The outcome handling shared by both sends.
void link_recovered(LinkHealth& health, const AppHandle& app);
bool link_stalled(LinkHealth& health, const AppHandle& app);
// The outage half of the stall procedure (reconnection waits use it too).
void note_outage(LinkHealth& health, const AppHandle& app);

// Close frame 1000 "user stopped" and a few short flushes (at most 250 ms
// in all). Never fails; problems are logged.
void close_socket_gracefully(AudioSocket& socket, std::string_view tag);

}  // namespace audio
