/*
 * Tests command_table() and invoke_handler, which looks a command name up in the table, reads its
 * arguments in table order and runs the row's body. invoke returns whether the dispatcher claimed
 * the name together with what its responder recorded, so a test can tell an unknown name (handled
 * false, never settled) from a known one that failed.
 */
#include "command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using base::Json;

struct Answer {
    bool settled = false;
    bool ok = false;
    Json value;
};

// Runs one invocation through the dispatcher and records its answer.
std::pair<bool, Answer> invoke(const std::string& command, Json args) {
    // The answer is shared with the responder, so a responder kept and called later still writes
    // to live memory; the copy returned shows only what was settled by the time invoke_handler
    // returned.
    auto answer = std::make_shared<Answer>();
    shell::Invocation invocation;
    invocation.command = command;
    invocation.body = std::move(args);
    invocation.window_label = "main";
    invocation.responder = shell::Responder([answer](bool ok, const Json& value) {
        answer->settled = true;
        answer->ok = ok;
        answer->value = value;
    });
    // true means the table held the command; false leaves it to the shell.
    const bool handled = invoke_handler(invocation);
    return {handled, *answer};
}

TEST(CommandTable, HoldsEachCommandOnce) {
    std::set<std::string_view> names;
    for (const auto& row : command_table()) {
        names.insert(row.name);
        // A row's arg_count must not exceed the arguments it lists, and every row needs a body.
        EXPECT_LE(row.arg_count, row.args.size()) << row.name;
        EXPECT_NE(row.body, nullptr) << row.name;
    }
    // Equal sizes mean no name appears twice, since the set drops duplicates.
    EXPECT_EQ(names.size(), command_table().size());
}

TEST(CommandTable, UnknownNamesAreLeftToTheShell) {
    // Lookup is exact and case-sensitive: case changes, surrounding spaces, a hyphen for the
    // underscore and plugin-prefixed names are all left unhandled and the responder is never
    // called.
    for (const char* name : {"Quit", "quit ", " quit", "QUIT", "", "capture-region", "plugin:window|show"}) {
        auto [handled, answer] = invoke(name, Json::object());
        EXPECT_FALSE(handled) << '"' << name << '"';
        EXPECT_FALSE(answer.settled) << '"' << name << '"';
    }
}

struct Rejection {
    const char* command;
    const char* args;
    const char* expected;
};

TEST(CommandTable, ArgumentFailuresStopBeforeTheBody) {
    // Each failure is still handled: the responder settles with ok false and the error text as the
    // value, and the row's body does not run.
    const Rejection cases[] = {
        {"capture_region", R"({"x":"10","y":0,"w":1,"h":1})",
         "invalid args `x` for command `capture_region`: invalid type: string \"10\", expected f64"},
        // Arguments are read in table order; the first failure wins.
        {"capture_region", R"({"x":1,"y":null})",
         "invalid args `y` for command `capture_region`: invalid type: null, expected f64"},
        {"toggle_invisibility", R"({})",
         "invalid args `invisible` for command `toggle_invisibility`: command toggle_invisibility missing required key "
         "invisible"},
        {"toggle_invisibility", R"({"invisible":1})",
         "invalid args `invisible` for command `toggle_invisibility`: invalid type: integer `1`, expected a boolean"},
        {"start_interview_deepgram", R"({"authToken":"t"})",
         "invalid args `extraKeyterms` for command `start_interview_deepgram`: command start_interview_deepgram "
         "missing required key extraKeyterms"},
        {"set_audio_token", R"({"token":null})",
         "invalid args `token` for command `set_audio_token`: invalid type: null, expected a string"},
        {"debug_log", R"({"message":"misspelt"})",
         "invalid args `msg` for command `debug_log`: command debug_log missing required key msg"},
    };
    for (const auto& c : cases) {
        auto [handled, answer] = invoke(c.command, Json::parse(c.args));
        EXPECT_TRUE(handled) << c.command;
        ASSERT_TRUE(answer.settled) << c.command;
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.value, c.expected) << c.command << " " << c.args;
    }
}

TEST(CommandTable, DebugLogAnswersNullAndIgnoresExtraKeys) {
    // debug_log answers ok with null; the newline in msg and the extra key cause no error.
    auto [handled, answer] = invoke("debug_log", Json{{"msg", "hello\nworld"}, {"extra", true}});
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
}

}  // namespace
