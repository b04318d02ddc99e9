// Fakes for running the audio sessions in tests without devices, network
// or real waits: a scripted audio host, scripted server peers behind a fake
// connector, and a guard against a session that never ends.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_socket.h"
#include "audio/capture_device.h"
#include "audio/clock.h"
#include "audio/session_env.h"
#include "audio/session_state.h"
#include "net_memory_stream.h"

namespace audio_test {

// ---- Audio host ------------------------------------------------------------

struct FakeDeviceSpec {
    bool present = true;
    audio::StreamConfig config{2, 48000};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    // Fed through the data callback as soon as the stream plays.
    std::vector<float> block_on_play;
};

// One side (input or output) of the fake host and the stream built on it.
class FakeEndpoint {
public:
    explicit FakeEndpoint(FakeDeviceSpec spec = {}) : spec_(std::move(spec)) {}

    FakeDeviceSpec& spec() { return spec_; }
    // Feeds a block as the capture thread would; false when no stream plays.
    bool feed(const std::vector<float>& block);
    // Reports a device failure as the capture thread would; false when no stream plays.
    bool fail(const std::string& description);
    bool built() const { return built_; }
    bool playing() const;
    bool released() const { return released_; }
    // Runs when the stream is released (to look at the run state then).
    std::function<void()> on_release;

    std::unique_ptr<audio::CaptureDevice> device();

private:
    friend class FakeCaptureStream;
    friend class FakeCaptureDevice;
    FakeDeviceSpec spec_;
    mutable std::mutex mutex_;
    audio::DataCallback data_;
    audio::ErrorCallback error_;
    bool playing_ = false;
    std::atomic<bool> built_{false};
    std::atomic<bool> released_{false};
};

class FakeHost final : public audio::AudioHost {
public:
    FakeEndpoint input;   // microphone
    FakeEndpoint output;  // loopback
    std::unique_ptr<audio::CaptureDevice> default_input_device() override { return input.device(); }
    std::unique_ptr<audio::CaptureDevice> default_output_device() override { return output.device(); }
};

// ---- Server peers ----------------------------------------------------------

// The server's side of one connection. Thread-safe: the session (and the
// dual-audio session's microphone thread) reads and writes while the test
// scripts it.
class FakePeer : public std::enable_shared_from_this<FakePeer> {
public:
    void send_text(const std::string& text);
    void send_close(std::optional<std::uint16_t> code, const std::string& reason = "");
    // Reads and writes fail from now on, as on a reset connection.
    void drop();
    // Writes would block from now on (a stalled upload), or are taken again.
    void block_writes(bool blocked = true);
    // A slow link: from now on the peer takes `bytes` more at most, then
    // writes would block until allow_writes (or drain) grants more.
    void limit_writes(std::size_t bytes);
    void allow_writes(std::size_t more);
    // The rate at which a limited peer drains: `per_tick` bytes for each
    // SESSION_TICK of a pause passed to drain (longer and shorter pauses in
    // proportion).
    void drain_at(std::size_t per_tick);
    void drain(std::chrono::milliseconds pause);
    // Runs (without the peer's lock) for each complete frame the client wrote.
    void on_client_frame(std::function<void(FakePeer&, const audio::testing::ClientFrame&)> hook);

    // Runs when the client sends CloseStream (to answer it, say in the drain).
    void on_close_stream(std::function<void(FakePeer&)> answer);

    std::vector<audio::testing::ClientFrame> frames() const;
    std::vector<std::string> texts() const;
    std::size_t binary_messages() const;
    // Close frames the client sent, as (code, reason).
    std::vector<std::pair<std::uint16_t, std::string>> client_closes() const;
    bool saw_user_stopped_close() const;
    bool saw_close_stream() const;
    // The client half-closed the connection (its last step of a stop).
    bool saw_half_close() const;

    audio::AudioSocket socket();

private:
    friend class PeerStream;
    net::IoResult read(std::span<std::uint8_t> into);
    net::IoResult write(std::span<const std::uint8_t> bytes);
    void client_shut_down();

    mutable std::mutex mutex_;
    std::string inbound_;
    std::vector<std::uint8_t> written_;
    std::vector<audio::testing::ClientFrame> frames_;
    std::size_t decoded_ = 0;
    bool dropped_ = false;
    bool writes_blocked_ = false;
    std::optional<std::size_t> write_capacity_;  // none: no limit
    std::size_t drain_per_tick_ = 0;
    bool half_closed_ = false;
    std::function<void(FakePeer&, const audio::testing::ClientFrame&)> hook_;
};

// The connection opener of the sessions: each connect takes the next
// scripted outcome of its path (microphone stream or audio stream).
class FakeService {
public:
    using Outcome = std::function<base::Result<audio::AudioSocket>(const std::string& url)>;

    // The next connection of that path is accepted by a new peer, returned.
    std::shared_ptr<FakePeer> accept(bool mic_path = false);
    void refuse(const std::string& text, bool mic_path = false);
    void script(Outcome outcome, bool mic_path = false);
    // The next `count` connections open, but to peers that are already gone.
    void accept_dropped(int count, bool mic_path = false);
    // Once the scripted outcomes of a path run out: accept (new peers) or
    // refuse with the can't-reach text (the default).
    void accept_when_unscripted(bool accept, bool mic_path = false);
    // Runs at the start of every connect (a stop during set-up).
    std::function<void(const std::string& url)> on_connect;

    audio::Connector connector();
    std::vector<std::string> urls(bool mic_path = false) const;
    std::vector<std::shared_ptr<FakePeer>> peers(bool mic_path = false) const;

private:
    struct Path {
        std::deque<Outcome> outcomes;
        bool accept_unscripted = false;
        std::vector<std::string> urls;
        std::vector<std::shared_ptr<FakePeer>> peers;
    };
    base::Result<audio::AudioSocket> connect(const std::string& url);

    mutable std::mutex mutex_;
    Path audio_;
    Path mic_;
};

// ---- Harness ---------------------------------------------------------------

// A session running on its own thread, stopped and joined however the test
// ends.
struct SessionThread {
    audio::SessionRunCell& run_state;
    std::thread thread;
    ~SessionThread() {
        run_state.clear_running();
        if (thread.joinable()) thread.join();
    }
};

// A manual clock that counts pauses, runs a test's script in them, and
// stops a session that runs away.
class SessionClock {
public:
    explicit SessionClock(audio::SessionRunCell& run_state);
    ~SessionClock();

    // Called in every pause with its number (from 1) and duration; from the
    // session's threads.
    void script(std::function<void(int pause, std::chrono::milliseconds duration)> step);
    bool ran_away() const { return ran_away_; }
    audio::ManualClock& manual() { return clock_; }

private:
    audio::ManualClock clock_;
    audio::ScopedClockOverride override_;
    std::mutex mutex_;
    std::function<void(int, std::chrono::milliseconds)> step_;
    int pauses_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::atomic<bool> ran_away_{false};
};

}  // namespace audio_test
