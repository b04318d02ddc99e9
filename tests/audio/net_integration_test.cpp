// Connections to a TLS WebSocket peer on loopback: the upgrade and its
// refusals, TLS trust and failures, and one streaming exchange.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fmt/format.h>

#include "audio/audio_socket.h"
#include "build_settings.h"
#include "net_test_peer.h"

namespace audio {
namespace {

using namespace std::chrono_literals;
using testing::close_payload;
using testing::Recorder;
using testing::TlsTestPeer;

// Settings that add the peer's CA file to the trust, so its certificate verifies.
ConnectSettings trusting(const TlsTestPeer& peer) {
    ConnectSettings settings;
    settings.trust.extra_ca_file = peer.ca_file().string();
    return settings;
}

// Reads without waiting until something other than "would block" comes,
// within a generous guard.
IncomingMessage next_message(AudioSocket& socket) {
    // Polls until a message other than WouldBlock arrives. After 20 s the WouldBlock itself is
    // returned, so a hung peer fails the test's checks instead of hanging the test.
    const auto guard = std::chrono::steady_clock::now() + 20s;
    while (true) {
        IncomingMessage message = socket.read_message();
        if (message.kind != IncomingKind::WouldBlock || std::chrono::steady_clock::now() > guard) return message;
        std::this_thread::yield();
    }
}

TEST(AudioSocketConnect, RefusedUpgradesGiveTheirTexts) {
    struct Case {
        int status;
        std::string reason;
        std::string text;
    };
    // 401 and 429 map to their own texts, while 500 and 403 get the generic HTTP error text with
    // the status and reason.
    const Case cases[] = {
        {401, "Unauthorized", "Your sign-in has expired - please sign in again."},
        {429, "Too Many Requests", "Your account is active on another device. Close the other session first."},
        {500, "Internal Server Error", "Connection failed: HTTP error: 500 Internal Server Error"},
        {403, "Forbidden", "Connection failed: HTTP error: 403 Forbidden"},
    };
    TlsTestPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Recorder recorder;
        // The peer runs on its own thread because connect blocks until the upgrade is answered;
        // server.get() joins it before the checks.
        auto server = std::async(std::launch::async, [&] {
            auto connection = peer.accept_tls();
            ASSERT_NE(connection, nullptr);
            const std::string request = connection->read_request();
            ASSERT_FALSE(request.empty());
            connection->refuse(c.status, c.reason);
        });
        auto result = connect_audio_socket(peer.url(), trusting(peer));
        server.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.text);
        // Refusals are reported through the result only, with no log line.
        EXPECT_TRUE(recorder.lines.empty()) << recorder.lines.front();
    }
}

TEST(AudioSocketConnect, UnreachableServiceGivesTheCantReachText) {
    Recorder recorder;
    // A loopback port with nothing listening; the one log line names the address and port tried.
    const std::uint16_t port = testing::closed_loopback_port();
    auto result = connect_audio_socket("wss://127.0.0.1:" + std::to_string(port) + "/api/audio-stream?token=t");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CANT_REACH_TEXT);
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"[ws] TCP connect to 127.0.0.1:" + std::to_string(port) + " failed"});
}

TEST(AudioSocketConnect, UnresolvableHostGivesTheCantReachText) {
    Recorder recorder;
    // The .invalid top-level name is reserved and never resolves, and the log shows the default
    // wss port 443 added to the host.
    auto result = connect_audio_socket("wss://nothing-here.invalid/api/audio-stream?token=t");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CANT_REACH_TEXT);
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_TRUE(recorder.lines[0].starts_with("[ws] DNS lookup failed for nothing-here.invalid:443: ")) << recorder.lines[0];
}

TEST(AudioSocketConnect, ALateResolverIsNotWaitedForPastItsBoundOrAStop) {
    struct Case {
        const char* name;
        bool stop;
        std::vector<std::string> lines;
    };
    // With a 200 ms bound the lookup fails with a log line; with a stop already requested and a 60
    // s bound the call returns without one. Both come back as an UpgradeFailure marked
    // would_block.
    const Case cases[] = {
        {"no answer in time", false, {"[ws] DNS lookup failed for late.test:443: no answer within 200 ms"}},
        {"a stop while waiting", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Its answer comes long after the bound; it captures nothing, as it
        // outlives the call.
        const Resolver late = [](const std::string&, const std::string&) {
            std::this_thread::sleep_for(5s);
            return base::Result<std::vector<platform::ResolvedAddress>>(base::fail("too late"));
        };
        StreamTarget target;
        target.address = "late.test:443";
        target.host = "late.test";
        target.port = "443";
        target.resolve_timeout = c.stop ? 60s : 200ms;
        if (c.stop) target.stop_requested = [] { return true; };
        Recorder recorder;
        const auto started = std::chrono::steady_clock::now();
        auto opened = open_tls_stream(target, {}, late);
        ASSERT_TRUE(std::holds_alternative<UpgradeFailure>(opened));
        EXPECT_TRUE(std::get<UpgradeFailure>(opened).would_block);
        // Well before the resolver's answer.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
        EXPECT_EQ(recorder.lines, c.lines);
    }
}

TEST(AudioSocketConnect, ASilentPeerTimesOutAsUnreachable) {
    TlsTestPeer peer;
    std::promise<void> client_done;
    // The peer accepts TCP but never answers the TLS handshake. client_done keeps that socket open
    // until connect returns, so the 300 ms setup limit, not a close, ends the attempt, and it
    // reads as unreachable with no log line.
    auto server = std::async(std::launch::async, [&] {
        auto silent = peer.accept_tcp();
        ASSERT_TRUE(silent.has_value());
        client_done.get_future().wait();
    });
    ConnectSettings settings = trusting(peer);
    settings.setup_limit = 300ms;
    Recorder recorder;
    auto result = connect_audio_socket(peer.url(), settings);
    client_done.set_value();
    server.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), CANT_REACH_TEXT);
    EXPECT_TRUE(recorder.lines.empty());
}

TEST(AudioSocketConnect, CertificatesThatAreNotTrustedForTheHostFail) {
    struct Case {
        const char* name;
        testing::PeerCertificateOptions certificate;
        bool trust_test_ca;
        std::string host;
    };
    // Three ways verification fails: no extra CA, so the test authority is unknown; a certificate
    // naming another host; and an IP URL against a certificate that lists only a DNS name. The
    // peer's accept_tls is expected to return null because the handshake fails.
    const Case cases[] = {
        {"signed by an unknown authority", {}, false, "localhost"},
        {"issued for another name", {{"other.test"}, {}}, true, "localhost"},
        {"no IP address in the certificate", {{"localhost"}, {}}, true, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestPeer peer(c.certificate);
        auto server = std::async(std::launch::async, [&] { EXPECT_EQ(peer.accept_tls(), nullptr); });
        ConnectSettings settings;
        settings.trust.extra_ca_file = c.trust_test_ca ? peer.ca_file().string() : "";
        auto result = connect_audio_socket(fmt::format("wss://{}:{}/api/audio-stream?token=t", c.host, peer.port()), settings);
        server.get();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Connection failed: TLS error: certificate verify failed")) << result.error();
    }
}

TEST(AudioSocketConnect, AnIpAddressInTheCertificateIsAccepted) {
    TlsTestPeer peer({{"localhost"}, {"127.0.0.1"}});
    auto server = std::async(std::launch::async, [&] {
        auto connection = peer.accept_tls();
        ASSERT_NE(connection, nullptr);
        connection->accept_upgrade(connection->read_request());
    });
    auto result = connect_audio_socket(fmt::format("wss://127.0.0.1:{}/api/audio-stream?token=t", peer.port()),
                                       trusting(peer));
    server.get();
    EXPECT_TRUE(result.ok()) << result.error();
}

#if VELKARO_DEV_BUILD
// Dev builds only: the API host and extra CA come from the environment, so the URL is built
// without naming the peer. With empty keyterms the request line carries no keyterms parameter.
TEST(AudioSocketConnect, DevBuildsTrustTheExtraCaFileAndHostFromTheEnvironment) {
    TlsTestPeer peer;
    testing::ScopedEnvironment ca("VELKARO_EXTRA_CA_FILE", peer.ca_file().string());
    testing::ScopedEnvironment host("VELKARO_API_HOST", fmt::format("localhost:{}", peer.port()));
    std::string request;
    auto server = std::async(std::launch::async, [&] {
        auto connection = peer.accept_tls();
        ASSERT_NE(connection, nullptr);
        request = connection->read_request();
        connection->accept_upgrade(request);
    });
    auto result = connect_audio_socket(build_audio_stream_url(AUDIO_STREAM_PATH, "t", 16000, ""));
    server.get();
    EXPECT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(request.starts_with("GET /api/audio-stream?token=t&encoding=linear16&sample_rate=16000&channels=1 HTTP/1.1\r\n"))
        << request;
}
#endif

TEST(AudioSocketStreaming, AFullExchangeOverTls) {
    TlsTestPeer peer;
    // The token a+b/c= must be percent-encoded and the keyterms list rewritten, as the expected
    // request line below shows.
    const std::string url = build_audio_stream_url_for_host(fmt::format("localhost:{}", peer.port()), AUDIO_STREAM_PATH,
                                                            "a+b/c=", 16000, "alpha, beta gamma");
    std::promise<void> client_read_results;
    std::promise<void> client_closed;
    std::string request;
    std::vector<testing::ClientFrame> frames;

    // Peer script: read the audio frame, send a Results text and a ping, read the pong, and wait
    // until the client has read both. It then reads CloseStream and the close frame and answers
    // with close 1000. The two promises hold the peer at those points, so the client's reads see a
    // fixed state.
    auto server = std::async(std::launch::async, [&] {
        auto connection = peer.accept_tls();
        ASSERT_NE(connection, nullptr);
        request = connection->read_request();
        connection->accept_upgrade(request);
        // Audio first, then results and a ping.
        frames.push_back(connection->read_frame().value());
        connection->send_frame(0x1, R"({"type":"Results"})");
        connection->send_frame(0x9, "are you there");
        frames.push_back(connection->read_frame().value());  // the pong
        client_read_results.get_future().wait();
        // The client's CloseStream and close frame.
        frames.push_back(connection->read_frame().value());
        frames.push_back(connection->read_frame().value());
        connection->send_frame(0x8, close_payload(1000, ""));
        client_closed.get_future().wait();
    });

    auto opened = connect_audio_socket(url, trusting(peer));
    ASSERT_TRUE(opened.ok()) << opened.error();
    AudioSocket socket = std::move(opened).value();
    // The reads below poll, so the socket must be non-blocking before the first read_message.
    set_socket_nonblocking(socket);

    Recorder recorder;
    LinkHealth health{std::nullopt, std::nullopt, "Capturing system audio...", false};
    const std::vector<float> samples = {0.5f, -0.5f, 1.0f};
    // The three samples go out as one binary frame of three 16-bit values, six bytes, which
    // frames[0] checks.
    EXPECT_TRUE(send_pcm16_samples(socket, samples, "interview", health, recorder.app));

    IncomingMessage result = next_message(socket);
    ASSERT_EQ(result.kind, IncomingKind::Text) << result.error;
    EXPECT_EQ(result.data, R"({"type":"Results"})");
    IncomingMessage ping = next_message(socket);
    EXPECT_EQ(ping.kind, IncomingKind::Ping);
    // The peer is waiting on client_read_results here, so nothing more is pending and the read
    // must report WouldBlock.
    EXPECT_EQ(socket.read_message().kind, IncomingKind::WouldBlock);
    client_read_results.set_value();

    (void)socket.send_text(CLOSE_STREAM_MESSAGE);
    close_socket_gracefully(socket, "interview");
    IncomingMessage close = next_message(socket);
    EXPECT_EQ(close.kind, IncomingKind::Close);
    client_closed.set_value();
    server.get();

    const std::string port = std::to_string(peer.port());
    // The comparison stops before Sec-WebSocket-Key, whose value is random for each connection.
    EXPECT_EQ(request.substr(0, request.find("Sec-WebSocket-Key")),
              "GET /api/audio-stream?token=a%2Bb%2Fc%3D&encoding=linear16&sample_rate=16000&channels=1"
              "&keyterms=alpha,beta+gamma HTTP/1.1\r\n"
              "Host: localhost:" + port + "\r\n"
              "Connection: Upgrade\r\n"
              "Upgrade: websocket\r\n"
              "Sec-WebSocket-Version: 13\r\n");
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].opcode, 0x2);
    EXPECT_EQ(frames[0].payload, std::string("\xFF\x3F\x01\xC0\xFF\x7F", 6));
    EXPECT_EQ(frames[1].opcode, 0xA);
    EXPECT_EQ(frames[1].payload, "are you there");
    EXPECT_EQ(frames[2].opcode, 0x1);
    EXPECT_EQ(frames[2].payload, R"({"type":"CloseStream"})");
    EXPECT_EQ(frames[3].opcode, 0x8);
    EXPECT_EQ(frames[3].payload, close_payload(1000, "user stopped"));
    // WebSocket requires every frame sent from client to server to be masked.
    for (const auto& frame : frames) EXPECT_TRUE(frame.masked);
    EXPECT_TRUE(recorder.own_lines().empty());
}

TEST(AudioSocketStreaming, ADroppedConnectionFailsReadsAndSends) {
    TlsTestPeer peer;
    std::promise<void> dropped;
    auto server = std::async(std::launch::async, [&] {
        auto connection = peer.accept_tls();
        ASSERT_NE(connection, nullptr);
        connection->accept_upgrade(connection->read_request());
        // Dropping the connection right after the upgrade makes the next read fail with a message,
        // and a send then returns false with one Send error line carrying the deepgram tag.
        connection->drop();
        dropped.set_value();
    });
    auto opened = connect_audio_socket(peer.url(), trusting(peer));
    ASSERT_TRUE(opened.ok()) << opened.error();
    AudioSocket socket = std::move(opened).value();
    set_socket_nonblocking(socket);
    dropped.get_future().wait();
    IncomingMessage got = next_message(socket);
    EXPECT_EQ(got.kind, IncomingKind::Failed);
    EXPECT_FALSE(got.error.empty());
    Recorder recorder;
    LinkHealth health;
    const std::vector<float> samples(16, 0.0f);
    EXPECT_FALSE(send_pcm16_samples(socket, samples, "deepgram", health, recorder.app));
    ASSERT_EQ(recorder.own_lines().size(), 1u);
    EXPECT_TRUE(recorder.own_lines()[0].starts_with("[deepgram] Send error: ")) << recorder.own_lines()[0];
    server.get();
}

TEST(AudioSocketStreaming, SendsToAClosedPeerFailWithoutEndingTheProcess) {
    TlsTestPeer peer;
    // The connection object is destroyed when the lambda returns, which closes the link right
    // after the upgrade.
    auto server = std::async(std::launch::async, [&] {
        auto connection = peer.accept_tls();
        ASSERT_NE(connection, nullptr);
        connection->accept_upgrade(connection->read_request());
        // The connection closes here, as a crashed server's would.
    });
    auto opened = connect_audio_socket(peer.url(), trusting(peer));
    ASSERT_TRUE(opened.ok()) << opened.error();
    AudioSocket socket = std::move(opened).value();
    set_socket_nonblocking(socket);
    server.get();
    Recorder recorder;
    LinkHealth health;
    const std::vector<float> samples(1600, 0.1f);
    bool usable = true;
    // Early writes can still be accepted locally, so up to 1000 sends of 1600 samples are made
    // until one fails. On POSIX a write to a socket the peer closed can raise SIGPIPE, whose
    // default action ends the process, so reaching the checks below shows that the send path does
    // not end it.
    for (int i = 0; i < 1000 && usable; ++i) usable = send_pcm16_samples(socket, samples, "interview", health, recorder.app);
    EXPECT_FALSE(usable);
    ASSERT_FALSE(recorder.own_lines().empty());
    EXPECT_TRUE(recorder.own_lines().back().starts_with("[interview] Send error: ")) << recorder.own_lines().back();
}

}  // namespace
}  // namespace audio
