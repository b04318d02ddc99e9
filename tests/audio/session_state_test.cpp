/*
 * Tests the three-state run cell that guards one session kind, and the start_session helper that
 * claims a cell before it launches a thread. A table drives each action (claim, clear, release)
 * from each state, and put_in reaches the starting state only through the cell's own calls. The
 * start_session tests check four things: the arguments reach the body, a Running or Closing cell
 * refuses a start without calling the launcher, a launcher that returns false frees the cell
 * again, and separate cells do not block each other. The global audio token is checked to store an
 * empty string as given.
 */
#include "audio/session_state.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using audio::SessionRunCell;
using audio::SessionRunState;

// Gives readable state names for failure messages; the "?" fallback covers any value outside the
// three enumerators.
const char* name(SessionRunState state) {
    switch (state) {
        case SessionRunState::Free: return "Free";
        case SessionRunState::Running: return "Running";
        case SessionRunState::Closing: return "Closing";
    }
    return "?";
}

// Reaches a state only through public transitions: Running takes one successful claim, and Closing
// takes a claim followed by clear_running. Free takes nothing, so a fresh cell is expected to
// start Free, and the first table row checks that it claims to Running.
void put_in(SessionRunCell& cell, SessionRunState state) {
    if (state != SessionRunState::Free) {
        EXPECT_TRUE(cell.try_claim());
    }
    if (state == SessionRunState::Closing) cell.clear_running();
}

TEST(SessionRunCell, Transitions) {
    struct Case {
        SessionRunState from;
        const char* action;
        SessionRunState to;
        bool result;  // of try_claim; true otherwise
    };
    // Each row is one transition. For example, Running with "clear" must end in Closing, while
    // clear on Free or Closing leaves the state alone, and release returns both Running and
    // Closing to Free.
    const Case cases[] = {
        {SessionRunState::Free, "claim", SessionRunState::Running, true},
        {SessionRunState::Running, "claim", SessionRunState::Running, false},
        {SessionRunState::Closing, "claim", SessionRunState::Closing, false},
        {SessionRunState::Running, "clear", SessionRunState::Closing, true},
        {SessionRunState::Free, "clear", SessionRunState::Free, true},
        {SessionRunState::Closing, "clear", SessionRunState::Closing, true},
        {SessionRunState::Running, "release", SessionRunState::Free, true},
        {SessionRunState::Closing, "release", SessionRunState::Free, true},
    };
    for (const auto& c : cases) {
        SessionRunCell cell;
        put_in(cell, c.from);
        // Stays true for clear and release, which return nothing, so their rows expect true.
        bool result = true;
        const std::string action = c.action;
        if (action == "claim") result = cell.try_claim();
        if (action == "clear") cell.clear_running();
        if (action == "release") cell.release();
        EXPECT_EQ(cell.get(), c.to) << name(c.from) << " " << action;
        EXPECT_EQ(result, c.result) << name(c.from) << " " << action;
        // is_running must agree with get and be true only in Running, so a Closing cell does not
        // count as running.
        EXPECT_EQ(cell.is_running(), c.to == SessionRunState::Running) << name(c.from) << " " << action;
    }
}

// The body is a plain function, so it reaches the test's promise through a global pointer that the
// test sets before the start and resets afterwards.
void record_token_body(audio::SessionArgs args);
std::promise<audio::SessionArgs>* body_seen = nullptr;
void record_token_body(audio::SessionArgs args) { body_seen->set_value(std::move(args)); }
void idle_body(audio::SessionArgs) {}

TEST(StartSession, ClaimsTheKindAndHandsTheArgumentsToTheThread) {
    SessionRunCell cell;
    std::promise<audio::SessionArgs> seen;
    body_seen = &seen;
    auto started = audio::start_session(cell, {{}, "tok en", ""}, record_token_body);
    ASSERT_TRUE(started.ok()) << started.error();
    auto future = seen.get_future();
    // Waits for the body to run on the started thread; the 20-second limit ends the test instead
    // of hanging it if the body never runs.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto args = future.get();
    EXPECT_EQ(args.access_token, "tok en");
    EXPECT_EQ(args.keyterms, "");
    // The body did not release the kind, so it is still claimed.
    EXPECT_EQ(cell.get(), SessionRunState::Running);
    body_seen = nullptr;
}

TEST(StartSession, IsRefusedUntilTheKindIsFree) {
    for (auto state : {SessionRunState::Running, SessionRunState::Closing}) {
        SessionRunCell cell;
        put_in(cell, state);
        bool launched = false;
        // The fourth argument is the launcher; the flag records whether start_session ever called
        // it.
        auto started = audio::start_session(cell, {}, idle_body, [&](std::function<void()>) {
            launched = true;
            return true;
        });
        ASSERT_FALSE(started.ok()) << name(state);
        EXPECT_EQ(started.error(), audio::STILL_CLOSING_TEXT) << name(state);
        EXPECT_FALSE(launched) << name(state);
        // A refused start leaves the cell exactly in the state it was in.
        EXPECT_EQ(cell.get(), state);
    }
}

TEST(StartSession, ARefusedThreadGivesTheKindBack) {
    SessionRunCell cell;
    // A launcher that returns false stands for a thread that could not be started.
    auto started = audio::start_session(cell, {}, idle_body, [](std::function<void()>) { return false; });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), audio::THREAD_START_FAILED_TEXT);
    EXPECT_EQ(cell.get(), SessionRunState::Free);
    // The next start succeeds, which shows that the failed start released the cell instead of
    // leaving it claimed.
    EXPECT_TRUE(audio::start_session(cell, {}, idle_body, [](std::function<void()>) { return true; }).ok());
}

TEST(StartSession, KindsAreIndependent) {
    SessionRunCell a;
    SessionRunCell b;
    const auto launch = [](std::function<void()>) { return true; };
    ASSERT_TRUE(audio::start_session(a, {}, idle_body, launch).ok());
    EXPECT_TRUE(audio::start_session(b, {}, idle_body, launch).ok());
    // A second start on cell a fails because a is still claimed, even though b was started in
    // between.
    EXPECT_FALSE(audio::start_session(a, {}, idle_body, launch).ok());
}

TEST(AudioToken, StoresWhatItIsGivenEmptyIncluded) {
    // The token is global state, so this test sets it to the empty string at the end.
    audio::set_audio_token("first");
    EXPECT_EQ(audio::audio_token_copy(), "first");
    audio::set_audio_token("");
    EXPECT_EQ(audio::audio_token_copy(), "");
}

}  // namespace
