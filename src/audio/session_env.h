// What a session thread reaches out to: the audio library, the connection
// opener and the thread facility. The session bodies use the real ones;
// tests hand in fakes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "audio/audio_socket.h"
#include "audio/capture_device.h"
#include "audio/reconnect.h"

namespace audio {

// Pause of a loop turn that found no samples.
inline constexpr std::chrono::milliseconds SESSION_TICK{50};

// Starts a thread that the caller joins; none when the system refuses.
using JoinableLauncher = std::function<std::optional<std::thread>(std::function<void()> work)>;
std::optional<std::thread> launch_joinable_thread(std::function<void()> work);

struct SessionEnv {
    AudioHost* host = nullptr;  // null: the platform's default_audio_host()
    Connector connect = [](const std::string& url, const StopCheck& stopped) { return connect_audio_socket(url, stopped); };
    JoinableLauncher launch_thread = launch_joinable_thread;

    AudioHost& audio_host() const { return host ? *host : default_audio_host(); }
};

}  // namespace audio
