/*
 * Tests shell::read_command_arg, which reads one key from an Invocation's body as Text, Boolean or
 * Number and yields either the value or an error text. Each error starts with "invalid args `key`
 * for command `name`: " followed by a missing-key message or a type message naming what was found
 * and what was expected; a RawBytes body fails for every type with its own message.
 */
#include "shell/command_args.h"

#include <gtest/gtest.h>

namespace {

using shell::ArgType;
using base::Json;

// Only the body is set; command and window label stay default.
shell::Invocation with_args(Json args) {
    shell::Invocation invocation;
    invocation.body = std::move(args);
    return invocation;
}

struct RejectCase {
    const char* args;
    const char* key;
    ArgType type;
    const char* expected;
};

TEST(CommandArgs, RejectionTexts) {
    // A non-object body, an absent key and a key differing only in case all give the missing-key
    // message, but a present null gives a type message. Numbers are named by their JSON form,
    // integer for 1 and -3 and floating point for 1.5 and 2.0, so 2.0 is not treated as an
    // integer; arrays and objects are called sequence and map.
    const RejectCase cases[] = {
        {R"({"x":"10"})", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: invalid type: string \"10\", expected f64"},
        {R"({})", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
        {R"([1,2])", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
        {R"("x")", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
        {R"({"x":null})", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: invalid type: null, expected f64"},
        {R"({"x":true})", "x", ArgType::Text,
         "invalid args `x` for command `capture_region`: invalid type: boolean `true`, expected a string"},
        {R"({"x":1})", "x", ArgType::Boolean,
         "invalid args `x` for command `capture_region`: invalid type: integer `1`, expected a boolean"},
        {R"({"x":-3})", "x", ArgType::Boolean,
         "invalid args `x` for command `capture_region`: invalid type: integer `-3`, expected a boolean"},
        {R"({"x":1.5})", "x", ArgType::Text,
         "invalid args `x` for command `capture_region`: invalid type: floating point `1.5`, expected a string"},
        {R"({"x":2.0})", "x", ArgType::Text,
         "invalid args `x` for command `capture_region`: invalid type: floating point `2.0`, expected a string"},
        {R"({"x":[]})", "x", ArgType::Text,
         "invalid args `x` for command `capture_region`: invalid type: sequence, expected a string"},
        {R"({"x":{}})", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: invalid type: map, expected f64"},
        {R"({"X":1})", "x", ArgType::Number,
         "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
    };
    // ASSERT ends the case before error() is read from an unexpected success.
    for (const auto& c : cases) {
        auto result = shell::read_command_arg(with_args(Json::parse(c.args)), "capture_region", c.key, c.type);
        ASSERT_FALSE(result.ok()) << c.args;
        EXPECT_EQ(result.error(), c.expected) << c.args;
    }
}

TEST(CommandArgs, BytesPayloadIsRejectedForEveryType) {
    shell::Invocation invocation;
    invocation.body = shell::RawBytes{1, 2, 3};
    // The message is the same for all three types and names the bytes payload rather than a type.
    for (auto type : {ArgType::Text, ArgType::Boolean, ArgType::Number}) {
        auto result = shell::read_command_arg(invocation, "debug_log", "msg", type);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(),
                  "invalid args `msg` for command `debug_log`: command debug_log expected a value for key msg but the "
                  "IPC call used a bytes payload");
    }
}

TEST(CommandArgs, AcceptedValuesArriveUnchanged) {
    struct Case {
        const char* args;
        ArgType type;
        shell::ArgValue expected;
    };
    const Case cases[] = {
        {R"({"v":10})", ArgType::Number, 10.0},
        {R"({"v":20.5})", ArgType::Number, 20.5},
        {R"({"v":-7})", ArgType::Number, -7.0},
        {R"({"v":18446744073709551615})", ArgType::Number, 18446744073709551615.0},
        {R"({"v":"  padded \u00e9 "})", ArgType::Text, std::string("  padded \xC3\xA9 ")},
        {R"({"v":""})", ArgType::Text, std::string()},
        {R"({"v":false})", ArgType::Boolean, false},
        {R"({"v":true,"extra":1})", ArgType::Boolean, true},
    };
    for (const auto& c : cases) {
        auto result = shell::read_command_arg(with_args(Json::parse(c.args)), "cmd", "v", c.type);
        ASSERT_TRUE(result.ok()) << c.args << ": " << result.error();
        EXPECT_EQ(result.value(), c.expected) << c.args;
    }
}

}  // namespace
