// An in-memory byte stream that plays the server's side of a WebSocket for
// tests: it holds what the server "sent", records what the client wrote,
// and can be told to stop taking bytes (would block) or to fail.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_events.h"
#include "audio/websocket_client.h"

namespace audio::testing {

struct MemoryStreamState {
    std::string inbound;               // bytes the client has yet to read
    std::vector<std::uint8_t> written;  // bytes the client wrote
    std::size_t write_capacity = std::numeric_limits<std::size_t>::max();
    bool peer_closed = false;   // reads after `inbound` ran dry report Closed
    bool write_fails = false;   // writes fail as on a reset connection
    bool nonblocking = false;
    bool client_shut_down = false;  // the client half-closed
    bool ends_after_half_close = true;  // reads report Closed once the client half-closed
};

class MemoryStream final : public ByteStream {
public:
    explicit MemoryStream(std::shared_ptr<MemoryStreamState> state) : state_(std::move(state)) {}
    IoResult read(std::span<std::uint8_t> into) override;
    IoResult write(std::span<const std::uint8_t> bytes) override;
    bool set_nonblocking() override;
    void shutdown_write() override;

private:
    std::shared_ptr<MemoryStreamState> state_;
};

// A frame as the server would send it (unmasked unless asked).
std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin = true);
// The same with a raw first byte, for malformed frames.
std::string raw_frame(std::uint8_t first_byte, std::string_view payload, bool masked = false);
std::string close_payload(std::uint16_t code, std::string_view reason);

struct ClientFrame {
    bool fin = false;
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint32_t mask_key = 0;
    std::string payload;  // unmasked
};
// Splits what the client wrote into frames; none when the bytes end mid-frame.
std::optional<std::vector<ClientFrame>> decode_client_frames(const std::vector<std::uint8_t>& bytes);

// A client over a fresh memory stream, as if already upgraded.
struct MemoryClient {
    std::shared_ptr<MemoryStreamState> state = std::make_shared<MemoryStreamState>();
    WebSocketClient client;
    explicit MemoryClient(WebSocketLimits limits = {});
};

// Sets an environment variable for its lifetime, then removes it.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
};

// Collects the `audio-status` events sent through `app` and every log line
// while it lives.
struct Recorder {
    struct Status {
        std::string status;
        std::string message;
        bool operator==(const Status&) const = default;
    };
    std::vector<Status> statuses;
    std::vector<std::string> lines;
    AppHandle app;
    ScopedLogSink sink;
    Recorder();
    // Log lines other than the "[audio-status]" echo of each status.
    std::vector<std::string> own_lines() const;
};

}  // namespace audio::testing
