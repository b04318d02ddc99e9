/*
 * Test doubles for the WebSocket client: a byte stream whose behaviour is set entirely by a shared
 * MemoryStreamState, helpers that build server frames and decode what the client wrote, and
 * fixtures for environment variables and for capturing logs and statuses. A test keeps the shared
 * state pointer, fills inbound and sets the flags, then hands the stream to a client. The client's
 * reads drain inbound and its writes land in written, where decode_client_frames turns them back
 * into frames for assertions. Recorder installs an app handle and a log sink whose lambdas append
 * into its own vectors.
 */
#include "net_memory_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace audio::testing {

IoResult MemoryStream::read(std::span<std::uint8_t> into) {
    // An empty buffer reads as Closed only once the peer has closed, or the client half-closed on
    // a stream set to end then; otherwise it reports WouldBlock so the caller retries, as on a
    // nonblocking socket.
    if (state_->inbound.empty()) {
        if (state_->peer_closed || (state_->client_shut_down && state_->ends_after_half_close)) return {IoStatus::Closed, 0, "connection closed by peer"};
        return {IoStatus::WouldBlock, 0, {}};
    }
    // Reads may be partial: with 10 bytes pending and a 4-byte buffer, 4 are copied and erased and
    // 6 wait for the next call.
    const std::size_t n = std::min(into.size(), state_->inbound.size());
    std::memcpy(into.data(), state_->inbound.data(), n);
    state_->inbound.erase(0, n);
    return {IoStatus::Ok, n, {}};
}

IoResult MemoryStream::write(std::span<const std::uint8_t> bytes) {
    if (state_->write_fails) return {IoStatus::Failed, 0, "connection reset by peer"};
    // write_capacity is a budget spent across calls, not per call: set to 100, a 320-byte write
    // takes 100 and the next write gets WouldBlock until the test raises it.
    const std::size_t n = std::min(bytes.size(), state_->write_capacity);
    if (n == 0) return {IoStatus::WouldBlock, 0, {}};
    state_->write_capacity -= n;
    state_->written.insert(state_->written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return {IoStatus::Ok, n, {}};
}

void MemoryStream::shutdown_write() { state_->client_shut_down = true; }

bool MemoryStream::set_nonblocking() {
    state_->nonblocking = true;
    return true;
}

namespace {

// Emits the first byte as given, then the 7-bit length with the mask bit, widened to a 2-byte
// (code 126) or 8-byte (code 127) big-endian length; a 300-byte payload gets 0x7E, 0x01, 0x2C.
std::string frame_with_header(std::uint8_t first_byte, std::string_view payload, bool masked) {
    std::string out;
    out += static_cast<char>(first_byte);
    const std::uint8_t mask_bit = masked ? 0x80 : 0;
    const std::size_t n = payload.size();
    if (n < 126) {
        out += static_cast<char>(mask_bit | n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(mask_bit | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(mask_bit | 127);
        // The eight length bytes go from most to least significant.
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF);
    }
    if (masked) out += std::string(4, '\0');  // a zero key leaves the payload as it is
    out += payload;
    return out;
}

}  // namespace

std::string server_frame(std::uint8_t opcode, std::string_view payload, bool fin) {
    return frame_with_header(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode), payload, false);
}

std::string raw_frame(std::uint8_t first_byte, std::string_view payload, bool masked) {
    return frame_with_header(first_byte, payload, masked);
}

// The status code goes first in network byte order, so 1000 becomes 0x03, 0xE8, and the reason
// bytes follow unchanged.
std::string close_payload(std::uint16_t code, std::string_view reason) {
    std::string out;
    out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
    out += reason;
    return out;
}

// Walks the buffer frame by frame and returns nullopt as soon as a header, extended length, mask
// key or payload runs past the end, so a write cut mid-frame is never half-decoded.
std::optional<std::vector<ClientFrame>> decode_client_frames(const std::vector<std::uint8_t>& bytes) {
    std::vector<ClientFrame> frames;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 2) return std::nullopt;
        ClientFrame frame;
        frame.fin = (bytes[pos] & 0x80) != 0;
        frame.opcode = bytes[pos] & 0x0F;
        frame.masked = (bytes[pos + 1] & 0x80) != 0;
        std::uint64_t length = bytes[pos + 1] & 0x7F;
        pos += 2;
        // Lengths 126 and 127 mean the real length follows in 2 or 8 big-endian bytes.
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (bytes.size() - pos < extra) return std::nullopt;
        if (extra > 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | bytes[pos + i];
            pos += extra;
        }
        std::uint8_t key[4] = {0, 0, 0, 0};
        if (frame.masked) {
            if (bytes.size() - pos < 4) return std::nullopt;
            std::memcpy(key, &bytes[pos], 4);
            // The key is also kept as one big-endian word so tests can compare it; the byte array
            // is what unmasks.
            frame.mask_key = (std::uint32_t{key[0]} << 24) | (std::uint32_t{key[1]} << 16) |
                             (std::uint32_t{key[2]} << 8) | key[3];
            pos += 4;
        }
        if (bytes.size() - pos < length) return std::nullopt;
        // Each payload byte is XORed with key byte i mod 4, undoing the client's masking.
        for (std::size_t i = 0; i < length; ++i) frame.payload += static_cast<char>(bytes[pos + i] ^ key[i % 4]);
        pos += length;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Relies on state being declared before client in MemoryClient, so the shared state exists when
// the stream is built; the client and the test then share it.
MemoryClient::MemoryClient(WebSocketLimits limits) : client(std::make_unique<MemoryStream>(state), limits) {}

// Overwrites any value already set.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value.c_str());
#else
    ::setenv(name_.c_str(), value.c_str(), 1);
#endif
}

// Windows has no unsetenv; _putenv_s with an empty value removes the variable there.
ScopedEnvironment::~ScopedEnvironment() {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), "");
#else
    ::unsetenv(name_.c_str());
#endif
}

// Both handlers capture this, so they fill this Recorder's vectors; events other than the status
// event are ignored, and a missing status or message field is recorded as empty.
Recorder::Recorder()
    : app([this](std::string_view event, const base::Json& payload) {
          if (event != AUDIO_STATUS_EVENT) return;
          statuses.push_back({payload.value("status", ""), payload.value("message", "")});
      }),
      sink([this](const std::string& line) { lines.push_back(line); }) {}

std::vector<std::string> Recorder::own_lines() const {
    std::vector<std::string> own;
    for (const std::string& line : lines) {
        if (!line.starts_with("[audio-status]")) own.push_back(line);
    }
    return own;
}

}  // namespace audio::testing
