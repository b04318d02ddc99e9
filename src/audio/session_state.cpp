/*
 * Implements the per-kind run-state cells, the shared access token and the two thread launchers. A
 * cell moves Free to Running only through try_claim, Running to Closing through clear_running, and
 * back to Free only through release. start_session ties these together: it claims the cell before
 * any thread exists and gives the claim back when no thread can be started.
 */
#include "audio/session_state.h"

#include "audio/session_env.h"

#include <system_error>
#include <thread>

namespace audio {

SessionRunCell MIC_SESSION_RUNNING;
SessionRunCell INTERVIEW_SESSION_RUNNING;
SessionRunCell VELK_INTERVIEW_RUNNING;

namespace {

std::mutex audio_token_mutex;
std::string audio_token;

}  // namespace

SessionRunState SessionRunCell::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool SessionRunCell::is_running() const { return get() == SessionRunState::Running; }

// The test and the write share one lock, so of two concurrent starts only the one that sees Free
// succeeds.
bool SessionRunCell::try_claim() {
    std::lock_guard lock(mutex_);
    if (state_ != SessionRunState::Free) return false;
    state_ = SessionRunState::Running;
    return true;
}

void SessionRunCell::clear_running() {
    std::lock_guard lock(mutex_);
    // Closing blocks every later try_claim until release, so a Free cell must never be moved to
    // Closing here.
    if (state_ == SessionRunState::Running) state_ = SessionRunState::Closing;
}

void SessionRunCell::release() {
    std::lock_guard lock(mutex_);
    state_ = SessionRunState::Free;
}

// The token is returned by value, so no caller keeps a reference to it after the lock is dropped.
std::string audio_token_copy() {
    std::lock_guard lock(audio_token_mutex);
    return audio_token;
}

void set_audio_token(std::string token) {
    std::lock_guard lock(audio_token_mutex);
    audio_token = std::move(token);
}

bool launch_detached_thread(std::function<void()> work) {
    // Constructing std::thread throws std::system_error when the system cannot start a thread;
    // that exception becomes false here.
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::thread> launch_joinable_thread(std::function<void()> work) {
    try {
        return std::thread(std::move(work));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

base::Result<void> start_session(SessionRunCell& cell, SessionArgs args, void (*body)(SessionArgs),
                                  const ThreadLauncher& launch) {
    // Running from a live session fails here too, with the same still-closing text.
    if (!cell.try_claim()) return base::fail(std::string(STILL_CLOSING_TEXT));
    // The state was Running before the thread existed; a refused thread
    // must give the kind back or no later start could succeed.
    if (!launch([body, args = std::move(args)]() mutable { body(std::move(args)); })) {
        cell.release();
        return base::fail(std::string(THREAD_START_FAILED_TEXT));
    }
    return {};
}

}  // namespace audio
