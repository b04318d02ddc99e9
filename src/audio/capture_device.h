// The audio capture library the sessions use: default devices, their
// default configuration, and 32-bit float capture streams. A stream built
// on an output device captures what that device plays (loopback).
//
// Backends: capture_device_pulse.cpp (PulseAudio: the default source, and
// the monitor of the default sink for loopback) and
// capture_device_wasapi.cpp (WASAPI: the default capture endpoint, and
// loopback of the default render endpoint). Failures carry the library's
// own description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace audio {

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// Called on the stream's capture thread with whole interleaved frames.
using DataCallback = std::function<void(std::span<const float> block)>;
// Called on the capture thread with the library's description of an error.
using ErrorCallback = std::function<void(const std::string& description)>;

// A built stream. No data arrives before play(). Destroying it stops the
// capture and waits until its capture thread has ended; the callbacks are
// released with it. Destroy it on a thread other than its capture thread.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    virtual base::Result<void> play() = 0;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // The default input configuration of an input device, the default
    // output configuration of an output device.
    virtual base::Result<StreamConfig> default_config() = 0;
    // An input stream with the library's default buffer size and 32-bit
    // float samples; no time-out.
    virtual base::Result<std::unique_ptr<CaptureStream>> build_input_stream(const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Null when there is none.
    virtual std::unique_ptr<CaptureDevice> default_input_device() = 0;
    virtual std::unique_ptr<CaptureDevice> default_output_device() = 0;
};

// The platform's audio library (the backend CMake chose). Any thread.
AudioHost& default_audio_host();

}  // namespace audio
