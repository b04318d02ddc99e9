// Whether the microphone and loopback capture of the system's output can be
// used, and the Settings pages where the user can change that.
#pragma once

#include <string>
#include <string_view>

#include "audio/capture_device.h"
#include "desktop/consent_store.h"
#include "base/json.h"
#include "base/result.h"

namespace desktop {

// {"mic": "authorized" | "denied" | "no_device", "screen_recording": bool}.
// Never fails. Builds a loopback stream and releases it unstarted.
base::Json check_audio_permissions(audio::AudioHost& host, RegistryReader& registry);

// {"mic_requested": true, "screen_recording_requested": true}: there is no
// prompt to raise, so nothing happens.
base::Json request_audio_permissions();

// "ms-settings:privacy-microphone" for exactly "microphone", else "ms-settings:sound".
std::string_view settings_page_for(std::string_view pane);

// Opens the page; "Failed to open Settings: {}" when it cannot be opened.
base::Result<void> open_privacy_settings(std::string_view pane);

// The platform's way to show a Settings page (fails with the system's text).
base::Result<void> open_settings_page(std::string_view uri);

}  // namespace desktop
