// Opening the down-mixed capture streams of the sessions: the default
// microphone, and loopback of the default output device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/capture_device.h"
#include "audio/shared_sample_buffer.h"
#include "base/result.h"

namespace audio {

// A running, down-mixing capture. Releasing `stream` stops the capture;
// `buffer` stays alive as long as the session holds it.
struct DownmixedCapture {
    std::unique_ptr<CaptureDevice> device;
    StreamConfig device_config;
    std::shared_ptr<SharedSampleBuffer> buffer;
    std::uint32_t send_rate = 0;
    std::unique_ptr<CaptureStream> stream;
};

inline constexpr std::string_view CAPTURE_STOPPED_TEXT =
    "Audio capture stopped - check your sound device, then click Start again.";

// The microphone of the microphone-only and dual-audio sessions.
using MicrophoneCapture = DownmixedCapture;

inline constexpr std::string_view NO_MICROPHONE_TEXT =
    "No microphone found - connect one or choose an input device in Sound settings.";

// The default microphone, started. Fails with the user-facing texts
// ("No microphone found ...", "Microphone config error: {}", ...).
base::Result<MicrophoneCapture> open_microphone(AudioHost& host);

// Loopback of the default output device, started. `no_device_text` differs
// between the sessions; the other failures are "Audio config error: {}",
// "Loopback stream error: {}" and "Loopback play error: {}".
// `error_line_prefix` tags the error callback's line ("[interview] Stream
// error: "). `on_config` runs once the configuration is known, before the
// stream is built (for the session's log line).
base::Result<DownmixedCapture> open_loopback_capture(
    AudioHost& host, std::string_view no_device_text, std::string error_line_prefix,
    const std::function<void(const StreamConfig&, std::uint32_t send_rate)>& on_config = {});

}  // namespace audio
