/*
 * Provides scriptable fakes for the audio session tests: a capture endpoint whose device and
 * stream hand the session's callbacks back to the test, a FakePeer that plays the server side of a
 * WebSocket over an in-process byte stream, a FakeService that answers connect calls per URL path
 * from a queue of scripted outcomes, and a SessionClock that turns the session's pauses into
 * instant, counted steps. Tests feed audio through FakeEndpoint::feed, push server frames with
 * send_text or send_close, and inspect the decoded client frames afterwards. FakePeer and
 * SessionClock run test hooks outside their locks.
 */
#include "session_fakes.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace audio_test {

using audio::testing::ClientFrame;

// ---- Audio host ------------------------------------------------------------

class FakeCaptureStream final : public audio::CaptureStream {
public:
    // Registers the session's data callback with the endpoint, so feed can reach it while this
    // stream lives.
    FakeCaptureStream(FakeEndpoint& endpoint, audio::DataCallback data) : endpoint_(endpoint) {
        std::lock_guard lock(endpoint_.mutex_);
        endpoint_.data_ = std::move(data);
    }
    // Drops the data callback and stops playing under the lock, so a later feed returns false;
    // released_ and on_release follow outside the lock.
    ~FakeCaptureStream() override {
        {
            std::lock_guard lock(endpoint_.mutex_);
            endpoint_.data_ = nullptr;
            endpoint_.playing_ = false;
        }
        endpoint_.released_ = true;
        if (endpoint_.on_release) endpoint_.on_release();
    }
    // A scripted play_error fails before playing starts. The block_on_play block is fed after the
    // lock is released, because feed takes the same mutex itself.
    base::Result<void> play() override {
        if (endpoint_.spec_.play_error) return base::fail(*endpoint_.spec_.play_error);
        {
            std::lock_guard lock(endpoint_.mutex_);
            endpoint_.playing_ = true;
        }
        if (!endpoint_.spec_.block_on_play.empty()) endpoint_.feed(endpoint_.spec_.block_on_play);
        return {};
    }

private:
    FakeEndpoint& endpoint_;
};

class FakeCaptureDevice final : public audio::CaptureDevice {
public:
    explicit FakeCaptureDevice(FakeEndpoint& endpoint) : endpoint_(endpoint) {}
    base::Result<audio::StreamConfig> default_config() override {
        if (endpoint_.spec_.config_error) return base::fail(*endpoint_.spec_.config_error);
        return endpoint_.spec_.config;
    }
    // A scripted build_error fails before anything is recorded; otherwise the error callback is
    // kept on the endpoint for fail, and the data callback goes to the new stream.
    base::Result<std::unique_ptr<audio::CaptureStream>> build_input_stream(const audio::StreamConfig&,
                                                                             audio::DataCallback on_data,
                                                                             audio::ErrorCallback on_error) override {
        if (endpoint_.spec_.build_error) return base::fail(*endpoint_.spec_.build_error);
        endpoint_.built_ = true;
        {
            std::lock_guard lock(endpoint_.mutex_);
            endpoint_.error_ = std::move(on_error);
        }
        return std::unique_ptr<audio::CaptureStream>(std::make_unique<FakeCaptureStream>(endpoint_, std::move(on_data)));
    }

private:
    FakeEndpoint& endpoint_;
};

// Delivers a block only while a stream is playing and holds a data callback; the callback runs
// with the endpoint mutex held, and false tells the test that nothing was delivered.
bool FakeEndpoint::feed(const std::vector<float>& block) {
    std::lock_guard lock(mutex_);
    if (!playing_ || !data_) return false;
    data_(block);
    return true;
}

// Like feed, but passes a description to the error callback kept by build_input_stream.
bool FakeEndpoint::fail(const std::string& description) {
    std::lock_guard lock(mutex_);
    if (!playing_ || !error_) return false;
    error_(description);
    return true;
}

bool FakeEndpoint::playing() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

// An absent endpoint yields no device; the device refers back to this endpoint, which must outlive
// it.
std::unique_ptr<audio::CaptureDevice> FakeEndpoint::device() {
    if (!spec_.present) return nullptr;
    return std::make_unique<FakeCaptureDevice>(*this);
}

// ---- Server peers ----------------------------------------------------------

class PeerStream final : public net::ByteStream {
public:
    // Holding the peer by shared_ptr keeps it alive while the client owns the stream; the
    // half-close is forwarded so read can answer it.
    explicit PeerStream(std::shared_ptr<FakePeer> peer) : peer_(std::move(peer)) {}
    net::IoResult read(std::span<std::uint8_t> into) override { return peer_->read(into); }
    net::IoResult write(std::span<const std::uint8_t> bytes) override { return peer_->write(bytes); }
    bool set_nonblocking() override { return true; }
    void shutdown_write() override { peer_->client_shut_down(); }

private:
    std::shared_ptr<FakePeer> peer_;
};

void FakePeer::send_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    inbound_ += audio::testing::server_frame(0x1, text);
}

void FakePeer::send_close(std::optional<std::uint16_t> code, const std::string& reason) {
    std::lock_guard lock(mutex_);
    // Without a code the close frame has an empty payload.
    inbound_ += audio::testing::server_frame(0x8, code ? audio::testing::close_payload(*code, reason) : "");
}

void FakePeer::drop() {
    std::lock_guard lock(mutex_);
    dropped_ = true;
}

void FakePeer::block_writes(bool blocked) {
    std::lock_guard lock(mutex_);
    writes_blocked_ = blocked;
}

void FakePeer::limit_writes(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    write_capacity_ = bytes;
}

void FakePeer::allow_writes(std::size_t more) {
    std::lock_guard lock(mutex_);
    // Only raises an existing limit; with no limit set, writes are already unlimited and nothing
    // changes.
    if (write_capacity_) *write_capacity_ += more;
}

void FakePeer::drain_at(std::size_t per_tick) {
    std::lock_guard lock(mutex_);
    drain_per_tick_ = per_tick;
}

void FakePeer::drain(std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    // Adds drain_per_tick_ bytes for each session tick in pause: at 1,000 per tick, a pause of one
    // and a half ticks adds 1,500; the integer division drops any remainder.
    if (write_capacity_) *write_capacity_ += drain_per_tick_ * pause / audio::SESSION_TICK;
}

void FakePeer::on_client_frame(std::function<void(FakePeer&, const ClientFrame&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void FakePeer::on_close_stream(std::function<void(FakePeer&)> answer) {
    // Replaces any hook set before and answers only a text frame equal to CLOSE_STREAM_MESSAGE.
    on_client_frame([answer = std::move(answer)](FakePeer& peer, const ClientFrame& frame) {
        if (frame.opcode == 0x1 && frame.payload == audio::CLOSE_STREAM_MESSAGE) answer(peer);
    });
}

void FakePeer::client_shut_down() {
    std::lock_guard lock(mutex_);
    half_closed_ = true;
}

bool FakePeer::saw_half_close() const {
    std::lock_guard lock(mutex_);
    return half_closed_;
}

net::IoResult FakePeer::read(std::span<std::uint8_t> into) {
    std::lock_guard lock(mutex_);
    // A dropped peer fails every read; an empty buffer without a half-close means WouldBlock.
    if (dropped_) return {net::IoStatus::Failed, 0, "connection reset by peer"};
    // A peer answers the client's half-close by ending the connection.
    if (inbound_.empty() && half_closed_) return {net::IoStatus::Closed, 0, {}};
    if (inbound_.empty()) return {net::IoStatus::WouldBlock, 0, {}};
    const std::size_t n = std::min(into.size(), inbound_.size());
    std::memcpy(into.data(), inbound_.data(), n);
    inbound_.erase(0, n);
    return {net::IoStatus::Ok, n, {}};
}

// Blocked writes or a capacity of zero take nothing; a limited capacity cuts the write short and
// is used up by it. All bytes written so far are decoded again on every call, decoded_ counts the
// frames already seen, and decoding yields nothing while a frame is incomplete. The hook is copied
// and run after the lock is dropped, so it may call send_text or send_close, which lock the same
// mutex.
net::IoResult FakePeer::write(std::span<const std::uint8_t> bytes) {
    std::vector<ClientFrame> fresh;
    std::function<void(FakePeer&, const ClientFrame&)> hook;
    {
        std::lock_guard lock(mutex_);
        if (dropped_) return {net::IoStatus::Failed, 0, "connection reset by peer"};
        if (writes_blocked_ || write_capacity_ == std::size_t{0}) return {net::IoStatus::WouldBlock, 0, {}};
        if (write_capacity_ && *write_capacity_ < bytes.size()) bytes = bytes.first(*write_capacity_);
        if (write_capacity_) *write_capacity_ -= bytes.size();
        written_.insert(written_.end(), bytes.begin(), bytes.end());
        // Frames are whole once every byte of them has arrived.
        if (auto frames = audio::testing::decode_client_frames(written_)) {
            fresh.assign(frames->begin() + static_cast<std::ptrdiff_t>(decoded_), frames->end());
            frames_.insert(frames_.end(), fresh.begin(), fresh.end());
            decoded_ = frames->size();
        }
        hook = hook_;
    }
    if (hook) {
        for (const auto& frame : fresh) hook(*this, frame);
    }
    return {net::IoStatus::Ok, bytes.size(), {}};
}

std::vector<ClientFrame> FakePeer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<std::string> FakePeer::texts() const {
    std::vector<std::string> out;
    for (const auto& frame : frames()) {
        if (frame.opcode == 0x1) out.push_back(frame.payload);
    }
    return out;
}

std::size_t FakePeer::binary_messages() const {
    const auto all = frames();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const auto& f) { return f.opcode == 0x2; }));
}

// The status code is read big-endian from the first two payload bytes; a shorter payload gives
// code 0, and the reason is whatever follows the code.
std::vector<std::pair<std::uint16_t, std::string>> FakePeer::client_closes() const {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    for (const auto& frame : frames()) {
        if (frame.opcode != 0x8) continue;
        std::uint16_t code = 0;
        if (frame.payload.size() >= 2) {
            code = static_cast<std::uint16_t>((static_cast<unsigned char>(frame.payload[0]) << 8) |
                                              static_cast<unsigned char>(frame.payload[1]));
        }
        out.emplace_back(code, frame.payload.size() > 2 ? frame.payload.substr(2) : "");
    }
    return out;
}

bool FakePeer::saw_user_stopped_close() const {
    const auto closes = client_closes();
    return std::find(closes.begin(), closes.end(), std::pair<std::uint16_t, std::string>{1000, "user stopped"}) !=
           closes.end();
}

bool FakePeer::saw_close_stream() const {
    const auto all = texts();
    return std::find(all.begin(), all.end(), std::string(audio::CLOSE_STREAM_MESSAGE)) != all.end();
}

// shared_from_this needs the peer to be owned by a shared_ptr already, as accept and connect
// arrange.
audio::AudioSocket FakePeer::socket() {
    return audio::AudioSocket(audio::WebSocketClient(std::make_unique<PeerStream>(shared_from_this())));
}

// The peer is listed at once, before any connect, and its scripted outcome hands out its socket
// when its turn in the queue comes.
std::shared_ptr<FakePeer> FakeService::accept(bool mic_path) {
    auto peer = std::make_shared<FakePeer>();
    script([peer](const std::string&) -> base::Result<audio::AudioSocket> { return peer->socket(); }, mic_path);
    std::lock_guard lock(mutex_);
    (mic_path ? mic_ : audio_).peers.push_back(peer);
    return peer;
}

void FakeService::refuse(const std::string& text, bool mic_path) {
    script([text](const std::string&) -> base::Result<audio::AudioSocket> { return base::fail(text); }, mic_path);
}

void FakeService::script(Outcome outcome, bool mic_path) {
    std::lock_guard lock(mutex_);
    (mic_path ? mic_ : audio_).outcomes.push_back(std::move(outcome));
}

// Dropped peers are not added to the path's peer list; their first read or write fails with a
// reset.
void FakeService::accept_dropped(int count, bool mic_path) {
    for (int i = 0; i < count; ++i) {
        script(
            [](const std::string&) -> base::Result<audio::AudioSocket> {
                auto peer = std::make_shared<FakePeer>();
                peer->drop();
                return peer->socket();
            },
            mic_path);
    }
}

void FakeService::accept_when_unscripted(bool accept, bool mic_path) {
    std::lock_guard lock(mutex_);
    (mic_path ? mic_ : audio_).accept_unscripted = accept;
}

// The connector captures this, so the service must outlive it; the stop check is ignored.
audio::Connector FakeService::connector() {
    return [this](const std::string& url, const audio::StopCheck&) { return connect(url); };
}

// on_connect runs before the lock. The path is chosen by whether the URL contains MIC_STREAM_PATH,
// every URL is recorded, and scripted outcomes are taken first in, first out. An unscripted
// connect gets a new, listed peer when accept_unscripted is set and fails with CANT_REACH_TEXT
// otherwise. The scripted outcome runs after the lock is released.
base::Result<audio::AudioSocket> FakeService::connect(const std::string& url) {
    if (on_connect) on_connect(url);
    Outcome outcome;
    {
        std::lock_guard lock(mutex_);
        Path& path = url.find(audio::MIC_STREAM_PATH) != std::string::npos ? mic_ : audio_;
        path.urls.push_back(url);
        if (!path.outcomes.empty()) {
            outcome = std::move(path.outcomes.front());
            path.outcomes.pop_front();
        } else if (path.accept_unscripted) {
            auto peer = std::make_shared<FakePeer>();
            path.peers.push_back(peer);
            return peer->socket();
        } else {
            return base::fail(std::string(audio::CANT_REACH_TEXT));
        }
    }
    auto result = outcome(url);
    return result;
}

std::vector<std::string> FakeService::urls(bool mic_path) const {
    std::lock_guard lock(mutex_);
    return (mic_path ? mic_ : audio_).urls;
}

std::vector<std::shared_ptr<FakePeer>> FakeService::peers(bool mic_path) const {
    std::lock_guard lock(mutex_);
    return (mic_path ? mic_ : audio_).peers;
}

// ---- Harness ---------------------------------------------------------------

namespace {
// A generous guard in real time: a session still pausing after this is
// taken to have run away and is stopped.
constexpr std::chrono::seconds RUNAWAY_AFTER{30};
}  // namespace

// Every sleep of the session's clock becomes a counted pause: the step set by script sees the
// pause number and the requested duration, runs outside the lock, and takes no real time. Once
// RUNAWAY_AFTER of real time has passed since construction, ran_away_ is set and the session's
// cell is cleared to stop it.
SessionClock::SessionClock(audio::SessionRunCell& run_state)
    : override_(clock_), started_(std::chrono::steady_clock::now()) {
    clock_.on_sleep([this, &run_state](std::chrono::milliseconds duration) {
        std::function<void(int, std::chrono::milliseconds)> step;
        int pause = 0;
        {
            std::lock_guard lock(mutex_);
            pause = ++pauses_;
            step = step_;
        }
        if (step) step(pause, duration);
        if (std::chrono::steady_clock::now() - started_ > RUNAWAY_AFTER) {
            ran_away_ = true;
            run_state.clear_running();
        }
        // Pauses take no time here; let the session's other thread run.
        std::this_thread::yield();
    });
}

// Removes the hook, which captures this and the run cell, before they go away.
SessionClock::~SessionClock() { clock_.on_sleep(nullptr); }

void SessionClock::script(std::function<void(int, std::chrono::milliseconds)> step) {
    std::lock_guard lock(mutex_);
    step_ = std::move(step);
}

}  // namespace audio_test
