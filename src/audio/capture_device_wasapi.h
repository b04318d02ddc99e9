// The WASAPI capture stream over an audio client of the caller's choosing.
// The backend activates the endpoint's own client; tests hand in one whose
// device fails.
#pragma once

#include <audioclient.h>

#include <functional>
#include <memory>

#include "audio/capture_device.h"
#include "platform/com_ptr.h"

namespace audio {

// Called once, on the stream's capture thread inside its COM apartment. The
// error is the system's text.
using AudioClientActivator = std::function<base::Result<platform::ComPtr<IAudioClient>>()>;

// What CaptureDevice::build_input_stream returns: the capture thread has
// started and set the client up (shared mode, event driven, 32-bit float,
// loopback when asked). A failure of the client after play() is reported
// once through `on_error` with the system's text, and no data follows.
base::Result<std::unique_ptr<CaptureStream>> build_wasapi_stream(AudioClientActivator activate, bool loopback,
                                                                   const StreamConfig& config, DataCallback on_data,
                                                                   ErrorCallback on_error);

}  // namespace audio
