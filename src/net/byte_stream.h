// A byte stream and the outcomes of its reads, writes and set-up: the
// transport under the WebSocket client and the updater's HTTPS reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace net {

// Outcome of one read or write on a byte stream.
enum class IoStatus {
    Ok,          // `bytes` moved (a read of 0 bytes never reports Ok)
    WouldBlock,  // nothing can move now (or a blocking time-out ran out)
    Closed,      // the peer ended the stream
    Failed,      // anything else; `error` describes it
};

struct IoResult {
    IoStatus status = IoStatus::Ok;
    std::size_t bytes = 0;
    std::string error;
};

// The transport under the WebSocket layer (TLS in production, memory in tests).
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual IoResult read(std::span<std::uint8_t> into) = 0;
    virtual IoResult write(std::span<const std::uint8_t> bytes) = 0;
    // Switches the underlying connection to non-blocking; false on failure.
    virtual bool set_nonblocking() = 0;
    // Ends the sending direction (the peer reads the end of the stream);
    // reads go on until the peer ends its own.
    virtual void shutdown_write() {}
    // Set-up is over: a time limit on its blocking calls no longer applies.
    virtual void end_setup() {}
};

// Why setting a stream up (TCP connect, TLS hand-shake, an upgrade over it)
// failed. `would_block`: it stopped unfinished because nothing more
// arrived in time; otherwise `description` says what happened.
struct SetupFailure {
    bool would_block = false;
    std::string description;
};

}  // namespace net
