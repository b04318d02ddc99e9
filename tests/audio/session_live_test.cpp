// Whole sessions over real TLS WebSocket connections to a peer on loopback,
// with a scripted capture device: the stop handshake, and audio across
// reconnections.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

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
        audio::SessionEnv env{&host, [this](const std::string& url, const audio::StopCheck&) {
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

// ---- Audio across stalls and reconnections ---------------------------------

// One device period at 16 kHz: 20 ms.
constexpr std::size_t BLOCK_SAMPLES = 320;
// Sample values count 0, 1, ..., 32766 and wrap, so the service can tell a
// lost, repeated or reordered sample wherever it happens.
constexpr std::uint32_t COUNTER_WRAP = 32767;

std::int16_t counter_value(std::size_t index) { return static_cast<std::int16_t>(index % COUNTER_WRAP); }

// What the connections' byte streams saw: bytes taken and writes that
// would block (a backlog is building).
struct StreamWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0;
    std::size_t would_blocks = 0;

    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
};

// The production TLS stream, watched.
class WatchedStream final : public net::ByteStream {
public:
    WatchedStream(std::unique_ptr<net::ByteStream> inner, StreamWatch& watch)
        : inner_(std::move(inner)), watch_(watch) {}
    net::IoResult read(std::span<std::uint8_t> into) override { return inner_->read(into); }
    net::IoResult write(std::span<const std::uint8_t> bytes) override {
        auto result = inner_->write(bytes);
        {
            std::lock_guard lock(watch_.mutex);
            watch_.written += result.bytes;
            if (result.status == net::IoStatus::WouldBlock) ++watch_.would_blocks;
        }
        watch_.changed.notify_all();
        return result;
    }
    bool set_nonblocking() override { return inner_->set_nonblocking(); }
    void shutdown_write() override { inner_->shutdown_write(); }
    void end_setup() override { inner_->end_setup(); }

private:
    std::unique_ptr<net::ByteStream> inner_;
    StreamWatch& watch_;
};

// The service's side of every connection a session opens: each one read on
// its own thread, its audio kept, and every half second of it answered with
// a final result on the newest connection. It can stop reading (the upload
// stalls) and drop a connection with a reset.
class CountingService {
public:
    static constexpr std::size_t RESULT_EVERY = 8000;

    explicit CountingService(TlsTestPeer& peer) : peer_(peer), acceptor_([this] { accept_loop(); }) {}
    ~CountingService() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            stalled_ = false;
            // Unblocks readers of a session that a failed check left running.
            for (auto& link : links_) {
                if (link.connection) link.connection->socket().shutdown_both();
            }
        }
        changed_.notify_all();
        acceptor_.join();
        for (auto& reader : readers_) reader.join();
    }

    // Reading stops until stall(false), or with `until_replaced` until the
    // next connection arrives.
    void stall(bool on, bool until_replaced = false) {
        {
            std::lock_guard lock(mutex_);
            stalled_ = on;
            stalled_until_connection_ = until_replaced ? links_.size() + 1 : 0;
        }
        changed_.notify_all();
    }
    // The connection that brings the total to `samples` is then reset.
    void reset_once_received(std::size_t samples) {
        std::lock_guard lock(mutex_);
        reset_at_ = samples;
    }

    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, done);
    }
    bool wait_for_samples(std::size_t count) {
        return wait([&] { return received_ >= count; });
    }
    bool wait_for_connections(std::size_t count) {
        return wait([&] { return links_.size() >= count; });
    }
    bool wait_for_reset() {
        return wait([&] { return resets_ > 0; });
    }

    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return links_.size();
    }
    // Every connection's audio in connection order, as sample values.
    std::vector<std::int16_t> samples() {
        std::lock_guard lock(mutex_);
        std::vector<std::int16_t> all;
        for (const auto& link : links_) {
            for (std::size_t i = 0; i + 1 < link.pcm.size(); i += 2) {
                const auto low = static_cast<std::uint8_t>(link.pcm[i]);
                const auto high = static_cast<std::uint8_t>(link.pcm[i + 1]);
                all.push_back(static_cast<std::int16_t>(low | (high << 8)));
            }
        }
        return all;
    }
    std::size_t keep_alives() {
        std::lock_guard lock(mutex_);
        std::size_t count = 0;
        for (const auto& link : links_) count += std::ranges::count(link.texts, audio::KEEP_ALIVE_MESSAGE);
        return count;
    }
    std::vector<std::string> results_sent(std::size_t connection) {
        std::lock_guard lock(mutex_);
        return links_.at(connection).results;
    }

private:
    struct Link {
        std::unique_ptr<Connection> connection;  // null once reset
        std::string pcm;  // payloads of the complete binary frames
        std::vector<std::string> results;
        std::vector<std::string> texts;  // what the client sent as text
    };

    void accept_loop() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (closing_) return;
            }
            auto connection = peer_.accept_tls(100ms);
            if (!connection) continue;
            std::lock_guard lock(mutex_);
            links_.push_back(Link{std::move(connection), {}, {}, {}});
            if (stalled_until_connection_ != 0 && links_.size() >= stalled_until_connection_) stalled_ = false;
            readers_.emplace_back([this, index = links_.size() - 1] { read_loop(index); });
            changed_.notify_all();
        }
    }

    void read_loop(std::size_t index) {
        Connection* connection = nullptr;
        {
            std::lock_guard lock(mutex_);
            connection = links_[index].connection.get();
        }
        // The peer's writes throw once the client is gone.
        try {
            connection->accept_upgrade(connection->read_request());
            std::size_t next_result = RESULT_EVERY;
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return !stalled_ || closing_; });
                }
                auto frame = connection->read_frame();
                if (!frame) break;
                if (frame->opcode == 0x8) {
                    connection->send_frame(0x8, std::string("\x03\xe8", 2));
                    (void)connection->ends_cleanly();
                    break;
                }
                if (frame->opcode == 0x1) {
                    std::lock_guard lock(mutex_);
                    links_[index].texts.push_back(frame->payload);
                }
                if (frame->opcode != 0x2) continue;
                std::optional<std::string> result;
                bool reset = false;
                {
                    std::lock_guard lock(mutex_);
                    Link& link = links_[index];
                    link.pcm += frame->payload;
                    received_ += frame->payload.size() / 2;
                    if (link.pcm.size() / 2 >= next_result && index + 1 == links_.size()) {
                        result = fmt::format("part {} on connection {}", link.results.size() + 1, index + 1);
                        link.results.push_back(*result);
                        next_result += RESULT_EVERY;
                    }
                    reset = reset_at_ && received_ >= *reset_at_;
                }
                changed_.notify_all();
                if (result) connection->send_frame(0x1, final_result(*result));
                if (reset) {
                    std::lock_guard lock(mutex_);
                    // No linger: closing sends a reset, not an orderly end.
                    const ::linger no_linger{1, 0};
                    ::setsockopt(static_cast<int>(connection->socket().native()), SOL_SOCKET, SO_LINGER, &no_linger,
                                 sizeof no_linger);
                    links_[index].connection.reset();
                    reset_at_.reset();
                    ++resets_;
                    changed_.notify_all();
                    return;
                }
            }
        } catch (const std::runtime_error&) {
        }
        changed_.notify_all();
    }

    TlsTestPeer& peer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Link> links_;
    std::vector<std::thread> readers_;
    std::size_t received_ = 0;
    bool stalled_ = false;
    std::size_t stalled_until_connection_ = 0;
    std::optional<std::size_t> reset_at_;
    std::size_t resets_ = 0;
    bool closing_ = false;
    std::thread acceptor_;
};

// A session whose device delivers the counter pattern, over watched TLS
// streams to a counting service.
struct CounterSession {
    LiveSession session;
    StreamWatch watch;
    CountingService service{session.peer};
    std::size_t fed = 0;  // samples so far

    CounterSession() {
        session.settings.open_stream = [this](const audio::StreamTarget& target)
            -> std::variant<std::unique_ptr<net::ByteStream>, audio::UpgradeFailure> {
            auto opened = audio::open_tls_stream(target, session.settings.trust);
            auto* stream = std::get_if<std::unique_ptr<net::ByteStream>>(&opened);
            if (!stream) return opened;
            return std::unique_ptr<net::ByteStream>(std::make_unique<WatchedStream>(std::move(*stream), watch));
        };
    }

    void feed(std::size_t samples) {
        std::vector<float> block(samples);
        for (float& sample : block) sample = (static_cast<float>(counter_value(fed++)) + 0.5f) / 32767.0f;
        ASSERT_TRUE(session.host.output.feed(block));
    }
    // `blocks` device periods in real time.
    void speak(std::size_t blocks) {
        for (std::size_t i = 0; i < blocks; ++i) {
            feed(BLOCK_SAMPLES);
            std::this_thread::sleep_for(20ms);
        }
    }
    // Feeds as fast as the connection takes it until a write would block:
    // the network buffers are full. Three seconds at a time, each once the
    // last is written, so the session's backlog stays well below its cap.
    void fill_until_blocked() {
        constexpr std::size_t CHUNK = 48000;
        constexpr std::size_t MOST = 64 * 1024 * 1024;  // more than any socket buffers
        std::size_t blocked_before = 0;
        {
            std::lock_guard lock(watch.mutex);
            blocked_before = watch.would_blocks;
        }
        while (fed < MOST) {
            ASSERT_NO_FATAL_FAILURE(feed(CHUNK));
            std::size_t blocked = 0;
            ASSERT_TRUE(watch.wait([&] {
                blocked = watch.would_blocks;
                return blocked > blocked_before || watch.written >= 2 * fed;
            }));
            if (blocked > blocked_before) return;
        }
        FAIL() << "no write would block after " << fed << " samples";
    }

    // Starts the session and speaks a second, all of which arrives.
    void begin() {
        session.start();
        ASSERT_TRUE(service.wait_for_connections(1));
        speak(50);
        ASSERT_TRUE(service.wait_for_samples(fed));
    }
    // Once every sample fed so far has arrived, so have the results the
    // service sent on `connection` (from 0).
    void expect_results_of(std::size_t connection) {
        ASSERT_TRUE(service.wait_for_samples(fed)) << "only part of " << fed << " samples arrived";
        const auto results = service.results_sent(connection);
        ASSERT_FALSE(results.empty());
        EXPECT_TRUE(wait_for_transcripts(results)) << ::testing::PrintToString(transcripts());
    }
    // Stops the session; the service got every sample, once, in order.
    void stop_and_expect_every_sample() {
        session.run_state.clear_running();
        session.join();
        const auto received = service.samples();
        EXPECT_EQ(received.size(), fed);
        for (std::size_t i = 0; i < received.size(); ++i) {
            if (received[i] != counter_value(i)) {
                ADD_FAILURE() << "sample " << i << " of " << received.size() << " is " << received[i] << ", not "
                              << counter_value(i);
                break;
            }
        }
        EXPECT_EQ(session.recorder.statuses().back(), "stopped");
    }
    // The transcripts among `entries`, in order.
    static std::vector<std::string> transcripts(const std::vector<audio_test::Entry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            if (!entry.is_log && entry.name == audio::TRANSCRIPTION_CHUNK_EVENT) {
                out.push_back(entry.payload.get<std::string>());
            }
        }
        return out;
    }
    std::vector<std::string> transcripts() const { return transcripts(session.recorder.entries()); }
    // Every result in `sent` reaches the page, in order.
    bool wait_for_transcripts(const std::vector<std::string>& sent) const {
        return session.recorder.wait_until([&](const auto& entries) {
            std::size_t at = 0;
            for (const auto& text : transcripts(entries)) {
                if (at < sent.size() && text == sent[at] + " ") ++at;
            }
            return at == sent.size();
        });
    }
};

TEST(SessionStreamingLive, APeerThatStallsAndResumesGetsEveryByteOnceInOrder) {
    CounterSession live;
    ASSERT_NO_FATAL_FAILURE(live.begin());
    live.service.stall(true);
    ASSERT_NO_FATAL_FAILURE(live.fill_until_blocked());
    live.speak(10);  // queued behind the full buffers
    live.service.stall(false);
    // Then silence: only the idle turns can send what is queued.
    ASSERT_NO_FATAL_FAILURE(live.expect_results_of(live.service.connections() - 1));
    live.stop_and_expect_every_sample();
    // A keep-alive (due 8 s after the last audio) would have flushed a
    // backlog that the idle turns left waiting.
    EXPECT_EQ(live.service.keep_alives(), 0u);
}

TEST(SessionStreamingLive, AConnectionDroppedMidSpeechLosesNoAudioAndResultsGoOn) {
    CounterSession live;
    live.service.reset_once_received(50 * BLOCK_SAMPLES);
    ASSERT_NO_FATAL_FAILURE(live.begin());
    ASSERT_TRUE(live.service.wait_for_reset());
    // Speech goes on through the reconnection's pause and after it.
    live.speak(50);
    ASSERT_TRUE(live.service.wait_for_connections(2));
    live.speak(50);
    ASSERT_NO_FATAL_FAILURE(live.expect_results_of(1));
    live.stop_and_expect_every_sample();
    EXPECT_EQ(live.service.connections(), 2u);
    EXPECT_TRUE(live.session.recorder.has_log("[interview] Reconnected (attempt 1)"))
        << ::testing::PrintToString(live.session.recorder.logs());
}

TEST(SessionStreamingLive, AStallPastTheLimitCarriesTheBacklogToTheNextConnection) {
    CounterSession live;
    ASSERT_NO_FATAL_FAILURE(live.begin());
    // The first connection is read again only once the session has replaced
    // it: what its buffers hold arrives there, the backlog on the next one.
    live.service.stall(true, true);
    ASSERT_NO_FATAL_FAILURE(live.fill_until_blocked());
    for (int block = 0; block < 2000 && live.service.connections() < 2; ++block) live.speak(1);
    ASSERT_EQ(live.service.connections(), 2u);
    live.speak(50);
    ASSERT_NO_FATAL_FAILURE(live.expect_results_of(1));
    live.stop_and_expect_every_sample();
    for (const auto& line : live.session.recorder.logs()) EXPECT_FALSE(line.starts_with("[interview] Dropped")) << line;
}

}  // namespace
