/*
 * Opens, drives and closes the WebSocket connections that carry audio. connect_audio_socket splits
 * the URL, resolves the host with a bounded wait, tries each address in turn, wraps the TCP socket
 * in TLS, performs the upgrade and turns any failure into user-facing text. AudioSocket wraps the
 * client and records after each send whether bytes were taken; the send helpers use that with
 * LinkHealth to tell slow progress from a stall and to show or clear an outage notice. Closing is
 * two steps: close_socket_gracefully sends and flushes the close frame, then release_closed_socket
 * drains until the peer ends or a deadline passes.
 */
#include "audio/audio_socket.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "net/tls_stream.h"
#include "platform/socket.h"

namespace audio {

namespace {

struct Endpoint {
    std::string authority;  // host as configured, with a port if it has one
    std::string target;     // path and query
};

Endpoint split_url(const std::string& url) {
    Endpoint endpoint;
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t target_start = url.find_first_of("/?", start);
    endpoint.authority = url.substr(start, target_start == std::string::npos ? std::string::npos : target_start - start);
    endpoint.target = target_start == std::string::npos ? "/" : url.substr(target_start);
    if (endpoint.target.front() == '?') endpoint.target.insert(0, "/");
    return endpoint;
}

// Splits "host:port" / "[v6]:port" at the port's colon.
std::pair<std::string, std::string> split_host_port(const std::string& address) {
    // The last colon separates the port, so "[::1]:443" gives host "::1" and port "443"; this
    // relies on the caller always passing an address that contains a colon.
    const std::size_t colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, port};
}

// The name the certificate must carry: the host without port or brackets.
std::string server_name_of(const std::string& authority) {
    // "[::1]:443" gives "::1" and "host:443" gives "host"; an authority without a colon is
    // returned whole.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        return authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const std::size_t colon = authority.find(':');
    return authority.substr(0, colon);
}

using Resolved = base::Result<std::vector<platform::ResolvedAddress>>;

// How often a wait for the resolver looks for a stop.
constexpr std::chrono::milliseconds STOP_CHECK{50};

// The resolver's answer within the target's bound (a failure once it has
// passed), or none on a stop. A lookup cannot be cancelled, so it runs on a
// detached thread whose answer nobody reads when the wait ended first.
std::optional<Resolved> resolve_bounded(const Resolver& resolve, const StreamTarget& target) {
    // Held by shared_ptr so both the waiting caller and the detached thread can touch it,
    // whichever of them finishes last.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Resolved> answer;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        // The resolver, host and port are copied into the thread, so it never refers to the
        // caller's target after this function has returned.
        std::thread([lookup, resolve, host = target.host, port = target.port] {
            Resolved answer = resolve(host, port);
            const std::lock_guard lock(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // The std::thread constructor throws std::system_error when it cannot start a thread.
        return resolve(target.host, target.port);  // no thread to spare: resolve here, unbounded
    }
    const auto deadline = std::chrono::steady_clock::now() + target.resolve_timeout;
    std::unique_lock lock(lookup->mutex);
    // The loop also absorbs spurious wake-ups. With a 200 ms bound, the stop flag is checked at
    // about 0, 50, 100 and 150 ms, and the failure is returned at 200 ms if no answer has come.
    while (!lookup->answer) {
        if (target.stop_requested && target.stop_requested()) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Resolved(base::fail(fmt::format("no answer within {} ms", target.resolve_timeout.count())));
        }
        // The last wait is shortened to the time left, so the deadline is not overshot by up to 50
        // ms.
        lookup->done.wait_for(lock, std::min<std::chrono::steady_clock::duration>(STOP_CHECK, deadline - now));
    }
    return std::move(lookup->answer);
}

}  // namespace

AudioSocket::AudioSocket(WebSocketClient client) : client_(std::move(client)) {}

IncomingMessage AudioSocket::read_message() { return client_.read(); }
// Records whether the connection took any bytes. A completed send counts only if something was
// pending or added; for one that would block, with 100 bytes pending and 1608 added, 1200 left
// unsent means 508 were taken. A backlog-full or failed send never counts.
SendResult AudioSocket::noted(SendResult result, std::size_t unsent_before, std::size_t added) {
    switch (result.outcome) {
        case SendOutcome::Completed: took_bytes_ = unsent_before + added > 0; break;
        case SendOutcome::WouldBlock: took_bytes_ = unsent_bytes() < unsent_before + added; break;
        case SendOutcome::BacklogFull:
        case SendOutcome::Failed: took_bytes_ = false; break;
    }
    return result;
}
SendResult AudioSocket::send_text(std::string_view text) {
    const std::size_t before = unsent_bytes();
    // The size of the text as framed by client_frame_size is counted as the bytes added.
    return noted(client_.send_text(text), before, client_frame_size(text.size()));
}
SendResult AudioSocket::send_binary(std::span<const std::uint8_t> bytes) {
    // Sampled before the send: if the client was not taking messages, or the backlog was full, a
    // copy of the audio is kept so it can be handed back later rather than lost.
    const bool taken = client_.takes_messages();
    const std::size_t before = unsent_bytes();
    SendResult result = noted(client_.send_binary(bytes), before, client_frame_size(bytes.size()));
    if (!taken || result.outcome == SendOutcome::BacklogFull) refused_audio_.emplace_back(bytes.begin(), bytes.end());
    return result;
}
std::vector<std::vector<std::uint8_t>> AudioSocket::take_unsent_audio() {
    // The client's unsent binary messages come first and the refused ones after, and clearing the
    // list means each chunk is returned only once.
    auto unsent = client_.take_unsent_binary();
    for (auto& refused : refused_audio_) unsent.push_back(std::move(refused));
    refused_audio_.clear();
    return unsent;
}
SendResult AudioSocket::close(std::uint16_t code, std::string_view reason) { return client_.close(code, reason); }
// A flush adds nothing, so it counts as progress only if the unsent count dropped.
SendResult AudioSocket::flush() {
    const std::size_t before = unsent_bytes();
    return noted(client_.flush(), before, 0);
}
std::size_t AudioSocket::unsent_bytes() const { return client_.unsent_bytes(); }
IoStatus AudioSocket::discard_incoming() { return client_.discard_incoming(); }
void AudioSocket::shutdown_write() { client_.shutdown_write(); }

// Failures marked as would-block always map to the can't-reach text; otherwise the description is
// searched by substring, with rate limiting tested before authorisation, so "HTTP 401
// Unauthorized" gives the sign-in text and anything unmatched is reported verbatim.
std::string classify_handshake_failure(const UpgradeFailure& failure) {
    if (failure.would_block) return std::string(CANT_REACH_TEXT);
    const std::string& text = failure.description;
    const auto has = [&](std::string_view part) { return text.find(part) != std::string::npos; };
    if (has("429") || has("Too Many Requests")) return std::string(OTHER_DEVICE_TEXT);
    if (has("401") || has("Unauthorized")) return std::string(SIGN_IN_EXPIRED_TEXT);
    return fmt::format("Connection failed: {}", text);
}

std::variant<std::unique_ptr<ByteStream>, UpgradeFailure> open_tls_stream(const StreamTarget& target,
                                                                          const net::TlsTrust& trust,
                                                                          const Resolver& resolve) {
    // Both are marked would-block, so a stop or an unreachable host is reported to the user as the
    // can't-reach text.
    const UpgradeFailure unreachable{true, "not reached"};
    const UpgradeFailure stopped{true, "stopped"};
    const auto stop_requested = [&] { return target.stop_requested && target.stop_requested(); };
    // No answer at all means a stop was requested during the lookup.
    auto answer = resolve_bounded(resolve, target);
    if (!answer) return stopped;
    auto& resolved = *answer;
    if (!resolved) {
        log_line(fmt::format("[ws] DNS lookup failed for {}: {}", target.address, resolved.error()));
        return unreachable;
    }
    // Each address has a time-out of its own: one that drops packets (say,
    // a broken IPv6 route) must not use up the time of those after it.
    std::optional<platform::TcpSocket> tcp;
    // A stop is checked before each address, and the first address that connects is used.
    for (const platform::ResolvedAddress& candidate : resolved.value()) {
        if (stop_requested()) return stopped;
        tcp = platform::TcpSocket::connect(candidate, target.connect_timeout);
        if (tcp) break;
    }
    if (!tcp) {
        log_line(fmt::format("[ws] TCP connect to {} failed", target.address));
        return unreachable;
    }
    // Checked again because the connect may have taken up to a full time-out per address.
    if (stop_requested()) return stopped;
    // A failure of these settings is harmless to the connection itself.
    (void)tcp->set_no_delay(true);
    (void)tcp->set_keep_alive(TCP_KEEP_ALIVE_IDLE, TCP_KEEP_ALIVE_INTERVAL, TCP_KEEP_ALIVE_PROBES);
    // TLS and the upgrade share one bound, so a peer that trickles its
    // replies cannot stall a start.
    const auto deadline = std::chrono::steady_clock::now() + target.setup_limit;
    auto tls = net::TlsStream::connect(std::move(*tcp), target.server_name, trust, deadline);
    if (auto* failure = std::get_if<UpgradeFailure>(&tls)) return *failure;
    // Ownership moves from the TLS stream's pointer to a ByteStream pointer.
    return std::unique_ptr<ByteStream>(std::move(std::get<std::unique_ptr<net::TlsStream>>(tls)));
}

// An authority without a colon gets port 443, so "host" becomes address "host:443", host "host",
// port "443" and server name "host". A settings-provided open_stream replaces the TLS opener when
// one is set.
base::Result<AudioSocket> connect_audio_socket(const std::string& url, const ConnectSettings& settings) {
    const Endpoint endpoint = split_url(url);
    StreamTarget target;
    target.address = endpoint.authority.find(':') != std::string::npos ? endpoint.authority
                                                                       : fmt::format("{}:{}", endpoint.authority, 443);
    std::tie(target.host, target.port) = split_host_port(target.address);
    target.server_name = server_name_of(endpoint.authority);
    target.connect_timeout = settings.connect_timeout;
    target.setup_limit = settings.setup_limit;
    target.resolve_timeout = settings.resolve_timeout;
    target.stop_requested = settings.stop_requested;

    auto opened = settings.open_stream ? settings.open_stream(target) : open_tls_stream(target, settings.trust);
    if (auto* failure = std::get_if<UpgradeFailure>(&opened)) return base::fail(classify_handshake_failure(*failure));
    auto stream = std::move(std::get<std::unique_ptr<ByteStream>>(opened));
    // The reference is taken before the stream is moved into the client, which then owns it, so
    // end_setup can still reach it after a successful upgrade.
    ByteStream& raw = *stream;

    WebSocketClient client(std::move(stream));
    if (auto failure = client.upgrade(endpoint.authority, endpoint.target)) {
        return base::fail(classify_handshake_failure(*failure));
    }
    // Called only once the upgrade has succeeded; a failed upgrade returns before it.
    raw.end_setup();
    return AudioSocket(std::move(client));
}

// Every other setting keeps its default, including the default TLS trust.
base::Result<AudioSocket> connect_audio_socket(const std::string& url, StopCheck stop_requested) {
    ConnectSettings settings;
    settings.stop_requested = std::move(stop_requested);
    return connect_audio_socket(url, settings);
}

ConnectSettings::ConnectSettings() : trust(net::default_tls_trust()) {}

// The result of the switch is ignored.
void set_socket_nonblocking(AudioSocket& socket) { (void)socket.client_.set_nonblocking(); }

std::vector<std::uint8_t> pcm16_from_samples(std::span<const float> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::uint8_t* out = bytes.data();
    for (const float sample : samples) {
        const std::int16_t value =
            std::isnan(sample) ? 0 : static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
        const auto bits = static_cast<std::uint16_t>(value);
        *out++ = static_cast<std::uint8_t>(bits & 0xFF);
        *out++ = static_cast<std::uint8_t>(bits >> 8);
    }
    return bytes;
}

// The "streaming" status is emitted only if an outage notice was shown, so a brief hiccup stays
// invisible; both timers are cleared either way.
void link_recovered(LinkHealth& health, const AppHandle& app) {
    if (health.notice_shown) emit_audio_status(app, "streaming", health.streaming_message);
    health.outage_since.reset();
    health.stall_since.reset();
    health.notice_shown = false;
}

// The first call of an outage stamps its start; the notice is emitted once, after
// OUTAGE_NOTICE_DELAY, and not again until a recovery resets it.
void note_outage(LinkHealth& health, const AppHandle& app) {
    const MonoInstant now = clock().now();
    if (!health.outage_since) health.outage_since = now;
    if (!health.notice_shown && now - *health.outage_since >= OUTAGE_NOTICE_DELAY) {
        emit_audio_status(app, "connecting", OUTAGE_NOTICE_TEXT);
        health.notice_shown = true;
    }
}

// Returns true while the stall is younger than SEND_STALL_LIMIT and false after that; only
// link_recovered clears the stall start.
bool link_stalled(LinkHealth& health, const AppHandle& app) {
    note_outage(health, app);
    const MonoInstant now = clock().now();
    if (!health.stall_since) health.stall_since = now;
    return now - *health.stall_since < SEND_STALL_LIMIT;
}

namespace {

// A send or flush that would block but took bytes is progress, as one that
// completed: only a connection that has taken nothing is stalled.
bool link_blocked(const AudioSocket& socket, LinkHealth& health, const AppHandle& app) {
    if (!socket.took_bytes()) return link_stalled(health, app);
    link_recovered(health, app);
    return true;
}

// The outcome table of an audio send (and of a flush of its backlog).
bool audio_send_outcome(const AudioSocket& socket, const SendResult& result, std::string_view tag,
                        LinkHealth& health, const AppHandle& app) {
    // Returns false when the backlog is full, when the send failed, or when a stall has lasted
    // past its limit.
    switch (result.outcome) {
        case SendOutcome::Completed:
            link_recovered(health, app);
            return true;
        case SendOutcome::WouldBlock:
            return link_blocked(socket, health, app);
        case SendOutcome::BacklogFull:
            log_line(fmt::format("[{}] Upload stalled - backlog reached {} bytes", tag, MAX_WRITE_BACKLOG));
            return false;
        case SendOutcome::Failed:
            break;
    }
    log_line(fmt::format("[{}] Send error: {}", tag, result.description));
    return false;
}

}  // namespace

bool send_pcm16_samples(AudioSocket& socket, std::span<const float> samples, std::string_view tag,
                        LinkHealth& health, const AppHandle& app) {
    return send_pcm16_bytes(socket, pcm16_from_samples(samples), tag, health, app);
}

bool send_pcm16_bytes(AudioSocket& socket, std::span<const std::uint8_t> bytes, std::string_view tag,
                      LinkHealth& health, const AppHandle& app) {
    const SendResult result = socket.send_binary(bytes);
    return audio_send_outcome(socket, result, tag, health, app);
}

bool flush_backlog(AudioSocket& socket, std::string_view tag, LinkHealth& health, const AppHandle& app) {
    // With nothing pending, no flush is made and the link health is left untouched.
    if (socket.unsent_bytes() == 0) return true;
    const SendResult result = socket.flush();
    return audio_send_outcome(socket, result, tag, health, app);
}

bool send_keep_alive(AudioSocket& socket, MonoInstant& last_send, std::string_view tag, LinkHealth& health,
                     const AppHandle& app) {
    const MonoInstant now = clock().now();
    // last_send is updated before the send, so a failed keep-alive is not retried until the next
    // interval.
    if (now - last_send < KEEP_ALIVE_INTERVAL) return true;
    last_send = now;
    const SendResult result = socket.send_text(KEEP_ALIVE_MESSAGE);
    switch (result.outcome) {
        case SendOutcome::Completed:
            link_recovered(health, app);
            return true;
        case SendOutcome::WouldBlock:
            return link_blocked(socket, health, app);
        // A full backlog is a keep-alive failure, logged with the rest, whereas for audio it has
        // its own message.
        case SendOutcome::BacklogFull:
        case SendOutcome::Failed:
            break;
    }
    log_line(fmt::format("[{}] KeepAlive failed: {}", tag, result.description));
    return false;
}

void close_socket_gracefully(AudioSocket& socket, std::string_view tag) {
    constexpr int MAX_FLUSHES = 25;
    constexpr std::chrono::milliseconds FLUSH_PAUSE{10};
    // Code 1000 is the WebSocket normal closure; if the close frame could not be queued, no flush
    // is attempted.
    const SendResult closed = socket.close(1000, "user stopped");
    if (!closed.completed()) {
        log_line(fmt::format("[{}] Close frame error (non-fatal): {}", tag, closed.description));
        return;
    }
    // At most 25 flushes with 10 ms pauses: about 250 ms of sleeping before giving up without a
    // log line.
    for (int i = 0; i < MAX_FLUSHES; ++i) {
        const SendResult flushed = socket.flush();
        if (flushed.outcome == SendOutcome::Completed) return;
        if (flushed.outcome != SendOutcome::WouldBlock) {
            log_line(fmt::format("[{}] Close flush error (non-fatal): {}", tag, flushed.description));
            return;
        }
        clock().sleep_for(FLUSH_PAUSE);
    }
}

void release_closed_socket(AudioSocket socket) {
    constexpr std::chrono::milliseconds PAUSE{10};
    const MonoInstant deadline = clock().now() + RELEASE_WAIT;
    // The deadline is taken before the first read. Any status but would-block means the peer has
    // ended or the read failed, so no shutdown is sent; otherwise the write side is shut and
    // incoming data is discarded until the peer ends or RELEASE_WAIT passes. The socket is taken
    // by value and destroyed on return.
    if (socket.discard_incoming() != IoStatus::WouldBlock) return;  // the peer has ended already
    socket.shutdown_write();
    while (socket.discard_incoming() == IoStatus::WouldBlock && clock().now() < deadline) clock().sleep_for(PAUSE);
}

}  // namespace audio
