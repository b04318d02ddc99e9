/*
 * Drives the session commands through invoke_handler and checks their answers against the global
 * run cells. Each kind pairs a start and a stop command with its cell; the tests move the cell by
 * hand with try_claim, clear_running and release, and release it at the end of each pass because
 * the cells outlive the test.
 */
#include <gtest/gtest.h>

#include "audio/session_state.h"
#include "command_table.h"

namespace {

using base::Json;

struct Answer {
    bool ok = false;
    Json value;
};

// The responder writes into a local captured by reference, and its fields are read right after
// invoke_handler returns, so these checks rely on the command answering before it returns.
Answer invoke(const std::string& command, Json args) {
    Answer answer;
    shell::Invocation invocation;
    invocation.command = command;
    invocation.body = std::move(args);
    invocation.window_label = "main";
    invocation.responder = shell::Responder([&answer](bool ok, const Json& value) {
        answer.ok = ok;
        answer.value = value;
    });
    EXPECT_TRUE(invoke_handler(invocation)) << command;
    return answer;
}

struct Kind {
    const char* start;
    const char* stop;
    audio::SessionRunCell& cell;
};

Kind kinds[] = {
    {"start_deepgram", "stop_deepgram", audio::MIC_SESSION_RUNNING},
    {"start_interview_deepgram", "stop_interview_deepgram", audio::INTERVIEW_SESSION_RUNNING},
    {"start_velk_interview_deepgram", "stop_velk_interview_deepgram", audio::VELK_INTERVIEW_RUNNING},
};

const Json START_ARGS{{"authToken", "t"}, {"extraKeyterms", ""}};

TEST(SessionCommands, AStartIsRefusedWhileTheKindRunsOrCloses) {
    for (auto& kind : kinds) {
        ASSERT_TRUE(kind.cell.try_claim()) << kind.start;
        for (int round = 0; round < 2; ++round) {  // Running, then Closing
            const auto answer = invoke(kind.start, START_ARGS);
            EXPECT_FALSE(answer.ok) << kind.start;
            // Both Running and Closing refuse a start with the same text.
            EXPECT_EQ(answer.value, Json(audio::STILL_CLOSING_TEXT)) << kind.start;
            // clear_running turns Running into Closing; the second call leaves it Closing, as
            // checked after the loop.
            kind.cell.clear_running();
        }
        EXPECT_EQ(kind.cell.get(), audio::SessionRunState::Closing) << kind.start;
        kind.cell.release();
    }
}

TEST(SessionCommands, StopOnlyAsksARunningSessionToEnd) {
    for (auto& kind : kinds) {
        // Stop with nothing running still succeeds and leaves the cell Free.
        EXPECT_TRUE(invoke(kind.stop, Json::object()).ok) << kind.stop;
        EXPECT_EQ(kind.cell.get(), audio::SessionRunState::Free) << kind.stop << " with nothing running";
        ASSERT_TRUE(kind.cell.try_claim());
        const auto answer = invoke(kind.stop, Json::object());
        EXPECT_TRUE(answer.ok);
        EXPECT_TRUE(answer.value.is_null());
        EXPECT_EQ(kind.cell.get(), audio::SessionRunState::Closing) << kind.stop;
        EXPECT_TRUE(invoke(kind.stop, Json::object()).ok) << "a second stop";
        EXPECT_EQ(kind.cell.get(), audio::SessionRunState::Closing) << kind.stop;
        kind.cell.release();
    }
}

TEST(SessionCommands, SetAudioTokenReplacesTheToken) {
    // The empty token is included, so an empty token is accepted and reads back as empty.
    for (const char* token : {"abc+/=", ""}) {
        const auto answer = invoke("set_audio_token", Json{{"token", token}});
        EXPECT_TRUE(answer.ok);
        EXPECT_TRUE(answer.value.is_null());
        EXPECT_EQ(audio::audio_token_copy(), token);
    }
}

}  // namespace
