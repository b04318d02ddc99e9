// Whole sessions over real TLS WebSocket connections to a peer on loopback,
// with a scripted capture device: the stop handshake, and audio across
// reconnections.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "audio/system_audio_session.h"
#include "event_recorder.h"
#include "net_test_peer.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;
using audio::testing::TlsTestPeer;
using Connection = audio::testing::TlsTestPeer::Connection;

// A client that resets the connection fails the peer's writes, not the run.
const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

const std::string USER_STOPPED_CLOSE("\x03\xe8user stopped", 14);

// A system-audio session whose device delivers 16 kHz mono and whose
// connections go to `peer`, whatever host the URL names.
struct LiveSession {
    TlsTestPeer peer;
    audio_test::EventRecorder recorder;
    audio_test::FakeHost host;
    audio::SessionRunCell run_state;
    audio::ConnectSettings settings;
    std::thread thread;

    LiveSession() {
        host.output.spec().config = {1, 16000};
        settings.trust.extra_ca_file = peer.ca_file().string();
    }
    ~LiveSession() {
        run_state.clear_running();
        if (thread.joinable()) thread.join();
    }

    std::string to_peer(const std::string& url) const {
        const std::size_t host_start = url.find("://") + 3;
        return url.substr(0, host_start) + fmt::format("localhost:{}", peer.port()) +
               url.substr(url.find('/', host_start));
    }

    void start() {
        ASSERT_TRUE(run_state.try_claim());
        audio::SessionEnv env{&host, [this](const std::string& url) {
                                  return audio::connect_audio_socket(to_peer(url), settings);
                              }};
        thread = std::thread([this, env] {
            audio::run_system_audio_session(audio::SessionArgs{recorder.app(), "tok", ""}, run_state, env);
        });
    }
    void join() { thread.join(); }

    std::unique_ptr<Connection> accept() {
        auto connection = peer.accept_tls();
        if (connection) connection->accept_upgrade(connection->read_request());
        return connection;
    }
};

// The next frame of `opcode`, skipping others; none when the connection ended.
std::optional<audio::testing::ClientFrame> next_of(Connection& connection, std::uint8_t opcode) {
    while (auto frame = connection.read_frame()) {
        if (frame->opcode == opcode) return frame;
    }
    return std::nullopt;
}

std::string final_result(const std::string& transcript) {
    return fmt::format(R"({{"type":"Results","is_final":true,"channel":{{"alternatives":[{{"transcript":"{}"}}]}}}})",
                       transcript);
}

TEST(SessionStopLive, TheCloseFrameArrivesEveryTimeWhenResultsFollowCloseStream) {
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE(fmt::format("stop {}", run));
        LiveSession session;
        session.start();
        auto connection = session.accept();
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(session.host.output.feed(std::vector<float>(320, 0.1f)));
        ASSERT_TRUE(next_of(*connection, 0x2).has_value());

        session.run_state.clear_running();
        auto close_stream = next_of(*connection, 0x1);
        ASSERT_TRUE(close_stream.has_value());
        EXPECT_EQ(close_stream->payload, audio::CLOSE_STREAM_MESSAGE);
        // The service's last result comes while the client is closing.
        std::this_thread::sleep_for(std::chrono::milliseconds(run % 4 * 5));
        connection->send_frame(0x1, final_result("last words"));
        auto close = next_of(*connection, 0x8);
        ASSERT_TRUE(close.has_value()) << "no close frame";
        EXPECT_EQ(close->payload, USER_STOPPED_CLOSE);
        connection->send_frame(0x8, std::string("\x03\xe8", 2));
        EXPECT_TRUE(connection->ends_cleanly()) << "the client reset the connection";
        connection.reset();
        session.join();
        EXPECT_EQ(session.recorder.statuses().back(), "stopped");
    }
}

TEST(SessionSetupLive, AnUpgradeResponseTrickledByteByByteFailsAtTenSeconds) {
    LiveSession session;
    const auto started = std::chrono::steady_clock::now();
    session.start();
    auto connection = session.peer.accept_tls();
    ASSERT_NE(connection, nullptr);
    const std::string reply = Connection::upgrade_reply(connection->read_request());
    // One byte a second: each read finds something, so only a deadline over
    // the whole set-up ends it.
    for (const char byte : reply) {
        if (!connection->write_raw(std::string(1, byte))) break;
        if (!session.recorder.wait_until(
                [](const auto& entries) {
                    for (const auto& entry : entries) {
                        if (!entry.is_log && entry.payload.value("status", "") == "error") return true;
                    }
                    return false;
                },
                std::chrono::seconds(1))) {
            continue;
        }
        break;
    }
    session.join();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(session.recorder.statuses().back(), "error: " + std::string(audio::CANT_REACH_TEXT));
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 12s);
}

}  // namespace
