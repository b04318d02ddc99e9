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
#include <variant>
#include <vector>

#include "audio/audio_events.h"
#include "audio/clock.h"
#include "net/tls_stream.h"
#include "audio/websocket_client.h"
#include "base/result.h"
#include "platform/socket.h"

namespace audio {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
// Name resolution as a whole; the system resolver has no bound of its own.
inline constexpr std::chrono::seconds RESOLVE_TIMEOUT{10};
inline constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{8};
inline constexpr std::chrono::seconds SEND_STALL_LIMIT{3};
inline constexpr std::chrono::seconds OUTAGE_NOTICE_DELAY{5};
// TCP keep-alive of the audio connections: a peer that vanished while only
// keep-alives went out fails its connection within about 20 s, while the
// loopback is still silent.
inline constexpr std::chrono::seconds TCP_KEEP_ALIVE_IDLE{10};
inline constexpr std::chrono::seconds TCP_KEEP_ALIVE_INTERVAL{3};
inline constexpr int TCP_KEEP_ALIVE_PROBES = 3;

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
    // Whether the latest send_text, send_binary or flush got any bytes out
    // to the connection: a slow link still takes some, a dead one none.
    bool took_bytes() const { return took_bytes_; }
    // See release_closed_socket.
    IoStatus discard_incoming();
    void shutdown_write();
    // For a connection being replaced: the audio messages it did not write
    // whole, then those it refused (full backlog, connection ended).
    std::vector<std::vector<std::uint8_t>> take_unsent_audio();

private:
    friend void set_socket_nonblocking(AudioSocket& socket);
    // Notes whether `result` got bytes out, `added` of them queued after
    // `unsent_before` were waiting.
    SendResult noted(SendResult result, std::size_t unsent_before, std::size_t added);
    WebSocketClient client_;
    std::vector<std::vector<std::uint8_t>> refused_audio_;
    bool took_bytes_ = false;
};

// True once the caller wants a connection attempt given up (a stop).
using StopCheck = std::function<bool()>;

// Where connect_audio_socket's byte stream goes.
struct StreamTarget {
    std::string address;      // "host:port", as the log lines name it
    std::string host;         // without brackets
    std::string port;
    std::string server_name;  // the name the certificate must carry
    // The TCP connect to each resolved address.
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    // TLS and the upgrade together, counted from the TCP connection.
    std::chrono::milliseconds setup_limit = CONNECT_TIMEOUT;
    std::chrono::milliseconds resolve_timeout = RESOLVE_TIMEOUT;
    // Looked at while resolving, before each address and before TLS; a TCP
    // connect under way runs to its end. Empty: never.
    StopCheck stop_requested;
};
// Opens the byte stream to a target, blocking, within its limits. A
// failure with `would_block` set reads as "not reached" (the can't-reach
// text); any other is classified like a refused upgrade.
using StreamOpener =
    std::function<std::variant<std::unique_ptr<ByteStream>, UpgradeFailure>(const StreamTarget& target)>;

using Resolver =
    std::function<base::Result<std::vector<platform::ResolvedAddress>>(const std::string& host, const std::string& port)>;

// The production opener: resolves (the system resolver unless tests bring
// their own answer), tries each address in the order returned and runs the
// TLS handshake with `trust`. Logs the DNS and TCP failures. The resolver
// runs on a thread of its own, which outlives the call when the lookup
// takes longer than the target's bound or a stop comes first.
std::variant<std::unique_ptr<ByteStream>, UpgradeFailure> open_tls_stream(const StreamTarget& target,
                                                                          const net::TlsTrust& trust,
                                                                          const Resolver& resolve = platform::resolve_tcp);

// What connect_audio_socket uses; tests shorten the limits or bring their
// own stream.
struct ConnectSettings {
    ConnectSettings();  // CONNECT_TIMEOUT, net::default_tls_trust(), TCP and TLS
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    std::chrono::milliseconds setup_limit = CONNECT_TIMEOUT;
    std::chrono::milliseconds resolve_timeout = RESOLVE_TIMEOUT;
    net::TlsTrust trust;
    // A stop gives the attempt up (the can't-reach failure).
    StopCheck stop_requested;
    // Empty: open_tls_stream with `trust`.
    StreamOpener open_stream;
};

// Opens the stream and runs the upgrade: up to CONNECT_TIMEOUT for each
// address's TCP connect, then CONNECT_TIMEOUT for TLS and the upgrade.
// The socket comes back blocking; the error is the user-facing text of the
// failure.
base::Result<AudioSocket> connect_audio_socket(const std::string& url, const ConnectSettings& settings);
base::Result<AudioSocket> connect_audio_socket(const std::string& url, StopCheck stop_requested = {});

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
// An audio message already in PCM form, with send_pcm16_samples's outcomes.
bool send_pcm16_bytes(AudioSocket& socket, std::span<const std::uint8_t> bytes, std::string_view tag,
                      LinkHealth& health, const AppHandle& app);

// The outcome handling shared by both sends.
void link_recovered(LinkHealth& health, const AppHandle& app);
bool link_stalled(LinkHealth& health, const AppHandle& app);
// The outage half of the stall procedure (reconnection waits use it too).
void note_outage(LinkHealth& health, const AppHandle& app);

// Close frame 1000 "user stopped" and a few short flushes (at most 250 ms
// in all). Never fails; problems are logged.
void close_socket_gracefully(AudioSocket& socket, std::string_view tag);

// The longest release_closed_socket waits for the peer's end.
inline constexpr std::chrono::milliseconds RELEASE_WAIT{250};

// The longest from a stop to a session's final status. A stop is noticed
// while resolving, between addresses and before TLS, so at most one TCP
// connect or one TLS set-up already under way runs to its end; then come
// the close frame's flushes and the release (each within RELEASE_WAIT).
// The dual-audio session's two connections do this side by side. The front
// end waits longer than this for the final status.
inline constexpr std::chrono::seconds LONGEST_STOP_TO_FINAL_REPORT{20};
static_assert(CONNECT_TIMEOUT + 2 * RELEASE_WAIT + std::chrono::seconds(5) <= LONGEST_STOP_TO_FINAL_REPORT,
              "a stop's worst case must stay well inside the figure the front end relies on");

// The last step of a stop, after the close frame and the final reads: drops
// what is still unread, half-closes and drops what comes until the peer ends
// the connection (at most RELEASE_WAIT), then releases the socket. Closing
// with unread bytes would reset the connection, and the peer would lose our
// close frame with it.
void release_closed_socket(AudioSocket socket);

// Sends on what an earlier send left queued (the sessions call it on every
// idle turn). Same result and outcome handling as send_pcm16_samples; true
// at once when nothing waits.
bool flush_backlog(AudioSocket& socket, std::string_view tag, LinkHealth& health, const AppHandle& app);

}  // namespace audio
