/*
 * Sends window-plugin commands through shell::handle_core_command against a fake::App and checks
 * which geometry values reach the window. window_command builds an Invocation for the "main"
 * window whose responder stores the answer, and each case gets a fresh fake::App so its journal
 * shows only that command's effect.
 */
#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell/core_commands.h"

namespace {

using base::Json;

struct Answer {
    bool ok = false;
    Json value;
};

// Answer starts with ok false, so a command whose responder is never called reads as refused.
Answer window_command(fake::App& app, std::string_view command, Json args) {
    Answer answer;
    shell::Invocation invocation;
    // The full name carries the "plugin:window|" prefix, while the bare name is passed to
    // handle_core_command separately with the "window" plugin.
    invocation.command = "plugin:window|" + std::string(command);
    invocation.body = std::move(args);
    invocation.window_label = "main";
    invocation.responder = shell::Responder([&answer](bool ok, const Json& value) { answer = {ok, value}; });
    shell::handle_core_command(*app.app, "window", command, invocation);
    return answer;
}

// Numbers from a page never reach the toolkit's int casts unchecked.
TEST(WindowCommands, GeometryIsCheckedBeforeItReachesTheWindow) {
    // Accepted coordinates are rounded to the nearest integer, 10.4 to 10 and -20.6 to -21; 1e300,
    // -1e7, a string, a missing key and widths of 0 or -5 are all refused, while set_min_size also
    // accepts null for both sides.
    const struct {
        const char* command;
        Json args;
        const char* effect;  // the journal entry, or "" when refused
    } cases[] = {
        {"set_position", {{"x", 10.4}, {"y", -20.6}}, "main.position 10,-21"},
        {"set_position", {{"x", 1e300}, {"y", 0}}, ""},
        {"set_position", {{"x", -1e7}, {"y", 0}}, ""},
        {"set_position", {{"x", 0}, {"y", "5"}}, ""},
        {"set_position", {{"x", 0}}, ""},
        {"set_size", {{"width", 140}, {"height", 44}}, "main.size 140x44"},
        {"set_size", {{"width", 1e300}, {"height", 44}}, ""},
        {"set_size", {{"width", 0}, {"height", 44}}, ""},
        {"set_size", {{"width", -5}, {"height", 44}}, ""},
        {"set_min_size", {{"width", 1}, {"height", 1}}, "ok"},
        {"set_min_size", {{"width", nullptr}, {"height", nullptr}}, "ok"},
        {"set_min_size", {{"width", 1e300}, {"height", 1}}, ""},
        {"set_max_size", {{"width", -1}, {"height", 1}}, ""},
        {"set_max_size", {{"width", "wide"}, {"height", 1}}, ""},
    };
    for (const auto& c : cases) {
        fake::App app;
        const auto before = app.journal.entries.size();
        const auto answer = window_command(app, c.command, c.args);
        const std::string effect = c.effect;
        // A case must succeed exactly when its effect is non-empty; "ok" means success with no
        // journal check.
        EXPECT_EQ(answer.ok, !effect.empty()) << c.command << ' ' << c.args.dump() << ": " << answer.value.dump();
        if (effect.empty()) {
            EXPECT_EQ(app.journal.entries.size(), before) << c.command << ' ' << c.args.dump();
        } else if (effect != "ok") {
            // ASSERT stops the case before back() is read when no entry was added.
            ASSERT_EQ(app.journal.entries.size(), before + 1) << c.command << ' ' << c.args.dump();
            EXPECT_EQ(app.journal.entries.back(), effect);
        }
    }
}

}  // namespace
