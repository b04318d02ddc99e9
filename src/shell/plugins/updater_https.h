// The updater's one HTTP operation: GET over TLS with the program's trust,
// the body handed over as it arrives. Blocking: call on a worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/tls_stream.h"
#include "base/result.h"

namespace shell {

struct HttpsUrl {
    std::string host;       // without brackets
    std::string port;       // "443" unless given
    std::string authority;  // as written, for the Host header
    std::string target;     // path and query
};

// Accepts https:// URLs only (any case of the scheme), without credentials.
base::Result<HttpsUrl> parse_https_url(std::string_view url);

// A URL as texts may show it: up to its first "?" or "#", since a query or
// fragment can carry a token.
std::string redact_url(std::string_view url);
// Every URL in a text (each "://" up to the next blank) shown so.
std::string redact_urls(std::string_view text);

// Redirects followed before a download gives up.
inline constexpr int MAX_REDIRECTS = 5;

struct HttpsSettings {
    net::TlsTrust trust;
    std::chrono::milliseconds connect_timeout{10000};
    // The longest the server may stay silent.
    std::chrono::milliseconds idle_timeout{30000};
};

// Receives the body. Either callback stops the transfer by returning an
// error text, which https_get then returns.
struct HttpsBodySink {
    // Before the first byte: the length the server declared, if it did.
    std::function<std::optional<std::string>(std::optional<std::uint64_t> content_length)> on_start;
    std::function<std::optional<std::string>(std::span<const std::uint8_t> chunk)> on_chunk;
};

// Fetches `url`, following up to MAX_REDIRECTS redirects (HTTPS only).
// Succeeds only for a 200 answer whose body arrived whole (as long as
// declared, or up to the last chunk). `cancel`, when set, ends the transfer
// within about a second.
base::Result<void> https_get(const std::string& url, const HttpsSettings& settings, HttpsBodySink& sink,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace shell
