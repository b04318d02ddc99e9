// PulseAudio backend: the default source for the microphone, the monitor
// of the default sink for loopback. Each stream has its own connection and
// main loop, whose thread is the stream's capture thread.
#include <algorithm>
#include <string>

#include "audio/capture_device.h"
#include "platform/pulse_connection.h"

namespace audio {

namespace {

using platform::PulseConnection;

constexpr const char* CLIENT_NAME = "Velkaro";
// PulseAudio's default record fragment is about two seconds; ask for
// 20 ms so that audio leaves as soon as it is captured.
constexpr std::uint32_t FRAGMENT_MS = 20;
// Names of the capture threads, so per-thread tools can tell them apart.
constexpr const char* LOOPBACK_THREAD = "capture-output";
constexpr const char* MICROPHONE_THREAD = "capture-mic";

struct SourceInfo {
    bool found = false;
    std::string name;
    pa_sample_spec spec{};
};

struct Query {
    const PulseConnection* connection;
    bool loopback;
    std::string default_name;
    SourceInfo source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (info) {
        const char* name = query->loopback ? info->default_sink_name : info->default_source_name;
        if (name) query->default_name = name;
    }
    query->connection->signal();
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (eol == 0 && info) {
        query->source.found = true;
        query->source.name = info->name;
        query->source.spec = info->sample_spec;
    }
    query->connection->signal();
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<Query*>(userdata);
    if (eol == 0 && info && info->monitor_source_name) {
        query->source.found = true;
        query->source.name = info->monitor_source_name;
        query->source.spec = info->sample_spec;
    }
    query->connection->signal();
}

// The source to record from: the default source, or the default sink's
// monitor. Not found when no server runs or there is no such device.
SourceInfo find_default(bool loopback) {
    auto connection = PulseConnection::open(CLIENT_NAME);
    if (!connection) return {};
    const auto& pulse = *connection.value();
    Query query{&pulse, loopback, {}, {}};
    PulseConnection::Lock lock(pulse);
    pulse.wait_for(pa_context_get_server_info(pulse.context(), on_server_info, &query));
    if (query.default_name.empty()) return {};
    if (loopback) {
        pulse.wait_for(
            pa_context_get_sink_info_by_name(pulse.context(), query.default_name.c_str(), on_sink_info, &query));
    } else {
        pulse.wait_for(
            pa_context_get_source_info_by_name(pulse.context(), query.default_name.c_str(), on_source_info, &query));
    }
    return query.source;
}

class PulseStream final : public CaptureStream {
public:
    PulseStream(std::unique_ptr<PulseConnection> connection, DataCallback on_data, ErrorCallback on_error)
        : connection_(std::move(connection)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~PulseStream() override {
        if (stream_) {
            PulseConnection::Lock lock(*connection_);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        // connection_ goes next: it stops the loop and joins its thread.
    }

    base::Result<void> connect(const std::string& source, const StreamConfig& config) {
        PulseConnection::Lock lock(*connection_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        if (!pa_sample_spec_valid(&spec)) return base::fail("invalid sample format");
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_->context(), "capture", &spec, &map);
        if (!stream_) return base::fail(connection_->last_error());
        pa_stream_set_state_callback(stream_, on_state, this);
        pa_stream_set_read_callback(stream_, on_read, this);

        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(FRAGMENT_MS * PA_USEC_PER_MSEC, &spec));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
            return base::fail(connection_->last_error());
        }
        for (;;) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return base::fail(connection_->last_error());
            connection_->wait();
        }
        ready_ = true;
        return {};
    }

    base::Result<void> play() override {
        PulseConnection::Lock lock(*connection_);
        struct Done {
            const PulseConnection* connection;
            int success = 0;
        } done{connection_.get()};
        connection_->wait_for(pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* userdata) {
                auto* done = static_cast<Done*>(userdata);
                done->success = success;
                done->connection->signal();
            },
            &done));
        if (!done.success) return base::fail(connection_->last_error());
        return {};
    }

private:
    static void on_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            self->on_error_(self->connection_->last_error());
        }
        self->connection_->signal();
    }

    // The capture thread's data path: hand each fragment over as it is.
    // The library says how much is readable, so no peek is spent on
    // finding the end (each library call checks for a fork with a system
    // call); a peek that finds nothing still ends the turn.
    static void on_read(pa_stream* stream, std::size_t readable, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        while (readable > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (data null) carries no samples.
            if (data) self->on_data_(std::span(static_cast<const float*>(data), bytes / sizeof(float)));
            pa_stream_drop(stream);
            readable -= std::min(bytes, readable);
        }
    }

    std::unique_ptr<PulseConnection> connection_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
};

class PulseDevice final : public CaptureDevice {
public:
    PulseDevice(SourceInfo source, bool loopback) : source_(std::move(source)), loopback_(loopback) {}

    base::Result<StreamConfig> default_config() override {
        return StreamConfig{source_.spec.channels, source_.spec.rate};
    }

    base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const StreamConfig& config,
                                                                      DataCallback on_data,
                                                                      ErrorCallback on_error) override {
        auto connection = PulseConnection::open(CLIENT_NAME, loopback_ ? LOOPBACK_THREAD : MICROPHONE_THREAD);
        if (!connection) return base::fail(connection.error());
        auto stream = std::make_unique<PulseStream>(std::move(connection.value()), std::move(on_data),
                                                    std::move(on_error));
        if (auto connected = stream->connect(source_.name, config); !connected) {
            return base::fail(connected.error());
        }
        return std::unique_ptr<CaptureStream>(std::move(stream));
    }

private:
    SourceInfo source_;
    bool loopback_;
};

class PulseHost final : public AudioHost {
public:
    std::unique_ptr<CaptureDevice> default_input_device() override { return device(false); }
    std::unique_ptr<CaptureDevice> default_output_device() override { return device(true); }

private:
    static std::unique_ptr<CaptureDevice> device(bool loopback) {
        auto source = find_default(loopback);
        if (!source.found) return nullptr;
        return std::make_unique<PulseDevice>(std::move(source), loopback);
    }
};

}  // namespace

AudioHost& default_audio_host() {
    static PulseHost host;
    return host;
}

}  // namespace audio
