/*
 * Exercises the WebSocket client against in-memory streams: framing, masking, fragment reassembly,
 * control frames, close handling, size limits, write backlog and partial writes, the HTTP upgrade
 * handshake, and the FrameReader and ResponseHeadReader fed with arbitrarily cut bytes. Most tests
 * build a MemoryClient, put server bytes into its state's inbound buffer, call read, send or
 * close, and decode what the client wrote back through written_frames. Upgrade tests instead give
 * the client an UpgradeReplyStream whose reply is computed from the request it has just received,
 * because the accept header depends on the key the client chose.
 */
#include <gtest/gtest.h>

#include <set>

#include "audio/websocket_client.h"
#include "net_memory_stream.h"

namespace audio {
namespace {

using testing::ClientFrame;
using testing::close_payload;
using testing::decode_client_frames;
using testing::MemoryClient;
using testing::raw_frame;
using testing::server_frame;

// Decodes everything the client has written to the memory stream so far; a trailing partial frame
// fails the current test and yields an empty list, so the caller's size checks then fail too.
std::vector<ClientFrame> written_frames(const MemoryClient& peer) {
    auto frames = decode_client_frames(peer.state->written);
    EXPECT_TRUE(frames.has_value()) << "the client wrote a partial frame";
    return frames.value_or(std::vector<ClientFrame>{});
}

// Views the string's bytes without copying, so the span is only valid while text lives.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WebSocketFraming, OutgoingFramesAreMaskedWithFreshKeysAndCarryTheirLengths) {
    // Lengths around the 7-bit, 16-bit and 64-bit encodings.
    const std::size_t lengths[] = {0, 1, 125, 126, 65535, 65536, 200000};
    // One client sends all seven messages in a row so that the mask keys of consecutive frames can
    // be compared.
    MemoryClient peer;
    for (const std::size_t length : lengths) {
        std::string payload(length, '\0');
        // A position-dependent pattern (byte i is i*7 truncated to a char) makes a shifted,
        // dropped or still-masked byte show up as a mismatch after decoding.
        for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 7);
        ASSERT_TRUE(peer.client.send_binary(bytes_of(payload)).completed()) << "length " << length;
    }
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), std::size(lengths));
    std::set<std::uint32_t> keys;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("length " + std::to_string(lengths[i]));
        EXPECT_TRUE(frames[i].fin);
        EXPECT_EQ(frames[i].opcode, 0x2);
        EXPECT_TRUE(frames[i].masked);
        ASSERT_EQ(frames[i].payload.size(), lengths[i]);
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            ASSERT_EQ(frames[i].payload[k], static_cast<char>(k * 7)) << "byte " << k;
        }
        keys.insert(frames[i].mask_key);
    }
    // Mask keys drawn at random may collide by chance, so one repeat among the seven frames is
    // tolerated: at least six distinct keys are required.
    EXPECT_GE(keys.size(), frames.size() - 1) << "mask keys repeat";
}

TEST(WebSocketFraming, TextMessagesGoOutAsOneTextFrame) {
    MemoryClient peer;
    // The JSON text is expected back unchanged in a single frame with opcode 0x1 (text).
    ASSERT_TRUE(peer.client.send_text(R"({"type":"KeepAlive"})").completed());
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x1);
    EXPECT_EQ(frames[0].payload, R"({"type":"KeepAlive"})");
}

// The ping sits between the first text fragment and its continuations, so it must be delivered on
// its own before the reassembled text; the binary frame after that is a separate message.
TEST(WebSocketFraming, FragmentedMessagesAreReassembledAroundControlFrames) {
    MemoryClient peer;
    peer.state->inbound = server_frame(0x1, "hel", false) + server_frame(0x9, "are you there") +
                          server_frame(0x0, "lo ", false) + server_frame(0x0, "world", true) +
                          server_frame(0x2, std::string("\x00\x01", 2));
    IncomingMessage ping = peer.client.read();
    EXPECT_EQ(ping.kind, IncomingKind::Ping);
    IncomingMessage text = peer.client.read();
    ASSERT_EQ(text.kind, IncomingKind::Text) << text.error;
    EXPECT_EQ(text.data, "hello world");
    IncomingMessage binary = peer.client.read();
    ASSERT_EQ(binary.kind, IncomingKind::Binary);
    EXPECT_EQ(binary.data, std::string("\x00\x01", 2));
    // With the inbound bytes used up, read reports WouldBlock rather than an error.
    EXPECT_EQ(peer.client.read().kind, IncomingKind::WouldBlock);
}

TEST(WebSocketFraming, AFrameSplitAcrossReadsWaitsForItsRest) {
    MemoryClient peer;
    // A 300-byte payload needs the 16-bit extended length, so the three-byte first piece ends
    // inside the header and the second piece ends inside the payload.
    const std::string frame = server_frame(0x1, std::string(300, 'x'));
    // Each assignment replaces the inbound buffer, so the client must keep the bytes it already
    // read; WouldBlock means it is holding them while waiting for the rest.
    peer.state->inbound = frame.substr(0, 3);
    EXPECT_EQ(peer.client.read().kind, IncomingKind::WouldBlock);
    peer.state->inbound = frame.substr(3, 100);
    EXPECT_EQ(peer.client.read().kind, IncomingKind::WouldBlock);
    peer.state->inbound = frame.substr(103);
    IncomingMessage text = peer.client.read();
    ASSERT_EQ(text.kind, IncomingKind::Text);
    EXPECT_EQ(text.data.size(), 300u);
}

TEST(WebSocketFraming, PingIsAnsweredWithAMaskedPongOfTheSamePayload) {
    MemoryClient peer;
    // Reading the ping also queues the pong, which goes out masked like every client frame and
    // echoes the ping's payload.
    peer.state->inbound = server_frame(0x9, "payload-1");
    IncomingMessage ping = peer.client.read();
    ASSERT_EQ(ping.kind, IncomingKind::Ping);
    EXPECT_EQ(ping.data, "payload-1");
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0xA);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].payload, "payload-1");
}

TEST(WebSocketFraming, APongThatCannotLeaveGoesWithTheNextFlush) {
    MemoryClient peer;
    // With zero capacity the pong cannot be written during read, so it stays among the client's
    // unsent bytes until flush.
    peer.state->write_capacity = 0;
    peer.state->inbound = server_frame(0x9, "p");
    EXPECT_EQ(peer.client.read().kind, IncomingKind::Ping);
    EXPECT_GT(peer.client.unsent_bytes(), 0u);
    peer.state->write_capacity = SIZE_MAX;
    EXPECT_TRUE(peer.client.flush().completed());
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0xA);
}

TEST(WebSocketFraming, TheServersCloseIsReportedAndEchoed) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::uint16_t> code;
        std::string reason;
        std::string answer;  // the payload of our close
    };
    // Invalid codes are still reported with the code received, but the client answers with 1002
    // and an empty reason instead of echoing them.
    const std::string protocol_error = close_payload(1002, "");
    // Valid codes are echoed back without their reason, an empty close payload is answered with an
    // empty one, and each valid range's boundaries sit next to their invalid neighbours.
    const Case cases[] = {
        {"idle code with reason", close_payload(4003, "idle"), 4003, "idle", close_payload(4003, "")},
        {"replaced", close_payload(4005, ""), 4005, "", close_payload(4005, "")},
        {"no code", "", std::nullopt, "", ""},
        {"normal", close_payload(1000, ""), 1000, "", close_payload(1000, "")},
        {"last of the low defined codes", close_payload(1003, ""), 1003, "", close_payload(1003, "")},
        {"first after the reserved ones", close_payload(1007, ""), 1007, "", close_payload(1007, "")},
        {"last defined", close_payload(1014, ""), 1014, "", close_payload(1014, "")},
        {"first library code", close_payload(3000, ""), 3000, "", close_payload(3000, "")},
        {"last application code", close_payload(4999, ""), 4999, "", close_payload(4999, "")},
        // Codes no endpoint may send are a protocol error.
        {"below the range", close_payload(999, ""), 999, "", protocol_error},
        {"reserved 1004", close_payload(1004, ""), 1004, "", protocol_error},
        {"no status received", close_payload(1005, "x"), 1005, "x", protocol_error},
        {"abnormal closure", close_payload(1006, ""), 1006, "", protocol_error},
        {"TLS failure", close_payload(1015, ""), 1015, "", protocol_error},
        {"unassigned", close_payload(2999, ""), 2999, "", protocol_error},
        {"above the range", close_payload(5000, ""), 5000, "", protocol_error},
        {"zero", close_payload(0, ""), 0, "", protocol_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient peer;
        peer.state->inbound = server_frame(0x8, c.payload);
        IncomingMessage close = peer.client.read();
        // Even an invalid code yields Close rather than Failed, carrying whatever code and reason
        // were received.
        ASSERT_EQ(close.kind, IncomingKind::Close) << close.error;
        ASSERT_EQ(close.close_frame.has_value(), c.code.has_value());
        if (c.code) {
            EXPECT_EQ(close.close_frame->code, *c.code);
            EXPECT_EQ(close.close_frame->reason, c.reason);
        }
        // Exactly one close frame goes out in answer, whatever the case.
        const auto frames = written_frames(peer);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, 0x8);
        EXPECT_EQ(frames[0].payload, c.answer);
        // The connection is over: later reads and sends fail.
        EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);
        EXPECT_EQ(peer.client.send_text("x").outcome, SendOutcome::Failed);
        EXPECT_EQ(peer.client.close(1000, "user stopped").outcome, SendOutcome::Failed);
    }
}

TEST(WebSocketFraming, OurCloseCarriesCodeAndReasonAndIsQueuedOnce) {
    MemoryClient peer;
    // The second close also reports completed, yet the test expects only one close frame to reach
    // the stream.
    ASSERT_TRUE(peer.client.close(1000, "user stopped").completed());
    ASSERT_TRUE(peer.client.close(1000, "user stopped").completed());
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x8);
    EXPECT_EQ(frames[0].payload, close_payload(1000, "user stopped"));
    EXPECT_EQ(peer.client.send_text("late").outcome, SendOutcome::Failed);
    // After our close the server's results and its close can still be read.
    peer.state->inbound = server_frame(0x1, "late result") + server_frame(0x8, close_payload(1000, ""));
    EXPECT_EQ(peer.client.read().kind, IncomingKind::Text);
    EXPECT_EQ(peer.client.read().kind, IncomingKind::Close);
    // Receiving the server's close after ours has gone out must not produce an echo.
    EXPECT_EQ(written_frames(peer).size(), 1u) << "a second close frame went out";
}

TEST(WebSocketFraming, ProtocolFaultsFailTheConnection) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each input breaks one framing rule: server frames unmasked, reserved bits clear, opcodes
    // known, control frames final and at most 125 bytes, continuations only inside a message, a
    // close payload empty or at least two bytes, and text and close reasons valid UTF-8.
    const Case cases[] = {
        {"masked server frame", raw_frame(0x81, "hi", true)},
        {"reserved bit", raw_frame(0xC1, "hi")},
        {"unknown opcode", raw_frame(0x83, "hi")},
        {"fragmented ping", raw_frame(0x09, "p")},
        {"control frame over 125 bytes", raw_frame(0x89, std::string(126, 'p'))},
        {"continuation without a message", server_frame(0x0, "x")},
        {"new message inside a fragmented one", server_frame(0x1, "a", false) + server_frame(0x1, "b")},
        {"one-byte close payload", server_frame(0x8, "x")},
        {"text that is not UTF-8", server_frame(0x1, "\xC3\x28")},
        {"close reason that is not UTF-8", server_frame(0x8, close_payload(1000, "\xFF"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient peer;
        peer.state->inbound = c.bytes;
        IncomingMessage got = peer.client.read();
        EXPECT_EQ(got.kind, IncomingKind::Failed);
        EXPECT_FALSE(got.error.empty());
        // The failure sticks: a second read fails again instead of resuming with later bytes.
        EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);
    }
}

TEST(WebSocketFraming, FrameAndMessageLimits) {
    // A 16 MiB frame is accepted as far as its header goes; one byte more is not.
    {
        MemoryClient peer;
        // Only the header is supplied: the accepted case waits for its payload and reports
        // WouldBlock, while the oversized one fails from the header alone.
        peer.state->inbound = std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x00", 10);
        EXPECT_EQ(peer.client.read().kind, IncomingKind::WouldBlock);
    }
    {
        MemoryClient peer;
        peer.state->inbound = std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10);
        EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);
    }
    // The message limit counts all fragments (small limits keep the test light).
    WebSocketLimits limits;
    // With max_frame 8 and max_message 12, fragments of 8 and 4 reach the message limit exactly
    // and pass, 8 and 5 make 13 and fail, and a single 9-byte frame breaks the frame limit.
    limits.max_frame = 8;
    limits.max_message = 12;
    {
        MemoryClient peer(limits);
        peer.state->inbound = server_frame(0x1, "12345678", false) + server_frame(0x0, "1234", true);
        IncomingMessage got = peer.client.read();
        ASSERT_EQ(got.kind, IncomingKind::Text) << got.error;
        EXPECT_EQ(got.data.size(), 12u);
    }
    {
        MemoryClient peer(limits);
        peer.state->inbound = server_frame(0x1, "12345678", false) + server_frame(0x0, "12345", true);
        EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);
    }
    {
        MemoryClient peer(limits);
        peer.state->inbound = server_frame(0x1, "123456789");
        EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);
    }
}

TEST(WebSocketFraming, DefaultLimitsAreThoseOfTheConnection) {
    const WebSocketLimits limits;
    // These are 64 MiB per message, 16 MiB per frame, 128 KiB of write buffer and 512 KiB of
    // queued backlog.
    EXPECT_EQ(limits.max_message, 67108864u);
    EXPECT_EQ(limits.max_frame, 16777216u);
    EXPECT_EQ(limits.write_buffer, 131072u);
    EXPECT_EQ(limits.max_backlog, 524288u);
}

TEST(WebSocketFraming, SendsThatCannotLeaveStayQueuedUntilTheBacklogIsFull) {
    MemoryClient peer;
    // Nothing can be written, so every send queues its whole frame and reports WouldBlock.
    peer.state->write_capacity = 0;
    const std::string chunk(100000, 'a');  // 100,014 bytes as a masked frame
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(peer.client.send_binary(bytes_of(chunk)).outcome, SendOutcome::WouldBlock) << "send " << i;
    }
    // Each 100,000-byte payload takes 2 header bytes, 8 bytes of extended length and a 4-byte
    // mask: 100,014 per frame, 500,070 for five.
    EXPECT_EQ(peer.client.unsent_bytes(), 500070u);
    // 500,070 + 24,219 (24,211 payload + 8 header) = 524,289 > 524,288: refused and discarded.
    const SendResult refused = peer.client.send_binary(bytes_of(std::string(24211, 'b')));
    EXPECT_EQ(refused.outcome, SendOutcome::BacklogFull);
    // A refused send queues nothing, not even part of its frame.
    EXPECT_EQ(peer.client.unsent_bytes(), 500070u);
    // Exactly up to the limit is still taken.
    EXPECT_EQ(peer.client.send_binary(bytes_of(std::string(24210, 'c'))).outcome, SendOutcome::WouldBlock);
    EXPECT_EQ(peer.client.unsent_bytes(), 524288u);

    // Once the stream takes bytes again everything leaves in order.
    peer.state->write_capacity = SIZE_MAX;
    EXPECT_TRUE(peer.client.flush().completed());
    EXPECT_EQ(peer.client.unsent_bytes(), 0u);
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 6u);
    // The frame that filled the backlog to its limit arrives last, after the five earlier ones;
    // the refused one never appears.
    EXPECT_EQ(frames[5].payload, std::string(24210, 'c'));
}

TEST(WebSocketFraming, PartlyTakenBytesContinueWhereTheyStopped) {
    MemoryClient peer;
    // Capacities of 7 and then 5 bytes cut the first frame twice; the later send with unlimited
    // capacity must finish those bytes before its own frame follows.
    peer.state->write_capacity = 7;
    EXPECT_EQ(peer.client.send_text("hello, partial world").outcome, SendOutcome::WouldBlock);
    peer.state->write_capacity = 5;
    // Bytes of the first frame are still left after the five-byte write, so flush reports
    // WouldBlock.
    EXPECT_EQ(peer.client.flush().outcome, SendOutcome::WouldBlock);
    peer.state->write_capacity = SIZE_MAX;
    EXPECT_TRUE(peer.client.send_text("second").completed());
    const auto frames = written_frames(peer);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, "hello, partial world");
    EXPECT_EQ(frames[1].payload, "second");
}

TEST(WebSocketFraming, AResetConnectionFailsSendsAndReads) {
    MemoryClient peer;
    // write_fails makes the stream report a failure whose description, as checked, mentions a
    // reset; the client passes that description on in the SendResult.
    peer.state->write_fails = true;
    const SendResult sent = peer.client.send_text("x");
    EXPECT_EQ(sent.outcome, SendOutcome::Failed);
    EXPECT_NE(sent.description.find("reset"), std::string::npos) << sent.description;
    // A failed write fails the whole connection, so a later read fails too.
    EXPECT_EQ(peer.client.read().kind, IncomingKind::Failed);

    MemoryClient closed;
    // peer_closed models the server ending the connection; read reports it as Failed with an error
    // text rather than as a close message.
    closed.state->peer_closed = true;
    IncomingMessage got = closed.client.read();
    EXPECT_EQ(got.kind, IncomingKind::Failed);
    EXPECT_FALSE(got.error.empty());
}

// ---- Upgrade ----------------------------------------------------------------

std::string header_value(const std::string& head, const std::string& name) {
    // The header must follow a CRLF and match this exact case, so the request or status line never
    // matches. The value starts past the CRLF, the name and the colon-space: for Host that is at +
    // 4 + 4. A missing header gives an empty string; a value without a following CRLF runs to the
    // end.
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// The client writes its request before reading, so a scripted reply can
// compute its accept value only afterwards; this stream does it on the fly.
class UpgradeReplyStream final : public ByteStream {
public:
    // request_out must outlive the stream; each write mirrors the whole request so far into it, so
    // the test can see it after the client has taken ownership of the stream.
    UpgradeReplyStream(std::function<std::string(const std::string& request)> reply, std::string* request_out)
        : reply_(std::move(reply)), request_out_(request_out) {}
    // The reply is built once, at the first read, from every byte written before it; later writes
    // no longer change it. Once the reply is used up, reads report WouldBlock, never a closed
    // stream.
    IoResult read(std::span<std::uint8_t> into) override {
        if (!replied_) {
            pending_ = reply_(request_);
            replied_ = true;
        }
        if (pending_.empty()) return {IoStatus::WouldBlock, 0, {}};
        const std::size_t n = std::min(into.size(), pending_.size());
        std::copy_n(pending_.begin(), n, into.begin());
        pending_.erase(0, n);
        return {IoStatus::Ok, n, {}};
    }
    IoResult write(std::span<const std::uint8_t> bytes) override {
        // Every byte is taken at once, so the client's request never goes out in parts.
        request_.append(bytes.begin(), bytes.end());
        *request_out_ = request_;
        return {IoStatus::Ok, bytes.size(), {}};
    }
    bool set_nonblocking() override { return true; }

private:
    std::function<std::string(const std::string&)> reply_;
    std::string* request_out_;
    std::string request_;
    std::string pending_;
    bool replied_ = false;
};

// The accept value is derived from the key the client actually sent; extra is appended after the
// blank line and so reaches the client as bytes following the response head.
std::string accept_reply(const std::string& request, std::string_view extra = {}) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           websocket_accept_for_key(header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n" + std::string(extra);
}

TEST(WebSocketUpgrade, RequestHasExactlyTheHeadersInOrder) {
    std::string request;
    WebSocketClient client(std::make_unique<UpgradeReplyStream>([](const std::string& r) { return accept_reply(r); },
                                                                 &request));
    // upgrade returns an empty optional on success and the failure otherwise.
    EXPECT_FALSE(client.upgrade("api.example.test", "/api/audio-stream?token=a%2Bb&channels=1").has_value());
    const std::string key = header_value(request, "Sec-WebSocket-Key");
    EXPECT_EQ(request, "GET /api/audio-stream?token=a%2Bb&channels=1 HTTP/1.1\r\n"
                       "Host: api.example.test\r\n"
                       "Connection: Upgrade\r\n"
                       "Upgrade: websocket\r\n"
                       "Sec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: " + key + "\r\n\r\n");
    // Base64 of 16 bytes is six groups of four characters, padding included: 24.
    EXPECT_EQ(key.size(), 24u);  // 16 bytes in base64
}

TEST(WebSocketUpgrade, AcceptValueOfTheRfcExample) {
    // A fixed key and accept pair checks websocket_accept_for_key on its own; the other upgrade
    // tests compute their replies with this same function and could not catch a wrong derivation.
    EXPECT_EQ(websocket_accept_for_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketUpgrade, RepliesAndTheirOutcomes) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> reply;
        bool ok;
        bool would_block;
        std::string description_part;
    };
    // An empty description_part matches any description, since finding an empty string returns 0.
    // would_block is expected only where the reply is empty or ends before the blank line, so the
    // client must wait for more bytes.
    const Case cases[] = {
        {"accepted", [](const std::string& r) { return accept_reply(r); }, true, false, ""},
        {"header names in other case",
         [](const std::string& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nconnection: keep-alive, Upgrade\r\n"
                    "sec-websocket-accept: " +
                    websocket_accept_for_key(header_value(r, "Sec-WebSocket-Key")) + "\r\n\r\n";
         },
         true, false, ""},
        {"429", [](const std::string&) { return std::string("HTTP/1.1 429 Too Many Requests\r\n\r\n"); }, false,
         false, "HTTP error: 429 Too Many Requests"},
        {"401", [](const std::string&) { return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"); },
         false, false, "HTTP error: 401 Unauthorized"},
        {"wrong accept",
         [](const std::string&) {
             return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
         },
         false, false, "Sec-WebSocket-Accept"},
        {"no upgrade header",
         [](const std::string& r) {
             return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " +
                    websocket_accept_for_key(header_value(r, "Sec-WebSocket-Key")) + "\r\n\r\n";
         },
         false, false, "Handshake failed"},
        // The request offers neither, so naming either fails the connection.
        {"an extension that was not requested",
         [](const std::string& r) {
             // Offset 34 is just past the status line, 32 characters plus its CRLF, so the
             // inserted header comes first.
             return accept_reply(r).insert(34, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
         },
         false, false, "Handshake failed: the server named an extension that was not requested"},
        {"a sub-protocol that was not requested",
         [](const std::string& r) { return accept_reply(r).insert(34, "sec-websocket-protocol: chat\r\n"); }, false,
         false, "Handshake failed: the server named a sub-protocol that was not requested"},
        {"empty extension and sub-protocol headers",
         [](const std::string& r) {
             return accept_reply(r).insert(34, "Sec-WebSocket-Extensions:\r\nSec-WebSocket-Protocol: \r\n");
         },
         true, false, ""},
        {"nothing arrives", [](const std::string&) { return std::string(); }, false, true, ""},
        {"head cut short", [](const std::string&) { return std::string("HTTP/1.1 101 Swi"); }, false, true, ""},
        {"not HTTP", [](const std::string&) { return std::string("SSH-2.0-x\r\n\r\n"); }, false, false, "status line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string request;
        WebSocketClient client(std::make_unique<UpgradeReplyStream>(c.reply, &request));
        const auto failure = client.upgrade("h", "/");
        // A success must leave no failure, and a failure must match would_block and contain the
        // expected text.
        ASSERT_EQ(!failure.has_value(), c.ok) << (failure ? failure->description : "");
        if (failure) {
            EXPECT_EQ(failure->would_block, c.would_block);
            EXPECT_NE(failure->description.find(c.description_part), std::string::npos) << failure->description;
        }
    }
}

TEST(WebSocketUpgrade, BytesAfterTheReplyAreTheFirstFrame) {
    std::string request;
    WebSocketClient client(std::make_unique<UpgradeReplyStream>(
        [](const std::string& r) { return accept_reply(r, server_frame(0x1, R"({"type":"Results"})")); }, &request));
    ASSERT_FALSE(client.upgrade("h", "/").has_value());
    IncomingMessage first = client.read();
    ASSERT_EQ(first.kind, IncomingKind::Text);
    EXPECT_EQ(first.data, R"({"type":"Results"})");
}

}  // namespace
}  // namespace audio

namespace audio {
namespace {

using testing::server_frame;

// ---- Readers fed with bytes ------------------------------------------------

TEST(FrameReaderTest, FramesComeOutTheSameHoweverTheBytesAreCut) {
    // The frames cover a short text, a 16-bit length, an empty ping, a 64-bit length on a
    // non-final frame and its continuation; the reader does no reassembly, so the fragments come
    // out as separate frames.
    const std::string stream = server_frame(0x1, "a") + server_frame(0x2, std::string(300, 'b')) +
                               server_frame(0x9, "") + server_frame(0x2, std::string(70000, 'c'), false) +
                               server_frame(0x0, "end");
    // Pieces of 1, 2, 3 and 7 bytes split headers and length fields at many boundaries, 4096
    // splits only the large payloads, and the last feeds everything at once.
    const std::size_t pieces[] = {1, 2, 3, 7, 4096, stream.size()};
    for (const std::size_t piece : pieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        FrameReader reader;
        std::vector<FrameReader::Frame> frames;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::string_view part = std::string_view(stream).substr(at, piece);
            reader.append({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
            std::string error;
            while (auto frame = reader.next(error)) frames.push_back(std::move(*frame));
            ASSERT_TRUE(error.empty()) << error;
        }
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(frames[0].payload, "a");
        EXPECT_EQ(frames[1].payload, std::string(300, 'b'));
        EXPECT_EQ(frames[2].opcode, 0x9);
        EXPECT_FALSE(frames[3].fin);
        EXPECT_EQ(frames[3].payload.size(), 70000u);
        EXPECT_EQ(frames[4].payload, "end");
        // No bytes may be left over once the last frame is taken.
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(FrameReaderTest, ManySmallFramesInOneReadAllArrive) {
    std::string stream;
    // Twenty thousand frames in a single append, each carrying its index, check that order is kept
    // and none is lost.
    for (int i = 0; i < 20000; ++i) stream += server_frame(0x1, std::to_string(i));
    FrameReader reader;
    reader.append({reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()});
    std::string error;
    int count = 0;
    while (auto frame = reader.next(error)) {
        ASSERT_EQ(frame->payload, std::to_string(count));
        ++count;
    }
    EXPECT_EQ(count, 20000);
    EXPECT_TRUE(error.empty());
}

TEST(ResponseHeadReaderTest, TheEndIsFoundWhereverTheBlankLineIsCut) {
    const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x01x";
    const std::size_t head_end = response.find("\r\n\r\n");
    // Every cut from 1 byte to one short of the end is tried, including cuts that split the
    // CRLFCRLF terminator.
    for (std::size_t cut = 1; cut < response.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ResponseHeadReader reader;
        reader.append(std::string_view(response).substr(0, cut));
        // complete turns true only once all four terminator bytes are in; head excludes the
        // terminator and rest keeps the bytes after it.
        EXPECT_EQ(reader.complete(), cut >= head_end + 4);
        reader.append(std::string_view(response).substr(cut));
        ASSERT_TRUE(reader.complete());
        EXPECT_EQ(reader.head(), response.substr(0, head_end));
        EXPECT_EQ(reader.rest(), "\x81\x01x");
    }
}

// ---- Giving a connection up --------------------------------------------------

TEST(WebSocketUnsent, BinaryMessagesNotWrittenWholeComeBackInOrder) {
    testing::MemoryClient peer;
    // The first message goes out whole, the second in part, the rest not at all.
    peer.state->write_capacity = (2 + 4 + 3) + 5;
    const auto send = [&](std::string_view text) {
        return peer.client.send_binary({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    EXPECT_TRUE(send("one").completed());
    EXPECT_EQ(send("two..").outcome, SendOutcome::WouldBlock);
    EXPECT_EQ(peer.client.send_text(R"({"type":"KeepAlive"})").outcome, SendOutcome::WouldBlock);
    EXPECT_EQ(send("three").outcome, SendOutcome::WouldBlock);
    // The queued text message is not returned, yet unsent_bytes drops to zero afterwards, so
    // taking the unsent binaries discards the queued text as well.
    const auto unsent = peer.client.take_unsent_binary();
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(std::string(unsent[0].begin(), unsent[0].end()), "two..");
    EXPECT_EQ(std::string(unsent[1].begin(), unsent[1].end()), "three");
    EXPECT_EQ(peer.client.unsent_bytes(), 0u);
}

}  // namespace
}  // namespace audio
