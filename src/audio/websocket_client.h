// A WebSocket client (RFC 6455) over any byte stream: the upgrade request,
// masked outgoing frames gathered in a bounded write buffer, reassembly of
// fragmented incoming messages within size limits, automatic pong replies
// and the close handshake. It never waits by itself: on a non-blocking
// stream every call returns at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_stream.h"

namespace audio {

// The byte stream the client runs over.
using net::ByteStream;
using net::IoResult;
using net::IoStatus;

inline constexpr std::size_t MAX_INCOMING_MESSAGE = 64 * 1024 * 1024;
inline constexpr std::size_t MAX_INCOMING_FRAME = 16 * 1024 * 1024;
// The write buffer goes out to the stream once it holds this many bytes,
// and at every flush.
inline constexpr std::size_t WRITE_BUFFER_SIZE = 131072;
// Most outgoing bytes that may wait unsent; a message that would raise
// them above this is refused.
inline constexpr std::size_t MAX_WRITE_BACKLOG = 524288;

// Outcome of queuing a message and flushing.
enum class SendOutcome {
    Completed,    // queued and written out
    WouldBlock,   // queued; the stream cannot take it now, a later flush sends it
    BacklogFull,  // refused and discarded: unsent bytes would exceed MAX_WRITE_BACKLOG
    Failed,       // connection reset, closed, or protocol error; see `description`
};

struct SendResult {
    SendOutcome outcome = SendOutcome::Completed;
    std::string description;

    bool completed() const { return outcome == SendOutcome::Completed; }
};

struct CloseFrame {
    std::uint16_t code = 0;
    std::string reason;
};

// What one read without waiting yields.
enum class IncomingKind {
    Text,
    Binary,
    Ping,
    Pong,
    Close,       // the server's close; `close_frame` is empty for a close without a code
    WouldBlock,  // nothing (complete) has arrived yet
    Failed,      // reset, protocol error, limits, or read after the connection ended
};

struct IncomingMessage {
    IncomingKind kind = IncomingKind::WouldBlock;
    std::string data;                       // payload of Text, Binary, Ping, Pong
    std::optional<CloseFrame> close_frame;  // Close only
    std::string error;                      // Failed only
};

struct WebSocketLimits {
    std::size_t max_message = MAX_INCOMING_MESSAGE;
    std::size_t max_frame = MAX_INCOMING_FRAME;
    std::size_t write_buffer = WRITE_BUFFER_SIZE;
    std::size_t max_backlog = MAX_WRITE_BACKLOG;
};

// Why an upgrade failed. `would_block`: the stream stopped it unfinished
// (nothing more arrived in time); otherwise `description` says what
// happened, for a refusal "HTTP error: {status} {reason}".
using UpgradeFailure = net::SetupFailure;

// The server's frames, one at a time: bytes go in as they arrive, complete
// frames come out. Each byte is copied in once and parsed once. Needs no
// stream, so a fuzzer can drive it with bytes alone.
class FrameReader {
public:
    struct Frame {
        bool fin = false;
        std::uint8_t opcode = 0;
        std::string payload;
    };

    explicit FrameReader(std::size_t max_frame = MAX_INCOMING_FRAME) : max_frame_(max_frame) {}
    void append(std::span<const std::uint8_t> bytes);
    // The next complete frame; none while it is incomplete or on a protocol
    // fault, which sets `error` (the reader is of no use after one).
    std::optional<Frame> next(std::string& error);
    // Bytes appended but not yet taken as frames.
    std::size_t buffered() const { return bytes_.size() - pos_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;  // start of the first byte not taken yet
    std::size_t max_frame_;
};

// An HTTP response head as it arrives: finds the blank line that ends it
// without looking at any byte more than once.
class ResponseHeadReader {
public:
    // Adds bytes (those after a complete head are kept as they are).
    void append(std::string_view bytes);
    bool complete() const { return end_ != std::string::npos; }
    std::size_t size() const { return data_.size(); }
    // The head without its blank line, and what followed it (complete only).
    std::string_view head() const;
    std::string_view rest() const;

private:
    std::string data_;
    std::size_t scanned_ = 0;
    std::size_t end_ = std::string::npos;
};

// Checks a complete upgrade response head (without the blank line) against
// the key the request sent.
std::optional<UpgradeFailure> check_upgrade_response(std::string_view head, std::string_view key);

class WebSocketClient {
public:
    explicit WebSocketClient(std::unique_ptr<ByteStream> stream, WebSocketLimits limits = {});
    ~WebSocketClient();
    WebSocketClient(WebSocketClient&&) noexcept;
    WebSocketClient& operator=(WebSocketClient&&) noexcept;

    // Sends the upgrade request for `target` (path and query) with `host`
    // as the Host header and checks the 101 reply and Sec-WebSocket-Accept.
    // Run on the still blocking stream. Bytes that arrive after the reply
    // are kept as the start of the first frame.
    std::optional<UpgradeFailure> upgrade(std::string_view host, std::string_view target);

    SendResult send_text(std::string_view text);
    SendResult send_binary(std::span<const std::uint8_t> bytes);
    // Queues one close frame (a second call queues nothing) and flushes.
    SendResult close(std::uint16_t code, std::string_view reason);
    // Writes out the queued bytes.
    SendResult flush();

    IncomingMessage read();

    // Bytes queued but not yet taken by the stream.
    std::size_t unsent_bytes() const;
    // Whether a message sent now would be queued (not ended, not closing).
    bool takes_messages() const;
    bool set_nonblocking();

    // Reads and drops whatever the stream holds, without parsing it, until
    // it would block (WouldBlock) or has ended (Closed or Failed).
    IoStatus discard_incoming();
    // Half-close: nothing more is sent; reads go on.
    void shutdown_write();
    // For a connection being given up: the payloads of the binary messages
    // not yet written whole, oldest first. Empties the write buffer.
    std::vector<std::vector<std::uint8_t>> take_unsent_binary();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Sec-WebSocket-Accept for a key: base64(SHA-1(key + the RFC's GUID)).
std::string websocket_accept_for_key(std::string_view key);

// What one outgoing message of `payload` bytes adds to the write buffer.
std::size_t client_frame_size(std::size_t payload);

}  // namespace audio
