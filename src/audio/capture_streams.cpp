/*
 * Opens a running capture that down-mixes into a shared sample buffer, from either the default
 * microphone or loopback of the default output device. The two public entry points differ only in
 * the device they ask the host for, the failure texts and the error-line prefix. open_downmixed
 * does the shared work in a fixed order: it reads the default configuration, picks and reports the
 * send rate, creates the buffer and down-mix state, builds the stream, starts it, and only then
 * moves the device into the result.
 */
#include "audio/capture_streams.h"

#include <fmt/format.h>

#include "audio/audio_events.h"
#include "audio/downmix.h"

namespace audio {

namespace {

// The failure texts of one kind of stream. Every field but no_device is a format string whose one
// {} takes the system's description.
struct OpenTexts {
    std::string_view no_device;
    std::string_view config_error;
    std::string_view stream_error;
    std::string_view start_error;
};

constexpr OpenTexts MICROPHONE_TEXTS{NO_MICROPHONE_TEXT, "Microphone config error: {}", "Microphone stream error: {}",
                                     "Microphone start error: {}"};

// fmt::runtime is needed because the format text is chosen at run time and is not a compile-time
// constant.
base::Error failure(std::string_view text, const std::string& description) {
    return base::fail(fmt::format(fmt::runtime(text), description));
}

// Steps shared by every down-mixing stream: configuration, buffer and
// state, build, start. Whatever was made is released on failure.
base::Result<DownmixedCapture> open_downmixed(
    std::unique_ptr<CaptureDevice> device, const OpenTexts& texts, std::string error_line_prefix,
    const std::function<void(const StreamConfig&, std::uint32_t)>& on_config) {
    // A missing device fails with its text as it stands, with nothing formatted into it.
    if (!device) return base::fail(std::string(texts.no_device));
    auto config = device->default_config();
    if (!config) return failure(texts.config_error, config.error());

    DownmixedCapture capture;
    capture.device_config = config.value();
    // For example, a 48000 Hz device sends at 16000 Hz, and an 8000 Hz device sends at 8000 Hz.
    capture.send_rate = send_rate_for(capture.device_config.sample_rate);
    if (on_config) on_config(capture.device_config, capture.send_rate);
    capture.buffer = std::make_shared<SharedSampleBuffer>();

    // The data callback holds its own share of the state, so the state lives as long as the stream
    // keeps that callback.
    auto state = std::make_shared<DownmixState>(capture.buffer, capture.device_config.sample_rate,
                                                capture.device_config.channels);
    auto stream = device->build_input_stream(
        capture.device_config, [state](std::span<const float> block) { downmix_data_callback(*state, block); },
        // A stream reports an error once and then delivers nothing more.
        [prefix = std::move(error_line_prefix), buffer = capture.buffer](const std::string& description) {
            log_line(prefix + description);
            buffer->mark_capture_stopped();
        });
    if (!stream) return failure(texts.stream_error, stream.error());
    capture.stream = std::move(stream.value());
    if (auto started = capture.stream->play(); !started) return failure(texts.start_error, started.error());
    // On any earlier return, the partly filled capture and the local device are destroyed. The
    // struct declares stream after device, and members are destroyed in reverse order, so the
    // stream is always released before the device it came from.
    capture.device = std::move(device);
    return capture;
}

}  // namespace

base::Result<MicrophoneCapture> open_microphone(AudioHost& host) {
    auto capture = open_downmixed(host.default_input_device(), MICROPHONE_TEXTS, "[mic] Error: ", {});
    if (capture) {
        const auto& opened = capture.value();
        log_line(fmt::format("[mic] Opened at {}Hz, {}ch - sending {}Hz mono", opened.device_config.sample_rate,
                             opened.device_config.channels, opened.send_rate));
    }
    return capture;
}

base::Result<DownmixedCapture> open_loopback_capture(
    AudioHost& host, std::string_view no_device_text, std::string error_line_prefix,
    const std::function<void(const StreamConfig&, std::uint32_t send_rate)>& on_config) {
    const OpenTexts texts{no_device_text, "Audio config error: {}", "Loopback stream error: {}",
                          "Loopback play error: {}"};
    return open_downmixed(host.default_output_device(), texts, std::move(error_line_prefix), on_config);
}

}  // namespace audio
