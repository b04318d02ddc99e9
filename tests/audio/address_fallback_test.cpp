// A service name that resolves to two addresses, the first of which drops
// every packet (as a broken IPv6 route does). Runs in a network namespace of
// its own whose loopback drops all TCP to 127.0.0.2 (in_drop_namespace.sh).
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "audio/system_audio_session.h"
#include "audio/velk_interview_session.h"
#include "event_recorder.h"
#include "net_test_peer.h"
#include "session_fakes.h"

namespace {

using namespace std::chrono_literals;

// All TCP to this address is dropped in the test's namespace, so a connect to it hangs until its
// timeout instead of being refused at once.
constexpr const char* DROPPING_ADDRESS = "127.0.0.2";
// Both tests pass this name to the peer and put it, with the peer's port, in the API host
// variable. The addresses come from each test's resolver, which ignores the name it is asked for.
constexpr const char* SERVICE_NAME = "audio.example.test";

// Uses EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
// returning void. On failure it returns a default-made address.
platform::ResolvedAddress numeric(const std::string& address, const std::string& port) {
    auto resolved = platform::resolve_tcp(address, port);
    EXPECT_TRUE(resolved.ok() && !resolved.value().empty()) << address;
    return resolved.ok() ? resolved.value().front() : platform::ResolvedAddress{};
}

// A session whose resolver answers with a dead address first must still reach the live peer behind
// it within the one-second connect timeout.
TEST(AudioConnectAddresses, AnAddressThatDropsItsPacketsLeavesTheNextOneItsOwnTime) {
    audio::testing::TlsTestPeer peer({{SERVICE_NAME}, {}});
    const std::string port = std::to_string(peer.port());
    const auto dropping = numeric(DROPPING_ADDRESS, port);
    const auto listening = numeric("127.0.0.1", port);
    {
        // Proves that the test runs inside the dropping namespace. If the address were refused or
        // answered, connect would return well before 300 ms and the rest of the test would prove
        // nothing.
        const auto before = std::chrono::steady_clock::now();
        ASSERT_FALSE(platform::TcpSocket::connect(dropping, 300ms).has_value());
        ASSERT_GE(std::chrono::steady_clock::now() - before, 300ms)
            << DROPPING_ADDRESS << " answered: not in the namespace that drops its packets";
    }

    // The answer a resolver gives for a host with a dead first address.
    const audio::Resolver two_addresses = [&](const std::string&, const std::string&) {
        // The dead address comes first, so the session must give up on it before trying the
        // listening one.
        return base::Result<std::vector<platform::ResolvedAddress>>(std::vector{dropping, listening});
    };
    audio::ConnectSettings settings;
    settings.connect_timeout = 1s;
    settings.trust.extra_ca_file = peer.ca_file().string();
    // All TLS opens go through the fixed two-address answer. The peer's CA file is added so that
    // its certificate is accepted.
    settings.open_stream = [&](const audio::StreamTarget& target) {
        return audio::open_tls_stream(target, settings.trust, two_addresses);
    };
    // Scoped, so the variable is restored when the test ends.
    audio::testing::ScopedEnvironment api_host("VELKARO_API_HOST", std::string(SERVICE_NAME) + ":" + port);

    audio_test::FakeHost host;
    // Mono at 16 kHz, so the samples fed below need no resampling or channel mixing in this
    // calculation.
    host.output.spec().config = {1, 16000};
    audio_test::EventRecorder recorder;
    audio::SessionRunCell run_state;
    // The cell must be claimed before the session starts running under it.
    ASSERT_TRUE(run_state.try_claim());
    // The session's stop check is ignored here; this test only stops after streaming has begun.
    const audio::SessionEnv env{&host, [&](const std::string& url, const audio::StopCheck&) { return audio::connect_audio_socket(url, settings); }};
    audio_test::SessionThread session{run_state, std::thread([&] { audio::run_system_audio_session({recorder.app(), "tok", ""}, run_state, env); })};

    // The 10 s limit leaves room for the one-second timeout on the dead address before the
    // listening one is reached.
    auto connection = peer.accept_tls(10s);
    ASSERT_NE(connection, nullptr) << ::testing::PrintToString(recorder.statuses());
    connection->accept_upgrade(connection->read_request());
    // Waits for a status event, not a log line, reporting streaming, so that the fed audio is not
    // lost before the socket is up.
    ASSERT_TRUE(recorder.wait_until([](const auto& entries) {
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.payload.value("status", "") == "streaming") return true;
        }
        return false;
    }));
    // 320 mono samples at 16 kHz is 20 ms of audio.
    ASSERT_TRUE(host.output.feed(std::vector<float>(320, 0.25f)));
    std::optional<audio::testing::ClientFrame> frame;
    // Skips frames until one with the WebSocket binary opcode arrives. read_frame returns empty
    // when the connection ends, which leaves frame empty.
    while ((frame = connection->read_frame()) && frame->opcode != 0x2) {
    }
    ASSERT_TRUE(frame.has_value()) << "no audio arrived";
    // 320 samples at two bytes each (16-bit) gives 640 bytes.
    EXPECT_EQ(frame->payload.size(), 640u);

    // Asks the session to stop, waits for its close frame and answers with one. This lets the
    // session finish its close handshake and its thread be joined.
    run_state.clear_running();
    while ((frame = connection->read_frame()) && frame->opcode != 0x8) {
    }
    connection->send_frame(0x8, std::string("\x03\xe8", 2));
    session.thread.join();
    EXPECT_EQ(recorder.statuses().back(), "stopped") << ::testing::PrintToString(recorder.statuses());
}

// A stop while a connection attempt meets only silent addresses: the
// connect under way runs to its end, the next address is not tried, a slow
// resolver is not waited for, and the final status comes in time.
TEST(AudioConnectAddresses, AStopDuringAnAttemptOnSilentAddressesEndsTheSessionInTime) {
    // One stop scenario. stop_after_resolving delays the stop after the first silent lookup
    // begins. within bounds the time from that stop to the final status.
    struct Case {
        const char* name;
        bool dual_audio;
        bool first_connection_succeeds;  // the stop then comes during a reconnection
        std::chrono::milliseconds resolver_delay;
        std::chrono::milliseconds stop_after_resolving;
        std::chrono::milliseconds within;  // from the stop to the final status
        std::string final_status;
    };
    // One connect under way, then the close, on a machine at half speed.
    const std::chrono::milliseconds one_connect = audio::CONNECT_TIMEOUT + 5s;
    // Case one: a dual-audio session meets silent addresses at once and is stopped 1 s into the
    // first connect. Case two: after a good first connection is dropped, the reconnection's lookup
    // sleeps 3 s and the stop comes at its start, so the session must not wait out the resolver.
    const Case cases[] = {
        {"dual-audio set-up, stop during the first address", true, false, 0ms, 1s, one_connect, "stopped"},
        {"system-audio reconnection, stop while a slow resolver answers", false, true, 3s, 0ms,
         audio::LONGEST_STOP_TO_FINAL_REPORT, "error: " + std::string(audio::NETWORK_LOST_TEXT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio::testing::TlsTestPeer peer({{SERVICE_NAME}, {}});
        const std::string port = std::to_string(peer.port());
        // Two addresses on the dropping host (on the peer's port and the next one), so neither
        // ever answers and trying the second would be a separate, visible attempt.
        const std::vector silent = {numeric(DROPPING_ADDRESS, port),
                                    numeric(DROPPING_ADDRESS, std::to_string(peer.port() + 1))};
        const auto listening = numeric("127.0.0.1", port);

        audio::SessionRunCell run_state;
        ASSERT_TRUE(run_state.try_claim());
        std::mutex stop_mutex;
        std::optional<std::chrono::steady_clock::time_point> stopped_at;
        std::future<void> stopper;
        // Counts every lookup, so only the very first one in the reconnection case returns the
        // real peer.
        int resolutions = 0;
        // Lookups left running by a session that stopped waiting for them.
        int resolving = 0;
        std::condition_variable resolved;
        // Each lookup bumps resolving under the lock, so the test can later wait for lookups the
        // session abandoned.
        const audio::Resolver resolve = [&](const std::string&, const std::string&) {
            bool real_peer = false;
            {
                const std::lock_guard lock(stop_mutex);
                ++resolving;
                // In case two the first call sees resolutions == 0 and returns the listening
                // address. The reconnection's call sees 1, so it gets the silent addresses and
                // starts the stopper.
                real_peer = resolutions++ == 0 && c.first_connection_succeeds;
                // stopper.valid() makes the stop start once, on the first silent lookup only.
                if (!real_peer && !stopper.valid()) {
                    // The pause places the stop inside the first address's connect.
                    stopper = std::async(std::launch::async, [&, pause = c.stop_after_resolving] {
                        std::this_thread::sleep_for(pause);
                        // Taking stop_mutex orders the stop with the resolver's own bookkeeping.
                        const std::lock_guard inner(stop_mutex);
                        stopped_at = std::chrono::steady_clock::now();
                        run_state.clear_running();
                    });
                }
            }
            // Sleeps outside the lock. Otherwise a stopper with no pause would block on stop_mutex
            // until the slow answer came, and the stop would land late.
            if (!real_peer) std::this_thread::sleep_for(c.resolver_delay);  // a name server that answers late
            base::Result<std::vector<platform::ResolvedAddress>> answer(real_peer ? std::vector{listening} : silent);
            {
                const std::lock_guard lock(stop_mutex);
                // Decremented and then notified, so the final wait sees every lookup finish,
                // including ones still running after the session gave up on them.
                --resolving;
            }
            resolved.notify_all();
            return answer;
        };
        audio::ConnectSettings settings;
        settings.trust.extra_ca_file = peer.ca_file().string();
        settings.open_stream = [&](const audio::StreamTarget& target) {
            return audio::open_tls_stream(target, settings.trust, resolve);
        };
        audio::testing::ScopedEnvironment api_host("VELKARO_API_HOST", std::string(SERVICE_NAME) + ":" + port);

        audio_test::FakeHost host;
        host.output.spec().config = {1, 16000};
        host.input.spec().config = {1, 16000};
        audio_test::EventRecorder recorder;
        // Copies the settings and adds the session's stop check to the copy, so a connect under
        // way can see the stop.
        const audio::SessionEnv env{&host, [&](const std::string& url, const audio::StopCheck& stop_requested) {
                                        audio::ConnectSettings with_stop = settings;
                                        with_stop.stop_requested = stop_requested;
                                        return audio::connect_audio_socket(url, with_stop);
                                    }};
        // The dual-audio path also opens the input device, hence the input config set just above.
        audio_test::SessionThread session{run_state, std::thread([&] {
                                              const audio::SessionArgs args{recorder.app(), "tok", ""};
                                              if (c.dual_audio) {
                                                  audio::run_velk_interview_session(args, run_state, env);
                                              } else {
                                                  audio::run_system_audio_session(args, run_state, env);
                                              }
                                          })};
        // Returns the newest status event's status, or empty if none. Reading the newest lets case
        // two pass the earlier "streaming" status.
        const auto last_status = [](const std::vector<audio_test::Entry>& entries) {
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                if (!entry->is_log && entry->name == audio::AUDIO_STATUS_EVENT) return entry->payload.value("status", "");
            }
            return std::string();
        };
        // The drop forces the session into a reconnection, whose lookup is the silent one.
        if (c.first_connection_succeeds) {
            auto connection = peer.accept_tls(10s);
            ASSERT_NE(connection, nullptr);
            connection->accept_upgrade(connection->read_request());
            ASSERT_TRUE(recorder.wait_until([&](const auto& entries) { return last_status(entries) == "streaming"; }));
            connection->drop();
        }
        // The wait's own limit only keeps a broken build from hanging.
        const bool ended = recorder.wait_until(
            [&](const auto& entries) {
                const std::string status = last_status(entries);
                // The status field holds only "error", while statuses() below carries its message.
                return status == "stopped" || status == "error";
            },
            std::chrono::seconds(90));
        // Taken right after the wait, before joins and cleanup, so the measured time covers only
        // the session's own ending.
        const auto ended_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(ended) << ::testing::PrintToString(recorder.statuses());
        session.thread.join();
        std::unique_lock lock(stop_mutex);
        // The resolver refers to this iteration's locals by reference. Every lookup must have
        // returned before they go out of scope, even ones the session stopped waiting for.
        ASSERT_TRUE(resolved.wait_for(lock, 30s, [&] { return resolving == 0; }));
        // Without a silent lookup no stop was ever issued, and stopped_at is empty.
        ASSERT_TRUE(stopper.valid()) << "the session never resolved the silent addresses";
        // Unlocked before waiting because the stopper itself takes stop_mutex and would otherwise
        // never finish.
        lock.unlock();
        // Waiting on the future also makes the stopper's write to stopped_at visible here.
        stopper.wait();
        // For case one the bound is CONNECT_TIMEOUT plus 5 s: the connect under way may run out,
        // but a second address must not be tried.
        EXPECT_LE(ended_at - *stopped_at, c.within)
            << std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - *stopped_at).count() << " ms";
        EXPECT_EQ(recorder.statuses().back(), c.final_status) << ::testing::PrintToString(recorder.statuses());
    }
}

}  // namespace
