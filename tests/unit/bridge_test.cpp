/*
 * Tests the page bridge's text rules: parsing a page message into id, command and body, refusing
 * but still answering messages nested past 128 levels, comparing origins by scheme, host and port,
 * reducing a URL to a match pattern without the port, and building scripts that carry JSON without
 * closing a script tag. A message that parses but is too deep comes back ok with a refusal set, so
 * the caller can still answer it.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

namespace {

TEST(Bridge, ParsesInvocationMessages) {
    auto msg = shell::parse_page_message(R"({"id":7,"cmd":"capture_region","args":{"x":10}})");
    ASSERT_TRUE(msg.ok()) << msg.error();
    EXPECT_EQ(msg.value().id, 7u);
    EXPECT_EQ(msg.value().command, "capture_region");
    EXPECT_EQ(std::get<base::Json>(msg.value().body)["x"], 10);

    // A "bytes" field is base64 text and becomes a RawBytes body instead of Json.
    auto bytes = shell::parse_page_message(R"({"id":1,"cmd":"debug_log","bytes":"AAEC/w=="})");
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::get<shell::RawBytes>(bytes.value().body), (shell::RawBytes{0, 1, 2, 255}));

    auto no_args = shell::parse_page_message(R"({"id":2,"cmd":"quit"})");
    ASSERT_TRUE(no_args.ok());
    // With neither args nor bytes the body is an empty Json object, not null.
    EXPECT_TRUE(std::get<base::Json>(no_args.value().body).is_object());
}

TEST(Bridge, RejectsMalformedMessages) {
    // Refused: empty or non-JSON text, a non-object, a missing, negative or string id, a missing
    // or non-string cmd, and a bytes field that is not valid base64 or not a string.
    for (const char* text : {"", "[]", "not json", R"({"cmd":"quit"})", R"({"id":-1,"cmd":"quit"})",
                             R"({"id":"1","cmd":"quit"})", R"({"id":1})", R"({"id":1,"cmd":5})",
                             R"({"id":1,"cmd":"x","bytes":"%%%"})", R"({"id":1,"cmd":"x","bytes":3})"}) {
        EXPECT_FALSE(shell::parse_page_message(text).ok()) << text;
    }
}

// {"id":9,"cmd":"plugin:event|emit","args":{"event":"e","payload":[[[...]]]}}
// with the payload's arrays nested so that the deepest sits at `depth`.
std::string nested_message(std::size_t depth) {
    // depth must be 2 or more; depth 3 gives one empty array as the payload and depth 128 gives
    // 126 nested arrays.
    const std::size_t arrays = depth - 2;  // the message and its args are two levels
    return R"({"id":9,"cmd":"plugin:event|emit","args":{"event":"e","payload":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
}

TEST(Bridge, DeeplyNestedMessagesAreRefusedButAnswered) {
    const std::pair<std::size_t, bool> cases[] = {{3, true}, {128, true}, {129, false}, {130, false}, {100000, false}};
    for (const auto& [depth, runs] : cases) {
        // Every depth still parses with its id and command so the page gets an answer; depth 128
        // runs, while 129 and beyond only carry the refusal.
        auto msg = shell::parse_page_message(nested_message(depth));
        ASSERT_TRUE(msg.ok()) << depth << ": " << msg.error();
        EXPECT_EQ(msg.value().id, 9u) << depth;
        EXPECT_EQ(msg.value().command, "plugin:event|emit") << depth;
        EXPECT_EQ(!msg.value().refusal.has_value(), runs) << depth;
        if (!runs) {
            EXPECT_EQ(*msg.value().refusal, "bridge message is nested more than 128 levels deep");
        }
    }
    // The command comes after the deep part: it is still read.
    auto late = shell::parse_page_message(R"({"args":{"p":)" + std::string(500, '[') + std::string(500, ']') +
                                          R"(},"cmd":"debug_log","id":4})");
    // The deep args come before cmd and id, so parsing continues past the refused part and the
    // command is still known.
    ASSERT_TRUE(late.ok()) << late.error();
    EXPECT_EQ(late.value().command, "debug_log");
    EXPECT_TRUE(late.value().refusal.has_value());
}

TEST(Bridge, OriginsCompareSchemeHostAndPort) {
    // Scheme and host compare without regard to case and the path is ignored; a longer host, user
    // info before @, another scheme, another port, about:blank and an empty URL all fail.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"app://localhost/index.html", "app://localhost", true},
        {"app://localhost", "app://localhost", true},
        {"APP://LOCALHOST/index.html", "app://localhost", true},
        {"app://localhost.evil.com/index.html", "app://localhost", false},
        {"app://localhost@evil.com/", "app://localhost", false},
        {"https://localhost/index.html", "app://localhost", false},
        {"http://localhost:1420/", "http://localhost:1420/", true},
        {"http://localhost:1421/", "http://localhost:1420/", false},
        {"about:blank", "app://localhost", false},
        {"", "app://localhost", false},
    };
    for (const auto& [url, origin, expected] : cases) {
        EXPECT_EQ(shell::is_same_origin(url, origin), expected) << url << " vs " << origin;
    }
}

TEST(Bridge, PageMatchPatternsDropThePort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://localhost:1420/", "http://localhost/*"},
        {"app://localhost/index.html", "app://localhost/*"},
        {"https://Example.com:8443/a?b#c", "https://example.com/*"},
        {"not a url", ""},
    };
    for (const auto& [url, pattern] : cases) EXPECT_EQ(shell::page_match_pattern(url), pattern) << url;
}

TEST(Bridge, ScriptsCarryJsonSafely) {
    const auto script = shell::settle_script(3, false, "</script>\xE2\x80\xA8");
    EXPECT_EQ(script.find("</script>"), std::string::npos);
    EXPECT_NE(script.find("\\u2028"), std::string::npos);
    EXPECT_NE(script.find("settle(3,false,"), std::string::npos);
    // Invalid UTF-8 from a body must not throw while answering.
    EXPECT_NO_THROW(shell::event_script("transcription-chunk", std::string("\xff\xfe")));
    // The label is embedded as a JSON string, so its double quote is escaped.
    const auto bridge = shell::bridge_script("main\"quote", "(t) => t");
    EXPECT_NE(bridge.find(R"(const label = "main\"quote";)"), std::string::npos);
}

}  // namespace
