// A service name that resolves to two addresses, the first of which drops
// every packet (as a broken IPv6 route does). Runs in a network namespace of
// its own whose loopback drops all TCP to 127.0.0.2 (in_drop_namespace.sh).
#include <gtest/gtest.h>

#include <thread>

#include "audio/system_audio_session.h"
#include "event_recorder.h"
#include "net_test_peer.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* DROPPING_ADDRESS = "127.0.0.2";
constexpr const char* SERVICE_NAME = "audio.example.test";

platform::ResolvedAddress numeric(const std::string& address, const std::string& port) {
    auto resolved = platform::resolve_tcp(address, port);
    EXPECT_TRUE(resolved.ok() && !resolved.value().empty()) << address;
    return resolved.ok() ? resolved.value().front() : platform::ResolvedAddress{};
}

TEST(AudioConnectAddresses, AnAddressThatDropsItsPacketsLeavesTheNextOneItsOwnTime) {
    audio::testing::TlsTestPeer peer({{SERVICE_NAME}, {}});
    const std::string port = std::to_string(peer.port());
    const auto dropping = numeric(DROPPING_ADDRESS, port);
    const auto listening = numeric("127.0.0.1", port);
    {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_FALSE(platform::TcpSocket::connect(dropping, 300ms).has_value());
        ASSERT_GE(std::chrono::steady_clock::now() - before, 300ms)
            << DROPPING_ADDRESS << " answered: not in the namespace that drops its packets";
    }

    // The answer a resolver gives for a host with a dead first address.
    const audio::Resolver two_addresses = [&](const std::string&, const std::string&) {
        return base::Result<std::vector<platform::ResolvedAddress>>(std::vector{dropping, listening});
    };
    audio::ConnectSettings settings;
    settings.connect_timeout = 1s;
    settings.trust.extra_ca_file = peer.ca_file().string();
    settings.open_stream = [&](const audio::StreamTarget& target) {
        return audio::open_tls_stream(target, settings.trust, two_addresses);
    };
    audio::testing::ScopedEnvironment api_host("VELKARO_API_HOST", std::string(SERVICE_NAME) + ":" + port);

    audio_test::FakeHost host;
    host.output.spec().config = {1, 16000};
    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    ASSERT_TRUE(run_state.try_claim());
    const audio::SessionEnv env{&host, [&](const std::string& url) { return audio::connect_audio_socket(url, settings); }};
    audio_test::SessionThread session{run_state, std::thread([&] { audio::run_system_audio_session({recorder.app(), "tok", ""}, run_state, env); })};

    auto connection = peer.accept_tls(10s);
    ASSERT_NE(connection, nullptr) << ::testing::PrintToString(recorder.statuses());
    connection->accept_upgrade(connection->read_request());
    ASSERT_TRUE(recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.payload.value("status", "") == "streaming") return true;
        }
        return false;
    }));
    ASSERT_TRUE(host.output.feed(std::vector<float>(320, 0.25f)));
    std::optional<audio::testing::ClientFrame> frame;
    while ((frame = connection->read_frame()) && frame->opcode != 0x2) {
    }
    ASSERT_TRUE(frame.has_value()) << "no audio arrived";
    EXPECT_EQ(frame->payload.size(), 640u);

    run_state.clear_running();
    while ((frame = connection->read_frame()) && frame->opcode != 0x8) {
    }
    connection->send_frame(0x8, std::string("\x03\xe8", 2));
    session.thread.join();
    EXPECT_EQ(recorder.statuses().back(), "stopped") << ::testing::PrintToString(recorder.statuses());
}

}  // namespace
