// Process-wide state that the session commands share with the session
// threads: one run state per session kind and the current access token.
//
// Every operation takes its lock for a single read or write; none is held
// while a thread is started, a socket or capture is used or an event is
// emitted, and no code holds two of these locks at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "audio/audio_events.h"
#include "base/result.h"

namespace audio {

enum class SessionRunState { Free, Running, Closing };

// The lock-guarded run state of one session kind.
class SessionRunCell {
public:
    SessionRunState get() const;
    // Whether the running flag is set (the state is Running).
    bool is_running() const;
    // Free -> Running; false (and no change) otherwise.
    bool try_claim();
    // Running -> Closing; Free and Closing stay as they are.
    void clear_running();
    // Back to Free: only the session's main thread, as its last step.
    void release();

private:
    mutable std::mutex mutex_;
    SessionRunState state_ = SessionRunState::Free;
};

// Releases a session kind's run state when the session's main thread leaves
// its body, whichever way: declared first, it runs after every other release.
class RunStateRelease {
public:
    explicit RunStateRelease(SessionRunCell& run_state) : run_state_(run_state) {}
    ~RunStateRelease() { run_state_.release(); }
    RunStateRelease(const RunStateRelease&) = delete;
    RunStateRelease& operator=(const RunStateRelease&) = delete;

private:
    SessionRunCell& run_state_;
};

// Microphone-only, system-audio and dual-audio session kinds.
extern SessionRunCell MIC_SESSION_RUNNING;
extern SessionRunCell INTERVIEW_SESSION_RUNNING;
extern SessionRunCell VELK_INTERVIEW_RUNNING;

// `AUDIO_TOKEN`: the latest access token the page handed over; empty at start.
std::string audio_token_copy();
void set_audio_token(std::string token);

// What a start command hands to its session thread, which owns it.
struct SessionArgs {
    AppHandle app;
    std::string access_token;
    std::string keyterms;
};

inline constexpr std::string_view STILL_CLOSING_TEXT =
    "The previous audio session is still closing - wait a moment and click Start again.";
inline constexpr std::string_view THREAD_START_FAILED_TEXT = "Could not start the audio session thread";

// Starts `work` on a new detached thread; false when the system refuses.
using ThreadLauncher = std::function<bool(std::function<void()> work)>;
bool launch_detached_thread(std::function<void()> work);

// The start command's procedure: claims `cell`, then runs `body(args)` on a
// new detached thread and returns at once. Fails with STILL_CLOSING_TEXT
// while the kind is not Free; if no thread can be started the kind is set
// back to Free and the start fails with THREAD_START_FAILED_TEXT.
base::Result<void> start_session(SessionRunCell& cell, SessionArgs args, void (*body)(SessionArgs),
                                  const ThreadLauncher& launch = launch_detached_thread);

}  // namespace audio
