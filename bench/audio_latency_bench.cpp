// End-to-end latency of the system-audio session: from a block's arrival in
// the capture callback to the last byte of the WebSocket frame carrying it
// being taken by the TLS stream, plus the audio length of every message.
//
// The real session loop runs unchanged; the benchmark only wraps what the
// session environment hands it: the audio host (to timestamp each block as
// it is appended) and the connector (to timestamp each frame as it leaves).
// Run by bench/run-audio-latency-bench.sh, which provides the PulseAudio
// daemon, the stand-in service and the speech to play.
//
//   velkaro_audio_latency_bench --token T [--tail-ms N] -- PLAYER ARGS...
//
// The session's URL host comes from VELKARO_API_HOST, its trust from
// VELKARO_EXTRA_CA_FILE. PLAYER is run once the session streams; the
// session stops N ms (default 500) after it exits.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_socket.h"
#include "audio/downmix.h"
#include "audio/system_audio_session.h"
#include "net/tls_stream.h"
#include "platform/child_process.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A capture block as the session's buffer received it.
struct Arrival {
    // Taken just before the session's own callback sees the block, so the measured latency
    // includes that callback's work.
    Steady::time_point at;
    std::uint64_t samples_end;  // mono samples at the send rate produced up to and including this block
    std::uint32_t frames;       // device frames in the block
};

// A binary frame whose last byte the TLS stream took.
struct Departure {
    // Taken right after the TLS stream's write returned Ok with this frame's last byte among the
    // bytes it accepted.
    Steady::time_point at;
    std::uint64_t samples_end;  // PCM samples sent up to and including this frame
    // PCM16 samples in this frame alone (payload bytes over two); the report uses it for the audio
    // length of each message.
    std::uint64_t samples;
};

// Holds what the capture thread, the socket thread and the status handler record, each under one
// mutex. The report reads a full copy taken by snapshot() after the session thread has been
// joined.
class Timeline {
public:
    // Room for 65536 entries each, so that push_back under the lock seldom reallocates during a
    // run; more entries just grow the vectors.
    Timeline() {
        arrivals_.reserve(1 << 16);
        departures_.reserve(1 << 16);
    }
    void arrived(const Arrival& arrival) {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(arrival);
    }
    void departed(const Departure& departure) {
        std::lock_guard lock(mutex_);
        departures_.push_back(departure);
    }
    // Called from build_input_stream; the report treats a device rate of 0 as nothing having been
    // captured.
    void set_format(std::uint32_t device_rate, std::uint32_t channels) {
        std::lock_guard lock(mutex_);
        device_rate_ = device_rate;
        channels_ = channels;
    }
    // Only the first call sets the time, so later "streaming" statuses keep the earliest one.
    void mark_streaming() {
        std::lock_guard lock(mutex_);
        if (!streaming_at_) streaming_at_ = Steady::now();
    }

    struct Snapshot {
        std::vector<Arrival> arrivals;
        std::vector<Departure> departures;
        std::uint32_t device_rate = 0;
        std::uint32_t channels = 0;
        std::optional<Steady::time_point> streaming_at;
    };
    Snapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {arrivals_, departures_, device_rate_, channels_, streaming_at_};
    }

private:
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::vector<Departure> departures_;
    std::uint32_t device_rate_ = 0;
    std::uint32_t channels_ = 0;
    std::optional<Steady::time_point> streaming_at_;
};

// ---- Capture side ----------------------------------------------------------

// Passes every block to the session's callback first, then counts the mono
// samples it yields with a down-mix of its own, so that each arrival knows
// exactly which sent samples it ends at.
class TimedDevice final : public audio::CaptureDevice {
public:
    // The timeline is held by reference and must outlive the device and any stream it builds.
    TimedDevice(std::unique_ptr<audio::CaptureDevice> inner, Timeline& timeline)
        : inner_(std::move(inner)), timeline_(timeline) {}

    base::Result<audio::StreamConfig> default_config() override { return inner_->default_config(); }

    // Records the stream format, then builds a private counter with its own buffer and
    // DownmixState at the same rate and channel count, so its running output count tracks what the
    // session's buffer receives.
    base::Result<std::unique_ptr<audio::CaptureStream>> build_input_stream(const audio::StreamConfig& config,
                                                                             audio::DataCallback on_data,
                                                                             audio::ErrorCallback on_error) override {
        timeline_.set_format(config.sample_rate, config.channels);
        // Shared so that the callback copies handed to the stream keep it alive after this call
        // returns.
        struct Counter {
            Counter(std::uint32_t rate, std::size_t channels)
                : buffer(std::make_shared<audio::SharedSampleBuffer>()), state(buffer, rate, channels) {}
            std::shared_ptr<audio::SharedSampleBuffer> buffer;
            audio::DownmixState state;
            std::vector<float> scratch;
            std::uint64_t produced = 0;
        };
        auto counter = std::make_shared<Counter>(config.sample_rate, config.channels);
        // Clamped to at least 1 so the frame count never divides by zero; 960 floats of stereo
        // give 480 frames.
        const std::size_t channels = std::max<std::size_t>(config.channels, 1);
        auto timed = [counter, channels, inner = std::move(on_data), &timeline = timeline_](std::span<const float> block) {
            // Stamped before the session's callback runs, so the arrival time does not include the
            // callback's own work.
            const auto at = Steady::now();
            inner(block);
            audio::downmix_data_callback(counter->state, block);
            // Draining the counter's buffer after every block leaves in scratch exactly this
            // block's output; it can be empty when a block yields no sample at the send rate, and
            // the report skips such blocks.
            counter->buffer->take_all(counter->scratch);
            counter->produced += counter->scratch.size();
            timeline.arrived({at, counter->produced, static_cast<std::uint32_t>(block.size() / channels)});
        };
        // The real device gets the timed callback in place of the session's, with the error
        // callback unchanged.
        return inner_->build_input_stream(config, std::move(timed), std::move(on_error));
    }

private:
    std::unique_ptr<audio::CaptureDevice> inner_;
    Timeline& timeline_;
};

class TimedHost final : public audio::AudioHost {
public:
    explicit TimedHost(Timeline& timeline) : timeline_(timeline) {}
    // The input device comes from the default host unwrapped; only the output device below is
    // timed.
    std::unique_ptr<audio::CaptureDevice> default_input_device() override {
        return audio::default_audio_host().default_input_device();
    }
    std::unique_ptr<audio::CaptureDevice> default_output_device() override {
        auto device = audio::default_audio_host().default_output_device();
        // A missing output device stays null, as the session would see it from the default host.
        if (!device) return nullptr;
        return std::make_unique<TimedDevice>(std::move(device), timeline_);
    }

private:
    Timeline& timeline_;
};

// ---- Socket side -----------------------------------------------------------

// Follows the client's outgoing frames in the bytes the TLS stream accepts
// (once the upgrade is done) and records every binary frame's last byte.
class TimedStream final : public net::ByteStream {
public:
    TimedStream(std::unique_ptr<net::ByteStream> inner, Timeline& timeline)
        : inner_(std::move(inner)), timeline_(timeline) {}

    // Called once the HTTP upgrade is done, so the handshake bytes are never parsed as frames.
    void start_framing() { framing_ = true; }

    net::IoResult read(std::span<std::uint8_t> into) override { return inner_->read(into); }
    bool set_nonblocking() override { return inner_->set_nonblocking(); }

    // Only the bytes the inner stream reports as written are followed; after a partial write the
    // rest arrives in a later call, and its timestamp is that call's.
    net::IoResult write(std::span<const std::uint8_t> bytes) override {
        net::IoResult result = inner_->write(bytes);
        if (framing_ && result.status == net::IoStatus::Ok) follow(bytes.first(result.bytes), Steady::now());
        return result;
    }

private:
    static constexpr std::uint8_t BINARY = 0x2;

    // A state machine that lasts across write calls: header bytes are gathered one at a time until
    // the header is complete, then the payload is counted off. For a masked binary frame of 3200
    // bytes the header is 2 + 2 + 4 = 8 bytes, then 3200 payload bytes close the frame as 1600
    // samples.
    void follow(std::span<const std::uint8_t> bytes, Steady::time_point at) {
        for (std::size_t i = 0; i < bytes.size();) {
            // Starts a fresh header once the previous frame's payload is used up.
            if (payload_left_ == 0 && !in_header()) header_.clear();
            if (in_header()) {
                header_.push_back(bytes[i++]);
                if (header_complete()) {
                    payload_left_ = payload_length();
                    payload_total_ = payload_left_;
                    // A frame with an empty payload is done as soon as its header is.
                    if (payload_left_ == 0) frame_done(at);
                }
                continue;
            }
            // Takes as many payload bytes as both the frame and this write hold, so a payload
            // split over several writes finishes in the write that carries its last byte.
            const std::size_t take = std::min<std::uint64_t>(payload_left_, bytes.size() - i);
            payload_left_ -= take;
            i += take;
            if (payload_left_ == 0) frame_done(at);
        }
    }

    bool in_header() const { return !header_complete(); }
    std::size_t header_size() const {
        // Until the second byte is in, reports 14, the largest possible header (2 + 8 + 4), so a
        // single byte never counts as a complete header.
        if (header_.size() < 2) return 14;  // not known yet
        const std::uint8_t length7 = header_[1] & 0x7F;
        // Two fixed bytes, plus 2 or 8 extended length bytes when the 7-bit length is 126 or 127,
        // plus a 4-byte mask key when the mask bit is set.
        return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
    }
    bool header_complete() const { return header_.size() >= 2 && header_.size() == header_size(); }
    std::uint64_t payload_length() const {
        const std::uint8_t length7 = header_[1] & 0x7F;
        if (length7 < 126) return length7;
        std::uint64_t length = 0;
        // Extended lengths are big-endian: bytes 2 and 3 for 126, bytes 2 to 9 for 127.
        for (std::size_t i = 2; i < (length7 == 126 ? 4u : 10u); ++i) length = (length << 8) | header_[i];
        return length;
    }
    void frame_done(Steady::time_point at) {
        // Only frames with the binary opcode are recorded; other frames are consumed but leave no
        // departure.
        if ((header_[0] & 0x0F) == BINARY) {
            const std::uint64_t samples = payload_total_ / 2;
            sent_samples_ += samples;
            timeline_.departed({at, sent_samples_, samples});
        }
        header_.clear();
    }

    std::unique_ptr<net::ByteStream> inner_;
    Timeline& timeline_;
    bool framing_ = false;
    std::vector<std::uint8_t> header_;
    std::uint64_t payload_left_ = 0;
    std::uint64_t payload_total_ = 0;
    std::uint64_t sent_samples_ = 0;
};

// What connect_audio_socket does for a plain "wss://host:port/target" URL,
// with the TLS stream wrapped before the WebSocket client gets it.
base::Result<audio::AudioSocket> connect_timed(const std::string& url, Timeline& timeline) {
    const std::size_t start = url.find("://") + 3;
    const std::size_t target_start = url.find('/', start);
    const std::string authority = url.substr(start, target_start - start);
    const std::size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    auto resolved = platform::resolve_tcp(host, authority.substr(colon + 1));
    if (!resolved || resolved.value().empty()) return base::fail("cannot resolve " + authority);
    auto tcp = platform::TcpSocket::connect(resolved.value().front(), audio::CONNECT_TIMEOUT);
    if (!tcp) return base::fail("cannot connect to " + authority);
    (void)tcp->set_no_delay(true);
    (void)tcp->set_io_timeouts(10s);
    auto tls = net::TlsStream::connect(std::move(*tcp), host, net::default_tls_trust());
    // The TLS connect returns either a stream or a failure carrying a description.
    if (auto* failure = std::get_if<audio::UpgradeFailure>(&tls)) return base::fail(failure->description);
    auto tls_stream = std::move(std::get<std::unique_ptr<net::TlsStream>>(tls));
    // Plain references are kept before ownership moves into the client, for the timeout change and
    // start_framing after the upgrade; they stay valid while the returned socket owns the stream.
    net::TlsStream& raw_tls = *tls_stream;
    auto timed = std::make_unique<TimedStream>(std::move(tls_stream), timeline);
    TimedStream& raw_timed = *timed;
    audio::WebSocketClient client(std::move(timed));
    // The upgrade passes through the timed stream with framing still off.
    if (auto failure = client.upgrade(authority, url.substr(target_start))) return base::fail(failure->description);
    (void)raw_tls.socket().set_io_timeouts(0ms);
    // The frame tracking starts only now, so it begins at the first byte of the first frame.
    raw_timed.start_framing();
    return audio::AudioSocket(std::move(client));
}

// ---- Figures ---------------------------------------------------------------

// Callbacks closer together than this belong to one capture wake-up.
constexpr auto SAME_WAKEUP = 2ms;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    // An empty distribution reports 0.
    if (sorted.empty()) return 0.0;
    // The rank is ceil(p/100 × n), at least 1: p99 of 250 values gives rank 248, i.e. sorted[247];
    // p50 of 4 values gives sorted[1].
    const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(p / 100.0 * static_cast<double>(sorted.size()))));
    return sorted[std::min(rank, sorted.size()) - 1];
}

// min, max and at read the sorted ends and ranks, so sort() must come first; each gives 0 when
// empty.
struct Distribution {
    std::vector<double> values;
    void sort() { std::sort(values.begin(), values.end()); }
    double min() const { return values.empty() ? 0.0 : values.front(); }
    double max() const { return values.empty() ? 0.0 : values.back(); }
    double at(double p) const { return percentile(values, p); }
};

struct Options {
    std::string token;
    std::chrono::milliseconds tail{500};
    std::vector<std::string> player;
};

// Any unknown argument, or a flag without its value, gives nullopt; everything after "--" is the
// player command. A token and a non-empty player are both required.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--token" && i + 1 < argc) {
            options.token = argv[++i];
        } else if (arg == "--tail-ms" && i + 1 < argc) {
            options.tail = std::chrono::milliseconds(std::stoi(argv[++i]));
        } else if (arg == "--") {
            options.player.assign(argv + i + 1, argv + argc);
            break;
        } else {
            return std::nullopt;
        }
    }
    if (options.token.empty() || options.player.empty()) return std::nullopt;
    return options;
}

int report(const Timeline::Snapshot& run, std::chrono::milliseconds tick) {
    if (run.device_rate == 0 || run.departures.empty() || !run.streaming_at) {
        std::fprintf(stderr, "no audio was captured or sent\n");
        return 1;
    }
    // Each sent sample lasts 1000 / send_rate ms: 0.0625 ms at 16 kHz.
    const std::uint32_t send_rate = audio::send_rate_for(run.device_rate);
    const double sample_ms = 1000.0 / send_rate;

    // Blocks that arrived before the connection was up wait for it; they
    // measure the connection, not the loop, and are counted apart.
    // PulseAudio may hand one wake-up's audio over in several callbacks a
    // few microseconds apart; the capture period is that of the wake-ups.
    Distribution latency, period, wakeup_ms;
    std::size_t backlog_blocks = 0, unsent_blocks = 0;
    std::uint64_t previous_end = 0;
    std::optional<Steady::time_point> previous_at, wakeup_at;
    std::uint64_t wakeup_frames = 0;
    for (const Arrival& arrival : run.arrivals) {
        // A gap of more than 2 ms from the previous callback opens a new wake-up and closes the
        // last one, whose period runs from its first callback to this one. 480 frames in it at 48
        // kHz make 10 ms of audio. The final wake-up is never closed.
        if (!previous_at || arrival.at - *previous_at > SAME_WAKEUP) {
            if (wakeup_at) {
                period.values.push_back(ms(arrival.at - *wakeup_at));
                wakeup_ms.values.push_back(1000.0 * static_cast<double>(wakeup_frames) / run.device_rate);
            }
            wakeup_at = arrival.at;
            wakeup_frames = 0;
        }
        wakeup_frames += arrival.frames;
        previous_at = arrival.at;
        // A block whose down-mix yielded no new sample carries nothing that a frame could be
        // matched to.
        const bool yields = arrival.samples_end > previous_end;
        previous_end = arrival.samples_end;
        if (!yields) continue;
        if (arrival.at < *run.streaming_at) {
            ++backlog_blocks;
            continue;
        }
        // The first departure whose running sample total reaches this block's end carries the
        // block's last sample: an end of 1600 against totals of 800 and 2400 picks the second. The
        // totals only grow, so the search is valid.
        const auto carrier = std::lower_bound(
            run.departures.begin(), run.departures.end(), arrival.samples_end,
            [](const Departure& d, std::uint64_t end) { return d.samples_end < end; });
        // No frame reached this block's end before the stop, so its audio was still waiting.
        if (carrier == run.departures.end()) {
            ++unsent_blocks;
            continue;
        }
        latency.values.push_back(ms(carrier->at - arrival.at));
    }
    // A short message right after another one is the loop's immediate
    // re-take after a send catching audio that arrived during it.
    Distribution message_ms, short_gap_ms;
    // Starts at 1 to leave out the first message, which carries the audio captured while
    // connecting.
    for (std::size_t i = 1; i < run.departures.size(); ++i) {
        const double audio_ms = static_cast<double>(run.departures[i].samples) * sample_ms;
        message_ms.values.push_back(audio_ms);
        // For short messages, records how long after the previous message each one left.
        if (audio_ms < 20.0) short_gap_ms.values.push_back(ms(run.departures[i].at - run.departures[i - 1].at));
    }
    short_gap_ms.sort();
    latency.sort();
    period.sort();
    wakeup_ms.sort();
    message_ms.sort();
    const auto short_messages = std::count_if(message_ms.values.begin(), message_ms.values.end(),
                                              [](double m) { return m < 20.0; });
    const auto long_messages = std::count_if(message_ms.values.begin(), message_ms.values.end(),
                                             [](double m) { return m > 100.0; });

    const double captured_s = static_cast<double>(run.arrivals.back().samples_end) / send_rate;
    const double sent_s = static_cast<double>(run.departures.back().samples_end) / send_rate;
    const double capture_period = period.at(50);
    // The aim adds one median wake-up interval to the session tick: a 50 ms tick with a 10 ms
    // period gives 60 ms.
    const double latency_aim = static_cast<double>(tick.count()) + capture_period;

    fmt::print("device: {} Hz, {} channels; sending {} Hz mono PCM16\n", run.device_rate, run.channels, send_rate);
    // The wake-up count is the number of periods plus one, since the last wake-up is never closed;
    // PCM bytes are two per sample.
    fmt::print("audio captured {:.2f} s in {} callbacks ({} wake-ups), sent {:.2f} s in {} messages ({} PCM bytes)\n",
               captured_s, run.arrivals.size(), period.values.size() + 1, sent_s, run.departures.size(),
               run.departures.back().samples_end * 2);
    fmt::print("capture wake-up interval ms: min {:.2f}  p50 {:.2f}  p90 {:.2f}  p99 {:.2f}  max {:.2f}\n",
               period.min(), period.at(50), period.at(90), period.at(99), period.max());
    fmt::print("audio per wake-up ms: min {:.2f}  median {:.2f}  max {:.2f}\n", wakeup_ms.min(), wakeup_ms.at(50),
               wakeup_ms.max());
    fmt::print("first message (audio captured while connecting): {:.1f} ms of audio, {} blocks\n",
               static_cast<double>(run.departures.front().samples) * sample_ms, backlog_blocks);
    fmt::print("callback -> frame written, ms ({} blocks, {} still unsent at stop):\n", latency.values.size(),
               unsent_blocks);
    fmt::print("  min {:.2f}  p50 {:.2f}  p90 {:.2f}  p99 {:.2f}  max {:.2f}\n", latency.min(), latency.at(50),
               latency.at(90), latency.at(99), latency.max());
    fmt::print("audio per message after the first, ms ({} messages): min {:.1f}  median {:.1f}  max {:.1f}\n",
               message_ms.values.size(), message_ms.min(), message_ms.at(50), message_ms.max());
    fmt::print("  under 20 ms: {} ({:.1f}%), over 100 ms: {}\n", short_messages,
               100.0 * static_cast<double>(short_messages) / static_cast<double>(std::max<std::size_t>(message_ms.values.size(), 1)),
               long_messages);
    if (!short_gap_ms.values.empty()) {
        fmt::print("  messages under 20 ms left {:.2f} to {:.2f} ms after the previous message\n", short_gap_ms.min(),
                   short_gap_ms.max());
    }
    // The size aim needs every message after the first within 20..100 ms of audio; with no such
    // message, min and max read 0 and it fails.
    const bool latency_met = latency.at(99) <= latency_aim;
    const bool size_met = message_ms.min() >= 20.0 && message_ms.max() <= 100.0;
    fmt::print("aim p99 <= {} ms tick + {:.1f} ms capture period = {:.1f} ms: {}\n", tick.count(), capture_period,
               latency_aim, latency_met ? "met" : "NOT met");
    fmt::print("aim 20..100 ms of audio per message: {}\n", size_met ? "met" : "NOT met");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s --token TOKEN [--tail-ms N] -- PLAYER ARGS...\n", argv[0]);
        return 2;
    }

    Timeline timeline;
    TimedHost host(timeline);
    audio::SessionEnv env;
    env.host = &host;
    // Every connection the session opens goes through connect_timed, so its frames are followed.
    env.connect = [&timeline](const std::string& url) { return connect_timed(url, timeline); };

    std::mutex mutex;
    std::condition_variable changed;
    std::string status;
    std::string status_message;
    // Receives session events on the session's thread; only status events are kept, the first
    // "streaming" marks the timeline, and main is woken.
    const audio::AppHandle app([&](std::string_view event, const base::Json& payload) {
        if (event != audio::AUDIO_STATUS_EVENT) return;
        std::lock_guard lock(mutex);
        status = payload.value("status", "");
        status_message = payload.value("message", "");
        if (status == "streaming") timeline.mark_streaming();
        changed.notify_all();
    });

    // Claimed before the thread starts; clear_running below is the signal the session loop stops
    // on.
    audio::SessionRunCell run_state;
    (void)run_state.try_claim();
    std::thread session([&] { audio::run_system_audio_session({app, options->token, ""}, run_state, env); });

    bool streaming = false;
    {
        std::unique_lock lock(mutex);
        // Waits at most 30 s for streaming or an error; a timeout leaves streaming false.
        changed.wait_for(lock, 30s, [&] { return status == "streaming" || status == "error"; });
        streaming = status == "streaming";
    }
    int code = 1;
    if (!streaming) {
        std::fprintf(stderr, "the session did not start streaming: %s %s\n", status.c_str(), status_message.c_str());
    } else {
        // Runs the player to completion; a launch failure or a nonzero exit fails the run.
        const auto played = platform::run_and_wait(options->player);
        if (!played || played.value() != 0) {
            std::fprintf(stderr, "the player failed\n");
        } else {
            // The tail leaves time for the last captured audio to be sent before the stop.
            std::this_thread::sleep_for(options->tail);
            code = 0;
        }
    }
    run_state.clear_running();
    session.join();
    {
        std::lock_guard lock(mutex);
        // A run that played through must end with the status "stopped"; anything else fails it.
        if (code == 0 && status != "stopped") {
            std::fprintf(stderr, "the session ended with: %s %s\n", status.c_str(), status_message.c_str());
            code = 1;
        }
    }
    // The report is made only after the join, so the snapshot holds everything both threads
    // recorded.
    return code == 0 ? report(timeline.snapshot(), audio::SESSION_TICK) : code;
}
