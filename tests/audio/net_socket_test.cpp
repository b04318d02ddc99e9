/*
 * Tests the audio socket layer over in-memory streams: query encoding and URL building, the
 * compiled CA roots, float-to-PCM16 conversion, and the mapping of handshake failures to
 * user-facing text. It also covers sends and keep-alives under a manual clock with link-health
 * tracking, graceful close and release, carrying unsent audio to a new connection, and how
 * connect_audio_socket splits a URL into a stream target. The send tests share one fixture that
 * wraps a MemoryClient's WebSocket in an AudioSocket and creates stalls by changing the stream's
 * write capacity. They then decode the written bytes back into frames to check what went out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "audio/audio_socket.h"
#include "audio/reconnect.h"
#include "net/root_certs.h"
#include "build_settings.h"
#include "net_memory_stream.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing::decode_client_frames;
using testing::MemoryClient;
using testing::Recorder;
using Status = Recorder::Status;

// ---- URL ----------------------------------------------------------------

TEST(AudioStreamUrlTest, FormEncodingOfTrickyCharacters) {
    struct Case {
        std::string input;
        std::string encoded;
    };
    // Letters, digits and *-._ pass through, a space becomes +, and every other byte, including
    // each byte of a multi-byte UTF-8 sequence, becomes %XX in upper-case hex.
    const Case cases[] = {
        {"abcXYZ019", "abcXYZ019"},
        {"*-._", "*-._"},
        {"a b", "a+b"},
        {"a&b=c#d", "a%26b%3Dc%23d"},
        {"100%", "100%25"},
        {"+/=", "%2B%2F%3D"},
        {"~!'()", "%7E%21%27%28%29"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "%E6%97%A5%E6%9C%AC"},
        {"\xF0\x9F\x8E\xA4", "%F0%9F%8E%A4"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(form_encode(c.input), c.encoded) << "input: " << c.input;
}

TEST(AudioStreamUrlTest, QueryKeysAndKeyterms) {
    const std::string base = "wss://api.test/api/audio-stream?token=tok&encoding=linear16&sample_rate=16000&channels=1";
    struct Case {
        std::string keyterms;
        std::string expected_tail;
    };
    // Keyterms are split on commas and trimmed, empty ones are dropped, and the rest are rejoined
    // with bare commas; inner spaces become + and reserved bytes are escaped, and with none left
    // the keyterms key is omitted.
    const Case cases[] = {
        {"", ""},
        {",,, , ,", ""},
        {" a b,c", "&keyterms=a+b,c"},
        {" alpha, ,beta gamma ", "&keyterms=alpha,beta+gamma"},
        {"R&D,C#", "&keyterms=R%26D,C%23"},
        {"\xC2\xA0x\xE3\x80\x80", "&keyterms=x"},  // no-break space and ideographic space trim too
        {"\tk8s\n", "&keyterms=k8s"},
        {"caf\xC3\xA9", "&keyterms=caf%C3%A9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_audio_stream_url_for_host("api.test", AUDIO_STREAM_PATH, "tok", 16000, c.keyterms),
                  base + c.expected_tail)
            << "keyterms: [" << c.keyterms << "]";
    }
}

TEST(AudioStreamUrlTest, TokenPathAndRateAreFilledIn) {
    // The path and sample rate are used as given, and the token is form-encoded: the space becomes
    // + while +, / and = become escapes.
    EXPECT_EQ(build_audio_stream_url_for_host("localhost:8443", MIC_STREAM_PATH, "a+b/c= d", 8000, ""),
              "wss://localhost:8443/api/mic-stream?token=a%2Bb%2Fc%3D+d&encoding=linear16&sample_rate=8000&channels=1");
}

TEST(AudioStreamUrlTest, ApiHostComesFromTheEnvironmentInDevBuilds) {
#if VELKARO_DEV_BUILD
    {
        // Only dev builds read the host from the environment; the scope removes the variable
        // before the check below.
        testing::ScopedEnvironment host("VELKARO_API_HOST", "override.test:9443");
        EXPECT_EQ(audio_api_host(), "override.test:9443");
        EXPECT_TRUE(build_audio_stream_url(AUDIO_STREAM_PATH, "t", 16000, "").starts_with("wss://override.test:9443/"));
    }
#endif
    // An empty value falls back to the built-in default in every build.
    testing::ScopedEnvironment empty("VELKARO_API_HOST", "");
    EXPECT_EQ(audio_api_host(), VELKARO_API_HOST_DEFAULT);
}

// ---- Trust -----------------------------------------------------------------

TEST(CompiledRootsTest, EveryCompiledRootIsACertificateAuthority) {
    // Each root is PEM text; the count guards against an empty bundle.
    const auto roots = net::compiled_root_certificates();
    ASSERT_GT(roots.size(), 50u) << "the CA bundle was not compiled in";
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // A length of -1 makes OpenSSL treat the text as NUL-terminated; the BIO can be freed once
        // parsed because the certificate is a separate object.
        BIO* bio = BIO_new_mem_buf(roots[i], -1);
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        ASSERT_NE(cert, nullptr) << "root " << i << " does not parse:\n" << roots[i];
        // X509_check_ca returns a positive value for a certificate that may act as a CA.
        EXPECT_GT(X509_check_ca(cert), 0) << "root " << i;
        X509_free(cert);
    }
}

// ---- PCM ----------------------------------------------------------------

TEST(Pcm16Test, SamplesAreClampedScaledAndTruncated) {
    struct Case {
        float sample;
        std::int16_t value;
    };
    // Samples are clamped to [-1, 1], scaled by 32767 and truncated toward zero: 0.5 gives
    // 16383.5, stored as 16383, and 0.99999 gives about 32766.7, stored as 32766; NaN becomes 0
    // and -1 maps to -32767, not -32768.
    const Case cases[] = {
        {0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},
        {-2.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {0.99999f, 32766},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},
        {1e-6f, 0},
    };
    for (const Case& c : cases) {
        const float one[] = {c.sample};
        const auto bytes = pcm16_from_samples(one);
        ASSERT_EQ(bytes.size(), 2u);
        // Reassembles the little-endian pair; the cast to int16 restores the sign of negative
        // values.
        const auto value = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
        EXPECT_EQ(value, c.value) << "sample " << c.sample;
    }
}

TEST(Pcm16Test, LittleEndianInSampleOrder) {
    const float samples[] = {1.0f, -1.0f, 0.0f};
    // 32767 is 0x7FFF, written low byte first as FF 7F; -32767 is 0x8001, written as 01 80.
    EXPECT_EQ(pcm16_from_samples(samples), (std::vector<std::uint8_t>{0xFF, 0x7F, 0x01, 0x80, 0x00, 0x00}));
}

// ---- Failure classification ------------------------------------------------

TEST(HandshakeClassificationTest, DescriptionsMapToTheUserFacingTexts) {
    struct Case {
        UpgradeFailure failure;
        std::string text;
    };
    // A would-block failure means the server was not reached, whatever the description says;
    // otherwise a 429 or Too Many Requests wins over a 401 or Unauthorized, and anything else is
    // prefixed with Connection failed.
    const Case cases[] = {
        {{true, "HTTP error: 401 Unauthorized"}, std::string(CANT_REACH_TEXT)},
        {{false, "HTTP error: 429 Too Many Requests"}, std::string(OTHER_DEVICE_TEXT)},
        {{false, "Too Many Requests"}, std::string(OTHER_DEVICE_TEXT)},
        {{false, "HTTP error: 401 Unauthorized"}, std::string(SIGN_IN_EXPIRED_TEXT)},
        {{false, "Unauthorized"}, std::string(SIGN_IN_EXPIRED_TEXT)},
        {{false, "got 401 after 429"}, std::string(OTHER_DEVICE_TEXT)},
        {{false, "HTTP error: 500 Internal Server Error"}, "Connection failed: HTTP error: 500 Internal Server Error"},
        {{false, "TLS error: certificate verify failed"}, "Connection failed: TLS error: certificate verify failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_handshake_failure(c.failure), c.text)
            << "description: " << c.failure.description << ", would block: " << c.failure.would_block;
    }
}

// ---- Sends and link health --------------------------------------------------

// A socket over a memory stream, the link health of a session and a manual
// clock, as one session thread would hold them.
struct SendFixture : ::testing::Test {
    ManualClock manual;
    ScopedClockOverride use_clock{manual};
    Recorder recorder;
    // peer is declared before socket, so its client still exists when socket takes it; peer.state
    // stays shared with the stream.
    MemoryClient peer;
    AudioSocket socket{std::move(peer.client)};
    LinkHealth health{std::nullopt, std::nullopt, "Capturing system audio...", false};
    // Initialized from manual, which is built first, so keep-alives count from the fixture's
    // start.
    MonoInstant last_send = manual.now();
    // 160 samples make a 320-byte PCM16 payload.
    const std::vector<float> samples = std::vector<float>(160, 0.25f);

    bool send_audio() { return send_pcm16_samples(socket, samples, "interview", health, recorder.app); }
    bool keep_alive() { return send_keep_alive(socket, last_send, "interview", health, recorder.app); }
    // Bytes that end mid-frame count as no frames.
    std::size_t frames_written() { return decode_client_frames(peer.state->written).value_or(std::vector<testing::ClientFrame>{}).size(); }
    // Zero capacity makes every write would-block; SIZE_MAX lets writes take everything.
    void block() { peer.state->write_capacity = 0; }
    void unblock() { peer.state->write_capacity = SIZE_MAX; }
};

TEST_F(SendFixture, AudioGoesOutAsOneBinaryMessageOfTwoBytesPerSample) {
    ASSERT_TRUE(send_audio());
    const auto frames = decode_client_frames(peer.state->written).value();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x2);
    // Two bytes for each of the 160 samples.
    EXPECT_EQ(frames[0].payload.size(), 320u);
    EXPECT_TRUE(recorder.statuses.empty());
}

TEST_F(SendFixture, KeepAliveIsDueEightSecondsAfterTheLastSend) {
    manual.advance(7900ms);
    // 7.9 s after the last send nothing is due, so nothing is written.
    EXPECT_TRUE(keep_alive());
    EXPECT_EQ(frames_written(), 0u);
    manual.advance(100ms);
    // At exactly 8 s the keep-alive goes out as a text frame and last_send moves to now.
    EXPECT_TRUE(keep_alive());
    const auto frames = decode_client_frames(peer.state->written).value();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x1);
    EXPECT_EQ(frames[0].payload, R"({"type":"KeepAlive"})");
    EXPECT_EQ(last_send, manual.now());
}

TEST_F(SendFixture, AfterAnUnflushedKeepAliveTheNextIsStillEightSecondsLater) {
    block();
    manual.advance(8s);
    EXPECT_TRUE(keep_alive());  // queued, would block
    const MonoInstant sent_at = manual.now();
    // A keep-alive that was only queued still counts as sent for timing.
    EXPECT_EQ(last_send, sent_at);
    // One millisecond short of the next due time, so the backlog must not grow.
    manual.advance(7999ms);
    const std::size_t queued = socket.unsent_bytes();
    EXPECT_TRUE(keep_alive());
    EXPECT_EQ(socket.unsent_bytes(), queued) << "a keep-alive was sent before it was due";
}

TEST_F(SendFixture, StalledSendsKeepTheConnectionForThreeSeconds) {
    block();
    EXPECT_TRUE(send_audio());
    ASSERT_TRUE(health.stall_since.has_value());
    // The first blocked send starts the stall clock.
    const MonoInstant first_block = *health.stall_since;
    manual.advance(2999ms);
    EXPECT_TRUE(send_audio());
    manual.advance(1ms);
    // At 3000 ms of stall the send fails, and the stall start is kept rather than restarted.
    EXPECT_FALSE(send_audio());
    EXPECT_EQ(health.stall_since, first_block);
    EXPECT_TRUE(recorder.statuses.empty()) << "notice before 5 s";
}

TEST_F(SendFixture, AConnectionThatTakesSomeBytesAtEveryFlushIsNeverStalled) {
    // A slow link: every send queues 320 bytes and the link takes 100.
    constexpr std::size_t TAKEN_PER_SEND = 100;
    for (int i = 0; i < 100; ++i) {  // 10 s
        // Each send grants 100 bytes and queues 320, so the backlog grows by 220 per send but the
        // link keeps moving.
        peer.state->write_capacity = TAKEN_PER_SEND;
        ASSERT_TRUE(send_audio()) << "send " << i;
        ASSERT_GT(socket.unsent_bytes(), 0u);
        manual.advance(100ms);
    }
    // Progress at every flush keeps the stall clock from starting, even with bytes still unsent.
    EXPECT_FALSE(health.stall_since.has_value());
    EXPECT_TRUE(recorder.statuses.empty()) << "an outage notice on a link that moves";

    // Then it takes nothing: stalled 3 s after, the notice 5 s after.
    block();
    // The first flush that takes nothing starts the stall and still succeeds.
    EXPECT_TRUE(flush_backlog(socket, "interview", health, recorder.app));
    manual.advance(3s);
    EXPECT_FALSE(flush_backlog(socket, "interview", health, recorder.app));
    manual.advance(2s);
    // At 5 s of stall the outage notice is raised once, here through the keep-alive path.
    EXPECT_FALSE(keep_alive());
    EXPECT_EQ(recorder.statuses, (std::vector<Status>{{"connecting", "Network issue - reconnecting..."}}));

    // The first flush that takes bytes, though not all, is progress again.
    peer.state->write_capacity = TAKEN_PER_SEND;
    EXPECT_TRUE(flush_backlog(socket, "interview", health, recorder.app));
    EXPECT_GT(socket.unsent_bytes(), 0u);
    EXPECT_EQ(recorder.statuses.back(), (Status{"streaming", "Capturing system audio..."}));
    // Recovery clears the stall, the outage and the notice flag together.
    EXPECT_FALSE(health.outage_since || health.stall_since || health.notice_shown);
}

TEST_F(SendFixture, OutageNoticeOnceAcrossAReconnectionAndStreamingOnRecovery) {
    block();
    EXPECT_TRUE(send_audio());
    manual.advance(3s);
    EXPECT_FALSE(send_audio());
    // The session replaces the connection; the new one starts with no stall
    // but the outage goes on.
    health.stall_since.reset();
    // The new connection also takes nothing, so the outage that began at the first block goes on.
    MemoryClient second;
    second.state->write_capacity = 0;
    socket = AudioSocket(std::move(second.client));
    manual.advance(1999ms);
    // 4999 ms after the first block there is still no notice.
    EXPECT_TRUE(send_audio());
    EXPECT_TRUE(recorder.statuses.empty());
    manual.advance(1ms);
    // At 5000 ms the notice appears, counted from the original outage rather than from the new
    // connection.
    EXPECT_TRUE(send_audio());
    EXPECT_EQ(recorder.statuses, (std::vector<Status>{{"connecting", "Network issue - reconnecting..."}}));
    manual.advance(1s);
    // Later stalled sends do not repeat it.
    EXPECT_TRUE(send_audio());
    EXPECT_EQ(recorder.statuses.size(), 1u) << "the notice repeated";

    second.state->write_capacity = SIZE_MAX;
    // The first send that gets through announces streaming and resets every health field.
    EXPECT_TRUE(send_audio());
    EXPECT_EQ(recorder.statuses.back(), (Status{"streaming", "Capturing system audio..."}));
    EXPECT_FALSE(health.outage_since || health.stall_since || health.notice_shown);
    EXPECT_TRUE(send_audio());
    // A second good send announces nothing more.
    EXPECT_EQ(recorder.statuses.size(), 2u);
}

TEST_F(SendFixture, RecoveryWithoutANoticeEmitsNothing) {
    block();
    EXPECT_TRUE(send_audio());
    unblock();
    EXPECT_TRUE(send_audio());
    // No notice was shown, so recovery has nothing to announce.
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_FALSE(health.outage_since.has_value());
}

TEST_F(SendFixture, AFullBacklogRefusesTheMessageAndLeavesTheLinkHealthAlone) {
    block();
    // 600,000 bytes on their own exceed the 524,288-byte backlog limit.
    const std::vector<float> big(300000, 0.1f);  // 600,000 bytes
    EXPECT_FALSE(send_pcm16_samples(socket, big, "interview", health, recorder.app));
    EXPECT_EQ(recorder.own_lines(), (std::vector<std::string>{"[interview] Upload stalled - backlog reached 524288 bytes"}));
    // A refused message is not a stall and queues nothing.
    EXPECT_FALSE(health.outage_since || health.stall_since || health.notice_shown);
    EXPECT_EQ(socket.unsent_bytes(), 0u);
}

TEST_F(SendFixture, AFullBacklogFailsAKeepAliveWithItsOwnLine) {
    block();
    const std::vector<float> near_full(262130, 0.1f);  // 524,274 bytes queued; a keep-alive adds 26
    EXPECT_TRUE(send_pcm16_samples(socket, near_full, "velk-mic", health, recorder.app));
    manual.advance(8s);
    // The 20 JSON bytes plus a 2-byte header and a 4-byte mask key make 26, taking the backlog to
    // 524,300, which is over the limit.
    EXPECT_FALSE(send_keep_alive(socket, last_send, "velk-mic", health, recorder.app));
    ASSERT_EQ(recorder.own_lines().size(), 1u);
    EXPECT_TRUE(recorder.own_lines()[0].starts_with("[velk-mic] KeepAlive failed: ")) << recorder.own_lines()[0];
}

TEST_F(SendFixture, OtherFailuresLogTheirLine) {
    // Every write fails as on a reset connection, and each path logs under its own prefix.
    peer.state->write_fails = true;
    EXPECT_FALSE(send_audio());
    manual.advance(8s);
    EXPECT_FALSE(keep_alive());
    const auto lines = recorder.own_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[interview] Send error: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[interview] KeepAlive failed: ")) << lines[1];
}

// ---- Graceful close -----------------------------------------------------------

TEST_F(SendFixture, GracefulCloseOnASoundConnectionSendsTheFrameQuietly) {
    // On a sound connection the close frame goes out at once with code 1000, with no log and no
    // sleep.
    close_socket_gracefully(socket, "deepgram");
    EXPECT_TRUE(recorder.own_lines().empty());
    const auto frames = decode_client_frames(peer.state->written).value();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, 0x8);
    EXPECT_EQ(frames[0].payload, testing::close_payload(1000, "user stopped"));
    EXPECT_EQ(manual.slept(), 0ms);
}

TEST_F(SendFixture, GracefulCloseThatCannotGoOutLogsAndReturnsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(SendFixture&)> arrange;
    };
    // Three ways the close frame cannot go out: the server's close was already read, the write
    // blocks, or the write fails.
    const Case cases[] = {
        {"server already closed",
         [](SendFixture& f) {
             f.peer.state->inbound = testing::server_frame(0x8, testing::close_payload(4003, ""));
             // Reading the server's close marks the socket closed before the graceful close runs.
             ASSERT_EQ(f.socket.read_message().kind, IncomingKind::Close);
         }},
        {"would block", [](SendFixture& f) { f.block(); }},
        {"reset", [](SendFixture& f) { f.peer.state->write_fails = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient fresh;
        // Each case gets a fresh stream, and peer.state is pointed at it so block() and the flags
        // reach the right state.
        peer.state = fresh.state;
        socket = AudioSocket(std::move(fresh.client));
        // Clears the lines left by the previous case.
        recorder.lines.clear();
        c.arrange(*this);
        close_socket_gracefully(socket, "deepgram");
        const auto lines = recorder.own_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("[deepgram] Close frame error (non-fatal): ")) << lines[0];
        // None of these failures waits.
        EXPECT_EQ(manual.slept(), 0ms);
    }
}

TEST_F(SendFixture, ReleaseDropsWhatIsUnreadThenHalfClosesAndWaitsForThePeersEnd) {
    struct Case {
        const char* name;
        bool peer_ends;
        std::chrono::milliseconds waited;
    };
    // A peer that ends lets release return without waiting; one that never ends costs exactly
    // RELEASE_WAIT.
    const Case cases[] = {
        {"the peer ends at once", true, 0ms},
        {"the peer never ends", false, RELEASE_WAIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient fresh;
        // A late text frame and a close frame are pending; release must read and discard both.
        fresh.state->inbound = testing::server_frame(0x1, "late result") + testing::server_frame(0x8, "");
        // With false, reads keep reporting WouldBlock after the half-close, so release waits out
        // its limit.
        fresh.state->ends_after_half_close = c.peer_ends;
        const auto state = fresh.state;
        const auto slept_before = manual.slept();
        // The socket is moved in and consumed; only the shared state is left to inspect.
        release_closed_socket(AudioSocket(std::move(fresh.client)));
        EXPECT_TRUE(state->inbound.empty()) << "unread bytes left behind";
        EXPECT_TRUE(state->client_shut_down);
        EXPECT_EQ(manual.slept() - slept_before, c.waited);
    }
}

TEST_F(SendFixture, TheBacklogLeavesWithAnIdleFlushAndRecoveryIsAnnounced) {
    EXPECT_TRUE(flush_backlog(socket, "interview", health, recorder.app)) << "nothing queued";
    EXPECT_EQ(frames_written(), 0u);
    block();
    EXPECT_TRUE(send_audio());
    manual.advance(5s);
    // 5 s of stall makes the flush fail and raises the notice.
    EXPECT_FALSE(flush_backlog(socket, "interview", health, recorder.app)) << "a stall of 5 s";
    EXPECT_EQ(recorder.statuses, (std::vector<Status>{{"connecting", "Network issue - reconnecting..."}}));

    MemoryClient fresh;
    peer.state = fresh.state;
    socket = AudioSocket(std::move(fresh.client));
    // The new connection starts with no stall while the outage goes on.
    health.stall_since.reset();
    block();
    EXPECT_TRUE(send_audio());
    unblock();
    // Once unblocked, an idle flush sends the queued frame and announces streaming.
    EXPECT_TRUE(flush_backlog(socket, "interview", health, recorder.app));
    EXPECT_EQ(frames_written(), 1u);
    EXPECT_EQ(recorder.statuses.back(), (Status{"streaming", "Capturing system audio..."}));
    EXPECT_FALSE(health.stall_since.has_value());
}

TEST_F(SendFixture, UnsentAudioIsCarriedToTheNextConnectionWithinHalfTheBacklog) {
    struct Case {
        const char* name;
        std::vector<std::size_t> queued;  // message sizes in bytes, oldest first
        std::size_t refused;              // a message refused for the full backlog (0: none)
        std::size_t dropped;              // bytes of the oldest audio dropped
    };
    // Per these sizes, each carried message is charged 14 bytes beyond its payload (2-byte header,
    // 8-byte length, 4-byte mask): 262130 fills the 262144-byte limit exactly and 262132 is 2
    // over. In the full-backlog row, keeping 262102 payload bytes in three pieces plus 3 × 14
    // bytes of overhead again fills 262144.
    const Case cases[] = {
        {"a short backlog", {320, 640}, 0, 0},
        {"exactly the carry limit", {262130}, 0, 0},
        {"two bytes beyond it", {262132}, 0, 2},
        {"a full backlog and the refused message", {200000, 200000, 124246}, 100000, 362144},
        {"a refused message beyond the backlog", {}, 524289, 262160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient old;
        // Nothing ever leaves the old stream, so every message stays queued.
        old.state->write_capacity = 0;
        AudioSocket old_socket(std::move(old.client));
        std::vector<std::vector<std::uint8_t>> sent;
        // A running byte counter gives the bytes an order that can be checked, so dropping from
        // the wrong end or reordering shows up.
        std::uint8_t counter = 0;
        const auto message = [&](std::size_t size) {
            std::vector<std::uint8_t> bytes(size);
            for (auto& b : bytes) b = counter++;
            return bytes;
        };
        for (const std::size_t size : c.queued) {
            sent.push_back(message(size));
            // Every queued message must would-block rather than be refused.
            ASSERT_EQ(old_socket.send_binary(sent.back()).outcome, SendOutcome::WouldBlock);
        }
        if (c.refused > 0) {
            sent.push_back(message(c.refused));
            // A message past the backlog limit is refused, yet it is still expected among the
            // carried bytes.
            ASSERT_EQ(old_socket.send_binary(sent.back()).outcome, SendOutcome::BacklogFull);
        }
        Recorder lines;
        CarriedAudio carried;
        // Takes the old socket's unsent and refused audio, drops the oldest bytes beyond the carry
        // limit and logs how many were dropped.
        carried.take_from(old_socket, "interview");
        std::vector<std::uint8_t> expected;
        for (const auto& bytes : sent) expected.insert(expected.end(), bytes.begin(), bytes.end());
        // Dropping is from the front, so the newest audio survives.
        expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.dropped));
        EXPECT_EQ(carried.bytes(), expected.size());

        MemoryClient next;
        AudioSocket next_socket(std::move(next.client));
        LinkHealth next_health;
        // The new stream has no capacity limit, so all carried frames go out.
        ASSERT_TRUE(carried.send_on(next_socket, "interview", next_health, lines.app));
        std::vector<std::uint8_t> arrived;
        const auto frames = decode_client_frames(next.state->written);
        ASSERT_TRUE(frames.has_value());
        for (const auto& frame : *frames) {
            // Carried audio may be split over several binary frames; only their joined payloads
            // are compared.
            EXPECT_EQ(frame.opcode, 0x2);
            arrived.insert(arrived.end(), frame.payload.begin(), frame.payload.end());
        }
        EXPECT_TRUE(arrived == expected) << arrived.size() << " bytes arrived, " << expected.size() << " expected";
        // Whatever stays queued on the new socket must not exceed the carry limit.
        EXPECT_LE(next_socket.unsent_bytes(), MAX_CARRIED_AUDIO);
        const std::vector<std::string> want_lines =
            c.dropped == 0 ? std::vector<std::string>{}
                           : std::vector<std::string>{fmt::format(
                                 "[interview] Dropped {} bytes of unsent audio beyond the 262144-byte carry limit", c.dropped)};
        EXPECT_EQ(lines.own_lines(), want_lines);
    }
}

// ---- Opening ------------------------------------------------------------------

TEST(AudioSocketOpenTest, TheUrlNamesTheStreamTargetAndTheRequest) {
    struct Case {
        std::string url;
        std::string address, host, port, server_name, request_line, host_header;
    };
    // The cases cover the default port 443, IPv6 brackets dropped from host and server name but
    // kept in the address and Host header, a port in the Host header only when it is not 443, and
    // / as the path when none is given.
    const Case cases[] = {
        {"wss://api.example.test/api/audio-stream?token=t", "api.example.test:443", "api.example.test", "443",
         "api.example.test", "GET /api/audio-stream?token=t HTTP/1.1", "api.example.test"},
        {"wss://localhost:8443/api/mic-stream?token=t", "localhost:8443", "localhost", "8443", "localhost",
         "GET /api/mic-stream?token=t HTTP/1.1", "localhost:8443"},
        {"wss://[::1]:9000?token=t", "[::1]:9000", "::1", "9000", "::1", "GET /?token=t HTTP/1.1", "[::1]:9000"},
        {"wss://host.test", "host.test:443", "host.test", "443", "host.test", "GET / HTTP/1.1", "host.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ConnectSettings settings;
        settings.connect_timeout = 1s;
        settings.setup_limit = 2s;
        std::optional<StreamTarget> seen;
        auto state = std::make_shared<testing::MemoryStreamState>();
        // Records the target it was asked to open and returns a memory stream with nothing
        // inbound.
        settings.open_stream = [&](const StreamTarget& target) -> std::variant<std::unique_ptr<ByteStream>, UpgradeFailure> {
            seen = target;
            return std::make_unique<testing::MemoryStream>(state);
        };
        auto result = connect_audio_socket(c.url, settings);
        ASSERT_FALSE(result.ok()) << "the memory stream never answers";
        // With no upgrade response ever arriving, the failure is reported with the unreachable
        // text.
        EXPECT_EQ(result.error(), CANT_REACH_TEXT);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->address, c.address);
        EXPECT_EQ(seen->host, c.host);
        EXPECT_EQ(seen->port, c.port);
        EXPECT_EQ(seen->server_name, c.server_name);
        EXPECT_EQ(seen->connect_timeout, 1s);
        EXPECT_EQ(seen->setup_limit, 2s);
        const std::string written(state->written.begin(), state->written.end());
        // The request line and the Host header must be the first two lines written to the stream.
        EXPECT_TRUE(written.starts_with(c.request_line + "\r\nHost: " + c.host_header + "\r\n")) << written;
    }
}

TEST(AudioSocketOpenTest, OpenerFailuresAreClassifiedLikeUpgrades) {
    struct Case {
        UpgradeFailure failure;
        std::string text;
    };
    // An opener failure goes through the same classification as a failed upgrade: would-block
    // means unreachable, and anything else gets the Connection failed prefix.
    const Case cases[] = {
        {{true, "not reached"}, std::string(CANT_REACH_TEXT)},
        {{false, "TLS error: certificate verify failed"}, "Connection failed: TLS error: certificate verify failed"},
    };
    for (const Case& c : cases) {
        ConnectSettings settings;
        settings.open_stream = [&](const StreamTarget&) -> std::variant<std::unique_ptr<ByteStream>, UpgradeFailure> {
            return c.failure;
        };
        auto result = connect_audio_socket("wss://h.test/api/audio-stream?token=t", settings);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
    }
}

}  // namespace
}  // namespace audio
