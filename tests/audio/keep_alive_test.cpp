// A peer that vanishes without a FIN while the loopback is silent (a
// suspended laptop, a NAT that forgot the mapping): from one moment on, every
// packet of its connection is dropped. Only keep-alives go out then, and the
// socket takes them, so only TCP itself can find the peer gone. Runs in a
// network namespace of its own (in_drop_namespace.sh), where it may add
// nftables rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "audio/system_audio_session.h"
#include "event_recorder.h"
#include "net_test_peer.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;

constexpr auto SILENCE = 60s;

// The port of the far end of an accepted connection: the client's.
std::uint16_t client_port(platform::TcpSocket& accepted) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getpeername(static_cast<int>(accepted.native()), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

bool drop_connection_of(std::uint16_t port) {
    const std::string rules = fmt::format(
        "nft add table inet vanish && "
        "nft add chain inet vanish output '{{ type filter hook output priority 0; }}' && "
        "nft add rule inet vanish output tcp sport {0} drop && "
        "nft add rule inet vanish output tcp dport {0} drop",
        port);
    return std::system(rules.c_str()) == 0;
}

bool has_status(const std::vector<audio_test::Entry>& entries, const std::string& status) {
    for (const auto& entry : entries) {
        if (!entry.is_log && entry.payload.value("status", "") == status) return true;
    }
    return false;
}

TEST(AudioKeepAlive, APeerThatVanishesDuringSilenceIsReplacedBeforeTheSilenceEnds) {
    audio::testing::TlsTestPeer peer;
    audio::testing::ScopedEnvironment api_host("VELKARO_API_HOST", fmt::format("localhost:{}", peer.port()));
    audio::ConnectSettings settings;
    settings.trust.extra_ca_file = peer.ca_file().string();

    audio_test::FakeHost host;  // plays nothing: silence
    host.output.spec().config = {1, 16000};
    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    ASSERT_TRUE(run_state.try_claim());
    const audio::SessionEnv env{&host, [&](const std::string& url, const audio::StopCheck&) {
        return audio::connect_audio_socket(url, settings);
    }};
    audio_test::SessionThread session{run_state, std::thread([&] {
                                          audio::run_system_audio_session({recorder.app(), "tok", ""}, run_state, env);
                                      })};

    auto first = peer.accept_tls(10s);
    ASSERT_NE(first, nullptr);
    first->accept_upgrade(first->read_request());
    ASSERT_TRUE(recorder.wait_until([](const auto& entries) { return has_status(entries, "streaming"); }));
    const std::uint16_t port = client_port(first->socket());
    ASSERT_NE(port, 0);
    ASSERT_TRUE(drop_connection_of(port)) << "nft could not add the rules: not in a namespace of its own, as root?";

    auto second = peer.accept_tls(SILENCE);
    ASSERT_NE(second, nullptr) << "the vanished peer was not replaced within " << SILENCE.count() << " s of silence\n"
                               << ::testing::PrintToString(recorder.logs());
    second->accept_upgrade(second->read_request());
    EXPECT_TRUE(recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (entry.is_log && entry.name == "[interview] Reconnected (attempt 1)") return true;
        }
        return false;
    }));

    run_state.clear_running();
    std::optional<audio::testing::ClientFrame> frame;
    while ((frame = second->read_frame()) && frame->opcode != 0x8) {
    }
    second->send_frame(0x8, std::string("\x03\xe8", 2));
    session.thread.join();
    EXPECT_EQ(recorder.statuses().back(), "stopped") << ::testing::PrintToString(recorder.statuses());
}

}  // namespace
