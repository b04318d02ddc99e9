// The page side of the shell: the script that defines window.__VELKARO__,
// the messages pages post, and the scripts native code runs to answer them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/invocation.h"
#include "base/json.h"
#include "base/result.h"

namespace shell {

// Origin of the embedded pages, and the page address of a file in them.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";
std::string app_page_url(std::string_view file);

// True for URLs of the app's own origin (and of the development server when
// one is configured). Compares scheme, host and port exactly.
bool is_same_origin(std::string_view url, std::string_view origin);
// "scheme://host[:port]" of a URL, empty when it has none.
std::string url_origin(std::string_view url);

// The page pattern ("scheme://host/*") under which a web view injects
// scripts into the pages of a URL's origin. Such patterns hold no port, so
// messages are still checked against the exact origin.
std::string page_match_pattern(std::string_view url);

struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    std::variant<base::Json, RawBytes> body;
    // Set when the message is well formed but must be answered with this
    // error instead of being run.
    std::optional<std::string> refusal;
};

// Deeper values would be copied and printed by recursive code on the UI
// thread's stack.
inline constexpr int MAX_PAGE_MESSAGE_DEPTH = 128;

// Parses {"id":N,"cmd":"...","args":{...}} or {"id":N,"cmd":"...","bytes":"<base64>"}.
// A message nested deeper than MAX_PAGE_MESSAGE_DEPTH keeps its id and
// command and gets a refusal; the deep part is never built.
base::Result<PageMessage> parse_page_message(std::string_view text);

// Scripts evaluated in a page.
std::string settle_script(std::uint64_t id, bool ok, const base::Json& value);
std::string event_script(std::string_view event, const base::Json& payload);

// Defines window.__VELKARO__ for a window. `post_expression` is the
// platform's way to post a string to native code, as a JS function
// expression taking one string.
std::string bridge_script(std::string_view label, std::string_view post_expression);

// JSON text safe to place inside a script.
std::string script_json(const base::Json& value);

}  // namespace shell
