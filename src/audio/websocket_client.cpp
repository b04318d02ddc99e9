/*
 * Implements the client side of the WebSocket protocol over any ByteStream: the HTTP upgrade,
 * masked frame encoding, frame parsing and message reassembly. upgrade must run first; bytes read
 * past the response head seed the FrameReader. send_text, send_binary and close queue masked
 * frames in State's out buffer and write what the stream takes, keeping a record of frames not yet
 * written whole so take_unsent_binary can recover their payloads, and flush writes the rest. read
 * parses frames, answers pings and closes itself, and returns whole messages. State.ended, set by
 * the first failure or close, stops both directions.
 */
#include "audio/websocket_client.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>

#include <fmt/format.h>

#include "base/encoding.h"

namespace audio {

namespace {

// The only opcodes accepted; any other is a protocol error. Bit 0x8 marks the control frames
// CLOSE, PING and PONG.
enum Opcode : std::uint8_t {
    CONTINUATION = 0x0,
    TEXT = 0x1,
    BINARY = 0x2,
    CLOSE = 0x8,
    PING = 0x9,
    PONG = 0xA,
};

// Control frames carry at most 125 bytes and may not be fragmented; close() truncates its payload
// to this size.
constexpr std::size_t MAX_CONTROL_PAYLOAD = 125;
// Sent in place of a received code that no endpoint may send.
constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
// The upgrade fails once this much has been read without finding the blank line.
constexpr std::size_t MAX_RESPONSE_HEAD = 16 * 1024;
// Size of the read buffer held in State; each fill reads at most this much.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Close codes an endpoint may put on the wire: the defined ones (1004 is
// reserved; 1005, 1006 and 1015 only ever stand for "no frame"), and the
// ranges for libraries and applications.
bool may_be_sent(std::uint16_t code) {
    // E.g. 1000 and 4003 are echoed as received; 1005 or 2000 are answered with 1002.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}


bool random_bytes(std::span<std::uint8_t> into) {
    // True only when RAND_bytes filled the whole span; the callers pass 16 or 256 bytes.
    return RAND_bytes(into.data(), static_cast<int>(into.size())) == 1;
}


// Whether a comma-separated header value lists `token` (case-insensitive).
bool lists_token(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    // start may equal value.size(), so a trailing comma yields one empty piece; e.g. "keep-alive,
    // Upgrade" matches "upgrade" on its second piece.
    while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        const auto piece = base::trim_blanks(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        if (base::ascii_lower(piece) == base::ascii_lower(token)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

}  // namespace

std::string websocket_accept_for_key(std::string_view key) {
    // The key with the protocol's fixed suffix, hashed with SHA-1 and base64-encoded; the server
    // must send back exactly this.
    const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    return base::base64_encode(digest);
}

void FrameReader::append(std::span<const std::uint8_t> bytes) {
    // What was taken goes before new bytes come; what remains then is at
    // most one unfinished frame, moved once.
    if (pos_ > 0) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::optional<FrameReader::Frame> FrameReader::next(std::string& error) {
    // The unread part; pos_ marks how far earlier frames have been taken.
    const std::span<const std::uint8_t> in = std::span(bytes_).subspan(pos_);
    // Fewer than two bytes cannot hold a header; nullopt with an empty error means wait for more
    // bytes.
    if (in.size() < 2) return std::nullopt;
    const std::uint8_t b0 = in[0];
    const std::uint8_t b1 = in[1];
    Frame frame;
    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = b0 & 0x0F;
    // No extension was negotiated, so the three reserved bits must be zero.
    if ((b0 & 0x70) != 0) {
        error = "reserved bits set in a frame";
        return std::nullopt;
    }
    // Frames from the server must be unmasked.
    if ((b1 & 0x80) != 0) {
        error = "the server sent a masked frame";
        return std::nullopt;
    }
    const bool control = (frame.opcode & 0x8) != 0;
    if (frame.opcode != CONTINUATION && frame.opcode != TEXT && frame.opcode != BINARY && frame.opcode != CLOSE &&
        frame.opcode != PING && frame.opcode != PONG) {
        error = fmt::format("unknown opcode {}", frame.opcode);
        return std::nullopt;
    }
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    // 126 and 127 announce a 16-bit or a 64-bit big-endian length; e.g. 0x7E followed by 0x01 0x00
    // gives 256 with a 4-byte header.
    if (length == 126) {
        if (in.size() < 4) return std::nullopt;
        length = (std::uint64_t{in[2]} << 8) | in[3];
        header = 4;
    } else if (length == 127) {
        if (in.size() < 10) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | in[2 + i];
        header = 10;
        if ((length >> 63) != 0) {
            error = "frame length out of range";
            return std::nullopt;
        }
    }
    if (control && (!frame.fin || length > MAX_CONTROL_PAYLOAD)) {
        error = "invalid control frame";
        return std::nullopt;
    }
    // An oversized frame is refused from its header alone, before its payload arrives.
    if (length > max_frame_) {
        error = fmt::format("frame of {} bytes exceeds the limit of {}", length, max_frame_);
        return std::nullopt;
    }
    // The payload is incomplete: nothing is consumed and the header is parsed again on the next
    // call.
    if (in.size() - header < length) return std::nullopt;
    const auto* payload = reinterpret_cast<const char*>(in.data() + header);
    frame.payload.assign(payload, static_cast<std::size_t>(length));
    pos_ += header + static_cast<std::size_t>(length);
    // A fully taken buffer is reset, so the next append needs no erase.
    if (pos_ == bytes_.size()) {
        bytes_.clear();
        pos_ = 0;
    }
    return frame;
}

void ResponseHeadReader::append(std::string_view bytes) {
    data_.append(bytes);
    // Once the end is found, later bytes are only kept for rest().
    if (complete()) return;
    // The blank line may straddle the previous append: look back 3 bytes.
    const std::size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    const std::size_t found = data_.find("\r\n\r\n", from);
    // end_ is the offset of the CRLF CRLF: head() stops before it and rest() starts 4 bytes after
    // it.
    if (found != std::string::npos) end_ = found;
    scanned_ = data_.size();
}

std::string_view ResponseHeadReader::head() const { return std::string_view(data_).substr(0, end_); }

std::string_view ResponseHeadReader::rest() const { return std::string_view(data_).substr(end_ + 4); }

std::optional<UpgradeFailure> check_upgrade_response(std::string_view head, std::string_view key) {
    // With no CRLF in the head, the whole head is the status line and no header is read.
    const std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 101 Switching Protocols"
    const std::size_t first_space = status_line.find(' ');
    if (!status_line.starts_with("HTTP/") || first_space == std::string_view::npos) {
        return UpgradeFailure{false, "invalid HTTP status line"};
    }
    std::string_view rest = status_line.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    const std::string_view code = rest.substr(0, second_space);
    const std::string_view reason = second_space == std::string_view::npos ? "" : rest.substr(second_space + 1);
    // The code must be exactly three digits; anything else is the same invalid-line failure.
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return UpgradeFailure{false, "invalid HTTP status line"};
    }
    // Any other code, e.g. 401 Unauthorized, fails as "HTTP error: 401 Unauthorized" without
    // reading the headers.
    if (code != "101") return UpgradeFailure{false, fmt::format("HTTP error: {} {}", code, reason)};

    std::string upgrade, connection, accept;
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    // Names are compared lowercased and values trimmed; a repeated header keeps its last value and
    // a line without a colon is skipped.
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string_view::npos) next = head.size();
        const std::string_view line = head.substr(pos, next - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string name = base::ascii_lower(base::trim_blanks(line.substr(0, colon)));
            const std::string value(base::trim_blanks(line.substr(colon + 1)));
            if (name == "upgrade") upgrade = value;
            if (name == "connection") connection = value;
            if (name == "sec-websocket-accept") accept = value;
            // The request offers no extension and no sub-protocol, so a
            // reply that names one speaks a protocol we do not.
            if (name == "sec-websocket-extensions" && !value.empty()) {
                return UpgradeFailure{false, "Handshake failed: the server named an extension that was not requested"};
            }
            if (name == "sec-websocket-protocol" && !value.empty()) {
                return UpgradeFailure{false, "Handshake failed: the server named a sub-protocol that was not requested"};
            }
        }
        pos = next + 2;
    }
    // Upgrade must equal websocket in any case; Connection may list other tokens besides upgrade.
    if (base::ascii_lower(upgrade) != "websocket" || !lists_token(connection, "upgrade")) {
        return UpgradeFailure{false, "Handshake failed: missing Upgrade or Connection header"};
    }
    if (accept != websocket_accept_for_key(key)) {
        return UpgradeFailure{false, "Handshake failed: Sec-WebSocket-Accept mismatch"};
    }
    return std::nullopt;
}

// All of the client's mutable state, held behind one pointer so the header does not show it.
struct WebSocketClient::State {
    std::unique_ptr<ByteStream> stream;
    WebSocketLimits limits;

    // Outgoing bytes not yet taken by the stream; the first `out_sent` of
    // them went out already and are trimmed lazily.
    std::vector<std::uint8_t> out;
    std::size_t out_sent = 0;
    // The frames in `out` not yet written whole, oldest first (offsets into
    // `out`), so that their payloads can be taken back.
    struct QueuedFrame {
        // Offsets into out; compact shifts them whenever it erases written bytes.
        std::size_t begin;
        std::size_t header;  // mask key included
        std::size_t end;
        std::uint8_t opcode;
    };
    std::deque<QueuedFrame> queued;

    // Incoming bytes not yet taken as frames, and the buffer reads go to
    // (left uninitialised: a read fills only what it returns).
    FrameReader in;
    std::unique_ptr<std::uint8_t[]> chunk = std::make_unique_for_overwrite<std::uint8_t[]>(READ_CHUNK);

    // The message being reassembled from fragments.
    bool in_message = false;
    std::uint8_t message_opcode = 0;
    std::string message;

    // Set once a close frame is queued, ours or the echo, or by shutdown_write; no data frame is
    // sent after it.
    bool close_queued = false;
    // A close arrived or the connection failed; nothing more is read or sent.
    bool ended = false;
    std::string end_reason;

    std::size_t unsent() const { return out.size() - out_sent; }

    // Only the first reason is kept; later failures do not overwrite it.
    void end(std::string reason) {
        if (!ended) {
            ended = true;
            end_reason = std::move(reason);
        }
    }

    // Mask keys are taken from a block of random bytes drawn at once, so a
    // frame costs no call into the random generator of its own.
    static constexpr std::size_t MASK_POOL = 256;
    std::array<std::uint8_t, MASK_POOL> mask_pool{};
    // Starts full, so the first frame draws a fresh pool; each pool serves 256 / 4 = 64 frames.
    std::size_t mask_pool_used = MASK_POOL;

    bool next_mask(std::array<std::uint8_t, 4>& mask) {
        if (mask_pool_used == MASK_POOL) {
            if (!random_bytes(mask_pool)) return false;
            mask_pool_used = 0;
        }
        std::copy_n(mask_pool.begin() + static_cast<std::ptrdiff_t>(mask_pool_used), mask.size(), mask.begin());
        mask_pool_used += mask.size();
        return true;
    }

    static std::size_t header_size(std::size_t length) {
        // E.g. a 100-byte payload takes 2 + 0 + 4 = 6 header bytes, 300 bytes take 8, and 70000
        // take 14.
        return 2 + (length < 126 ? 0 : length <= 0xFFFF ? 2 : 8) + 4;
    }

    // Appends one masked frame to `out`.
    static void encode(std::vector<std::uint8_t>& out, std::uint8_t opcode, std::span<const std::uint8_t> payload,
                       const std::array<std::uint8_t, 4>& mask) {
        // FIN is always set: this client never fragments what it sends.
        out.push_back(static_cast<std::uint8_t>(0x80 | opcode));
        const std::size_t length = payload.size();
        if (length < 126) {
            // Bit 0x80 of the second byte marks the payload as masked, as every client frame must
            // be.
            out.push_back(static_cast<std::uint8_t>(0x80 | length));
        } else if (length <= 0xFFFF) {
            out.push_back(0x80 | 126);
            out.push_back(static_cast<std::uint8_t>(length >> 8));
            out.push_back(static_cast<std::uint8_t>(length));
        } else {
            out.push_back(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) {
                out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift));
            }
        }
        out.insert(out.end(), mask.begin(), mask.end());
        const std::size_t start = out.size();
        out.resize(start + length);
        std::uint8_t* masked = out.data() + start;
        // With mask bytes m0 to m3, payload byte 5 is XORed with m1.
        for (std::size_t i = 0; i < length; ++i) masked[i] = payload[i] ^ mask[i % 4];
    }

    // Writes out as much as the stream takes.
    SendResult write_out() {
        while (out_sent < out.size()) {
            const IoResult written = stream->write(std::span(out).subspan(out_sent));
            if (written.status == IoStatus::Ok) {
                // A short write only advances out_sent and loops; frames whose last byte has gone
                // out are forgotten.
                out_sent += written.bytes;
                while (!queued.empty() && queued.front().end <= out_sent) queued.pop_front();
                continue;
            }
            // On would-block or failure the written bytes are dropped now, so out does not grow
            // without bound.
            compact();
            if (written.status == IoStatus::WouldBlock) return {SendOutcome::WouldBlock, "the connection would block"};
            end(written.error.empty() ? "connection closed" : written.error);
            return {SendOutcome::Failed, end_reason};
        }
        out.clear();
        out_sent = 0;
        queued.clear();
        return {};
    }

    // Drops what was written, except the start of a frame written in part.
    void compact() {
        // A partly written frame keeps its start so take_unsent_binary can still find its header
        // and mask: with out_sent 10 and the first queued frame at 6, only 6 bytes are erased and
        // out_sent becomes 4.
        const std::size_t cut = queued.empty() ? out_sent : std::min(out_sent, queued.front().begin);
        if (cut == 0) return;
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cut));
        out_sent -= cut;
        for (QueuedFrame& frame : queued) {
            frame.begin -= cut;
            frame.end -= cut;
        }
    }

    // The payloads of the binary frames not written whole, unmasked; the
    // write buffer is emptied.
    std::vector<std::vector<std::uint8_t>> take_unsent_binary() {
        std::vector<std::vector<std::uint8_t>> payloads;
        for (const QueuedFrame& frame : queued) {
            if (frame.opcode != BINARY) continue;
            // The mask key is the last 4 bytes of the frame's header; XOR with it again restores
            // the payload.
            const std::uint8_t* mask = out.data() + frame.begin + frame.header - 4;
            std::vector<std::uint8_t> payload(out.begin() + static_cast<std::ptrdiff_t>(frame.begin + frame.header),
                                              out.begin() + static_cast<std::ptrdiff_t>(frame.end));
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
            payloads.push_back(std::move(payload));
        }
        // Queued control frames, such as a close or a pong, are dropped with the buffer; a frame
        // written in part is returned with its whole payload.
        out.clear();
        out_sent = 0;
        queued.clear();
        return payloads;
    }

    // Queues one frame: refused when it would raise the unsent bytes above
    // the backlog; the buffer goes out once it holds `write_buffer` bytes.
    SendResult queue(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
        std::array<std::uint8_t, 4> mask{};
        // A mask is drawn even when the frame is then refused for the backlog.
        if (!next_mask(mask)) return {SendOutcome::Failed, "no random mask key available"};
        const std::size_t header = header_size(payload.size());
        // The check counts the encoded size: with max_backlog 1000 and 990 bytes unsent, a 2-byte
        // payload (8 bytes encoded) fits and a 5-byte one does not.
        if (unsent() + header + payload.size() > limits.max_backlog) {
            return {SendOutcome::BacklogFull,
                    fmt::format("write buffer full ({} bytes may wait unsent)", limits.max_backlog)};
        }
        queued.push_back({out.size(), header, out.size() + header + payload.size(), opcode});
        encode(out, opcode, payload, mask);
        // Below write_buffer the frame only waits; a would-block from write_out still counts as
        // queued, since the bytes stay in out.
        if (unsent() >= limits.write_buffer) {
            SendResult result = write_out();
            if (result.outcome == SendOutcome::Failed) return result;
        }
        return {};
    }

    SendResult send(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
        if (ended) return {SendOutcome::Failed, "the connection is closed: " + end_reason};
        if (close_queued) return {SendOutcome::Failed, "the connection is closing"};
        SendResult queued = queue(opcode, payload);
        if (queued.outcome != SendOutcome::Completed) return queued;
        // send always tries to write as well, so a frame leaves at once when the stream takes it;
        // WouldBlock tells the caller to flush later.
        return write_out();
    }

    IncomingMessage failure(std::string reason) {
        // The message carries end_reason, which is the earlier reason when the connection had
        // already ended.
        end(std::move(reason));
        IncomingMessage message;
        message.kind = IncomingKind::Failed;
        message.error = end_reason;
        return message;
    }

    // Reads once from the stream into `in`. False with `result` set when
    // nothing came.
    bool fill(IncomingMessage& result) {
        const IoResult got = stream->read({chunk.get(), READ_CHUNK});
        if (got.status == IoStatus::Ok) {
            in.append({chunk.get(), got.bytes});
            return true;
        }
        if (got.status == IoStatus::WouldBlock) {
            // A default message stands for "nothing yet".
            result = IncomingMessage{};
            return false;
        }
        // A clean close without text becomes "connection closed"; any other failure keeps the
        // stream's text.
        result = failure(got.status == IoStatus::Closed && got.error.empty() ? "connection closed" : got.error);
        return false;
    }

    IncomingMessage on_close(const std::string& payload) {
        IncomingMessage result;
        result.kind = IncomingKind::Close;
        // An empty payload is a close without a code and leaves close_frame empty; a single byte
        // cannot hold a code.
        if (payload.size() == 1) return failure("close frame with a one-byte payload");
        if (payload.size() >= 2) {
            CloseFrame close;
            // Big-endian: bytes 0x0F 0xA3 give code 4003.
            close.code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                    static_cast<unsigned char>(payload[1]));
            close.reason = payload.substr(2);
            if (!base::is_valid_utf8(close.reason)) return failure("close reason is not UTF-8");
            result.close_frame = std::move(close);
        }
        // Answer the server's close with ours, echoing its code, as the
        // closing handshake asks; whether it leaves now does not matter. A
        // code no endpoint may send is a protocol error and is answered so.
        if (!close_queued) {
            close_queued = true;
            std::vector<std::uint8_t> echo;
            if (result.close_frame) {
                const std::uint16_t code =
                    may_be_sent(result.close_frame->code) ? result.close_frame->code : CLOSE_PROTOCOL_ERROR;
                echo = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
            }
            // A failed echo is ignored; the connection ends below either way.
            if (queue(CLOSE, echo).outcome == SendOutcome::Completed) write_out();
        }
        end("the server closed the connection");
        return result;
    }

    IncomingMessage read() {
        // After the end every call fails with the first reason.
        if (ended) return failure(end_reason);
        while (true) {
            std::string error;
            // Errors come back through error; no frame and no error means more bytes are needed.
            std::optional<FrameReader::Frame> frame = in.next(error);
            if (!error.empty()) return failure("protocol error: " + error);
            if (!frame) {
                IncomingMessage nothing;
                // Reads until a whole message, a control frame, no data or a failure.
                if (!fill(nothing)) return nothing;
                continue;
            }
            switch (frame->opcode) {
                case PING: {
                    // Pong at once; if it cannot leave now it goes with a later flush.
                    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame->payload.data());
                    // No pong is queued behind a close.
                    if (!close_queued) {
                        SendResult queued = queue(PONG, {bytes, frame->payload.size()});
                        if (queued.outcome == SendOutcome::Completed) write_out();
                    }
                    return {IncomingKind::Ping, std::move(frame->payload), std::nullopt, {}};
                }
                case PONG:
                    return {IncomingKind::Pong, std::move(frame->payload), std::nullopt, {}};
                case CLOSE:
                    return on_close(frame->payload);
                case CONTINUATION:
                    if (!in_message) return failure("protocol error: continuation without a message");
                    break;
                // A TEXT or BINARY frame starts a message; its opcode decides the kind of the
                // whole message.
                default:
                    if (in_message) return failure("protocol error: new message inside a fragmented one");
                    in_message = true;
                    message_opcode = frame->opcode;
                    message.clear();
                    break;
            }
            // The limit applies to the sum of fragments, so many small frames cannot build an
            // oversized message.
            if (message.size() + frame->payload.size() > limits.max_message) {
                return failure(fmt::format("message exceeds the limit of {} bytes", limits.max_message));
            }
            // The first fragment's buffer is taken over without a copy.
            if (message.empty()) {
                message = std::move(frame->payload);
            } else {
                message += frame->payload;
            }
            if (!frame->fin) continue;
            in_message = false;
            IncomingMessage complete;
            complete.data = std::move(message);
            // A moved-from string is left in a valid but unspecified state, so it is cleared for
            // the next message.
            message.clear();
            if (message_opcode == TEXT) {
                // UTF-8 is checked only on the whole text, because a fragment may split a
                // character.
                if (!base::is_valid_utf8(complete.data)) return failure("text message is not UTF-8");
                complete.kind = IncomingKind::Text;
            } else {
                complete.kind = IncomingKind::Binary;
            }
            return complete;
        }
    }
};

WebSocketClient::WebSocketClient(std::unique_ptr<ByteStream> stream, WebSocketLimits limits)
    : state_(std::make_unique<State>()) {
    state_->stream = std::move(stream);
    state_->limits = limits;
    // Replaces the default FrameReader with one bound to the frame limit.
    state_->in = FrameReader(limits.max_frame);
}

WebSocketClient::~WebSocketClient() = default;
WebSocketClient::WebSocketClient(WebSocketClient&&) noexcept = default;
WebSocketClient& WebSocketClient::operator=(WebSocketClient&&) noexcept = default;

std::optional<UpgradeFailure> WebSocketClient::upgrade(std::string_view host, std::string_view target) {
    // 16 random bytes base64-encode to the 24-character key.
    std::array<std::uint8_t, 16> nonce{};
    if (!random_bytes(nonce)) return UpgradeFailure{false, "no random key available"};
    const std::string key = base::base64_encode(nonce);
    const std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
        "13\r\nSec-WebSocket-Key: {}\r\n\r\n",
        target, host, key);
    State& s = *state_;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
    std::size_t sent = 0;
    while (sent < request.size()) {
        const IoResult written = s.stream->write({bytes + sent, request.size() - sent});
        // On the blocking stream, WouldBlock means the socket's wait ran out, so it is reported as
        // a timeout (true).
        if (written.status == IoStatus::WouldBlock) return UpgradeFailure{true, "the upgrade request timed out"};
        if (written.status != IoStatus::Ok) return UpgradeFailure{false, "IO error: " + written.error};
        sent += written.bytes;
    }

    // Read up to the end of the response head.
    ResponseHeadReader response;
    while (!response.complete()) {
        // Checked before each read, so the head may pass 16 KiB by at most one 4096-byte read.
        if (response.size() > MAX_RESPONSE_HEAD) return UpgradeFailure{false, "HTTP response head too large"};
        const IoResult got = s.stream->read({s.chunk.get(), 4096});
        if (got.status == IoStatus::WouldBlock) return UpgradeFailure{true, "the upgrade response timed out"};
        if (got.status == IoStatus::Closed) {
            return UpgradeFailure{false, "the connection closed before the upgrade response"};
        }
        if (got.status == IoStatus::Failed) return UpgradeFailure{false, "IO error: " + got.error};
        response.append({reinterpret_cast<const char*>(s.chunk.get()), got.bytes});
    }
    if (auto failure = check_upgrade_response(response.head(), key)) return failure;
    // Whatever follows the head is the start of the first frame.
    const std::string_view rest = response.rest();
    s.in.append({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()});
    return std::nullopt;
}

SendResult WebSocketClient::send_text(std::string_view text) {
    return state_->send(TEXT, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

SendResult WebSocketClient::send_binary(std::span<const std::uint8_t> bytes) { return state_->send(BINARY, bytes); }

// A second call does not queue another close; it only writes what is still unsent.
SendResult WebSocketClient::close(std::uint16_t code, std::string_view reason) {
    State& s = *state_;
    if (s.ended) return {SendOutcome::Failed, "the connection is closed: " + s.end_reason};
    if (!s.close_queued) {
        std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
        payload.insert(payload.end(), reason.begin(), reason.end());
        // Code and reason together are cut to 125 bytes, leaving at most 123 bytes of reason.
        if (payload.size() > MAX_CONTROL_PAYLOAD) payload.resize(MAX_CONTROL_PAYLOAD);
        SendResult queued = s.queue(CLOSE, payload);
        // close_queued is set only once the frame is in out, so a refused close can be tried
        // again.
        if (queued.outcome != SendOutcome::Completed) return queued;
        s.close_queued = true;
    }
    return s.write_out();
}

SendResult WebSocketClient::flush() {
    State& s = *state_;
    // After the end, flushing only goes on to finish a queued close; otherwise it fails.
    if (s.ended && s.unsent() == 0) return {};
    if (s.ended && !s.close_queued) return {SendOutcome::Failed, "the connection is closed: " + s.end_reason};
    return s.write_out();
}

IncomingMessage WebSocketClient::read() { return state_->read(); }

std::size_t WebSocketClient::unsent_bytes() const { return state_->unsent(); }

bool WebSocketClient::takes_messages() const { return !state_->ended && !state_->close_queued; }

bool WebSocketClient::set_nonblocking() { return state_->stream->set_nonblocking(); }

// Reads and drops raw bytes without parsing frames until a read returns no data; the status says
// why it stopped, e.g. WouldBlock or Closed.
IoStatus WebSocketClient::discard_incoming() {
    State& s = *state_;
    for (;;) {
        const IoResult got = s.stream->read({s.chunk.get(), READ_CHUNK});
        if (got.status != IoStatus::Ok) return got.status;
    }
}

std::vector<std::vector<std::uint8_t>> WebSocketClient::take_unsent_binary() { return state_->take_unsent_binary(); }

void WebSocketClient::shutdown_write() {
    // Marks the client as closing so no further frame is queued, then half-closes the stream's
    // sending side.
    state_->close_queued = true;
    state_->stream->shutdown_write();
}

std::size_t client_frame_size(std::size_t payload) {
    // E.g. 3200 bytes of audio take 3200 + 8 = 3208 bytes on the wire.
    return 2 + (payload < 126 ? 0 : payload <= 0xFFFF ? 2 : 8) + 4 + payload;  // header, mask key, payload
}

}  // namespace audio
