/*
 * Downloads one resource over HTTPS and streams its body to a sink. parse_https_url splits the URL
 * and open_tls resolves the host, connects and sets up TLS. https_get then writes a GET, reads the
 * response head, and either follows a redirect with a fresh connection or passes a 200 body to the
 * plain or chunked reader. A Connection owns the TLS stream and a buffer whose unread part begins
 * at an offset. The head reader, line reader and body readers all share that buffer, so each
 * consumes what it used and leaves the rest for the next. Reads time out in short slices, so the
 * cancel flag and the idle limit are checked between them.
 */
#include "shell/plugins/updater_https.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "platform/socket.h"
#include "base/encoding.h"

namespace shell {

namespace {

// The most unparsed bytes kept while looking for the end of the head or of a chunk line; past it
// the answer counts as malformed.
constexpr std::size_t MAX_HEADER_BYTES = 16 * 1024;
// Each fill grows the buffer by this much before reading, then trims it back to what actually
// arrived.
constexpr std::size_t READ_SIZE = 64 * 1024;
// Reads wait this long at a time, so a cancel is seen between them.
constexpr std::chrono::milliseconds READ_SLICE{1000};
constexpr std::string_view MALFORMED = "The update server sent a malformed answer";

// Parses the whole text or nothing: empty text, trailing characters and out-of-range values give
// nullopt. For example "12a" in base 10 stops at 'a', while "1a" in base 16 gives 26.
template <class Number>
std::optional<Number> parse_number(std::string_view text, int base = 10) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The parts of the response head the download acts on. content_length is left empty for chunked
// bodies.
struct ResponseHead {
    int status = 0;
    std::string reason;
    std::optional<std::uint64_t> content_length;
    bool chunked = false;
    std::string location;
};

// Takes the head without its closing blank line. It fails on any field line it cannot split, but
// skips fields it does not use.
base::Result<ResponseHead> parse_head(std::string_view head) {
    const auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    // "HTTP/1.1 200 OK"
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ') {
        return base::fail(std::string(MALFORMED));
    }
    ResponseHead out;
    // The status digits sit at offsets 9 to 11, after "HTTP/1.x ", and the length check guarantees
    // they exist. For example "HTTP/1.1 404 Not Found" gives 404 and the reason "Not Found".
    const auto status = parse_number<int>(status_line.substr(9, 3));
    if (!status) return base::fail(std::string(MALFORMED));
    out.status = *status;
    out.reason = std::string(base::trim_blanks(status_line.substr(12)));
    // With no CRLF the head is only the status line and carries no fields.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const auto colon = line.find(':');
        // Every field line needs a colon; a folded continuation line without one makes the whole
        // head fail.
        if (colon == std::string_view::npos) return base::fail(std::string(MALFORMED));
        // Field names are compared without regard to case and blanks.
        const std::string name = base::ascii_lower(base::trim_blanks(line.substr(0, colon)));
        const std::string_view value = base::trim_blanks(line.substr(colon + 1));
        if (name == "content-length") {
            const auto length = parse_number<std::uint64_t>(value);
            // Two different lengths leave the body's end in doubt.
            if (!length || (out.content_length && *out.content_length != *length)) return base::fail(std::string(MALFORMED));
            // A repeated, identical Content-Length is accepted.
            out.content_length = length;
        } else if (name == "transfer-encoding") {
            const std::string coding = base::ascii_lower(value);
            if (coding != "chunked" && coding != "identity") {
                return base::fail("The update server sent an unsupported transfer coding: " + std::string(value));
            }
            // The last Transfer-Encoding field decides, so a later "identity" clears an earlier
            // "chunked".
            out.chunked = coding == "chunked";
        } else if (name == "location") {
            out.location = std::string(value);
        }
    }
    // A chunked body carries its own end; a length beside it is ignored.
    if (out.chunked) out.content_length.reset();
    return out;
}

class Connection {
public:
    // cancel may be null. settings is held by reference and must outlive the connection.
    Connection(std::unique_ptr<net::TlsStream> tls, const HttpsSettings& settings, const std::atomic<bool>* cancel)
        : tls_(std::move(tls)), settings_(settings), cancel_(cancel) {}

    // Loops over partial writes. A write timeout (WouldBlock) ends the request at once rather than
    // retrying.
    base::Result<void> write_all(std::string_view request) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
        while (!bytes.empty()) {
            const auto sent = tls_->write(bytes);
            if (sent.status != net::IoStatus::Ok) {
                return base::fail(sent.status == net::IoStatus::WouldBlock ? "The update server stopped answering"
                                                                       : "The connection to the update server failed: " + sent.error);
            }
            bytes = bytes.subspan(sent.bytes);
        }
        return {};
    }

    // Reads more into the buffer: true when bytes came, false when the server
    // closed the connection.
    base::Result<bool> fill() {
        // Counts timed-out slices instead of measuring time, taking each WouldBlock as READ_SLICE
        // long. With a 30000 ms idle_timeout, the 30th timeout in a row fails.
        auto waited = std::chrono::milliseconds(0);
        for (;;) {
            if (cancel_ && cancel_->load()) return base::fail("The download was cancelled");
            const std::size_t had = buffer_.size();
            // The read lands straight after the unread bytes; the next resize drops the part that
            // was not filled.
            buffer_.resize(had + READ_SIZE);
            const auto got = tls_->read(std::span(buffer_).subspan(had));
            buffer_.resize(had + (got.status == net::IoStatus::Ok ? got.bytes : 0));
            switch (got.status) {
                case net::IoStatus::Ok:
                    return true;
                case net::IoStatus::Closed:
                    return false;
                case net::IoStatus::WouldBlock:
                    waited += READ_SLICE;
                    if (waited >= settings_.idle_timeout) return base::fail("The update server stopped answering");
                    continue;
                case net::IoStatus::Failed:
                    // Failed leaves the switch, records the error text and reports false like a
                    // close. Callers tell the two apart through broken().
                    break;
            }
            // A connection that drops without TLS's closing message.
            broken_ = got.error;
            return false;
        }
    }

    // Bytes received but not yet consumed.
    std::size_t buffered() const { return buffer_.size() - start_; }
    std::span<const std::uint8_t> data() const { return std::span(buffer_).subspan(start_); }
    std::string_view text() const {
        return {reinterpret_cast<const char*>(buffer_.data() + start_), buffered()};
    }
    // n must not exceed buffered(). Once everything is consumed the buffer is emptied, so a long
    // body does not keep growing it.
    void consume(std::size_t n) {
        start_ += n;
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }
    }
    const std::string& broken() const { return broken_; }

private:
    std::unique_ptr<net::TlsStream> tls_;
    const HttpsSettings& settings_;
    const std::atomic<bool>* cancel_;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::string broken_;
};

// Its fixed prefix is what read_chunked_body looks for to rewrite the message.
std::string broke_off(std::uint64_t got, std::optional<std::uint64_t> total) {
    return total ? fmt::format("The download broke off after {} of {} bytes", got, *total)
                 : fmt::format("The download broke off after {} bytes", got);
}

// Hands the body to the sink, `limit` bytes of it (all of it when nullopt,
// up to the connection's end).
base::Result<void> read_plain_body(Connection& connection, HttpsBodySink& sink, std::optional<std::uint64_t> limit,
                             std::uint64_t& delivered) {
    for (;;) {
        // The bytes still owed before the limit; with no limit everything buffered passes. For
        // example limit 100, delivered 60, buffered 70 gives take 40 and leaves 30 bytes for the
        // next reader.
        const std::uint64_t wanted = limit ? *limit - delivered : UINT64_MAX;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(connection.buffered(), wanted));
        if (take > 0) {
            // A text returned by the sink aborts the transfer with that text.
            if (auto stop = sink.on_chunk(connection.data().first(take))) return base::fail(*stop);
            delivered += take;
            connection.consume(take);
        }
        // Returns without reading again once the limit is met, so bytes after the body, such as a
        // chunk's closing CRLF, stay buffered.
        if (limit && delivered == *limit) return {};
        auto more = connection.fill();
        if (!more) return base::fail(more.error());
        if (!more.value()) {
            // Without a declared length only the end of the connection ends
            // the body; a broken connection is still a failure.
            if (!limit && connection.broken().empty()) return {};
            return base::fail(broke_off(delivered, limit));
        }
    }
}

// One CRLF-terminated line from the buffer, reading more as needed.
base::Result<std::string> read_line(Connection& connection, std::uint64_t delivered) {
    for (;;) {
        const auto end = connection.text().find("\r\n");
        if (end != std::string_view::npos) {
            std::string line(connection.text().substr(0, end));
            connection.consume(end + 2);
            return line;
        }
        // A line still without CRLF past the cap is treated as malformed.
        if (connection.buffered() > MAX_HEADER_BYTES) return base::fail(std::string(MALFORMED));
        auto more = connection.fill();
        if (!more) return base::fail(more.error());
        if (!more.value()) return base::fail(broke_off(delivered, std::nullopt));
    }
}

base::Result<void> read_chunked_body(Connection& connection, HttpsBodySink& sink, std::uint64_t& delivered) {
    for (;;) {
        auto size_line = read_line(connection, delivered);
        if (!size_line) return base::fail(size_line.error());
        std::string_view size_text = size_line.value();
        // For example "1A;name=v" becomes "1A", parsed in hex as 26.
        size_text = base::trim_blanks(size_text.substr(0, size_text.find(';')));  // chunk extensions are ignored
        const auto size = parse_number<std::uint64_t>(size_text, 16);
        if (!size) return base::fail(std::string(MALFORMED));
        if (*size == 0) {
            // Trailer fields, up to the empty line.
            for (;;) {
                auto trailer = read_line(connection, delivered);
                if (!trailer) return base::fail(trailer.error());
                if (trailer.value().empty()) return {};
            }
        }
        // Starts at zero because read_plain_body compares it with the chunk size; passing the
        // running total would end the chunk too early.
        std::uint64_t chunk_delivered = 0;
        if (auto body = read_plain_body(connection, sink, *size, chunk_delivered); !body) {
            delivered += chunk_delivered;
            // The message is rebuilt from the running total, so the chunk size is not reported as
            // the whole download's length.
            return base::fail(body.error().starts_with("The download broke off") ? broke_off(delivered, std::nullopt)
                                                                           : body.error());
        }
        delivered += chunk_delivered;
        // Each chunk's data must be followed by an empty line.
        auto end = read_line(connection, delivered);
        if (!end) return base::fail(end.error());
        if (!end.value().empty()) return base::fail(std::string(MALFORMED));
    }
}

base::Result<std::unique_ptr<net::TlsStream>> open_tls(const HttpsUrl& url, const HttpsSettings& settings) {
    auto resolved = platform::resolve_tcp(url.host, url.port);
    if (!resolved) return base::fail(fmt::format("Could not reach the update server {}: {}", url.authority, resolved.error()));
    std::optional<platform::TcpSocket> tcp;
    // Addresses are tried in resolver order, and the first to connect within connect_timeout is
    // used.
    for (const auto& candidate : resolved.value()) {
        tcp = platform::TcpSocket::connect(candidate, settings.connect_timeout);
        if (tcp) break;
    }
    if (!tcp) return base::fail(fmt::format("Could not reach the update server {}", url.authority));
    // The handshake gets the whole idle time; reads afterwards wait in slices.
    (void)tcp->set_io_timeouts(settings.idle_timeout);
    auto tls = net::TlsStream::connect(std::move(*tcp), url.host, settings.trust);
    if (auto* failure = std::get_if<net::SetupFailure>(&tls)) {
        return base::fail("The secure connection to the update server failed: " + failure->description);
    }
    auto stream = std::move(std::get<std::unique_ptr<net::TlsStream>>(tls));
    (void)stream->socket().set_io_timeouts(READ_SLICE);
    return stream;
}

}  // namespace

// Keeps the URL up to its query or fragment, as done by base::without_query.
std::string redact_url(std::string_view url) { return std::string(base::without_query(url)); }

std::string redact_urls(std::string_view text) {
    std::string out;
    for (;;) {
        const auto scheme = text.find("://");
        if (scheme == std::string_view::npos) break;
        auto end = text.find_first_of(" \t\r\n", scheme);
        if (end == std::string_view::npos) end = text.size();
        out += redact_url(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out + std::string(text);
}

base::Result<HttpsUrl> parse_https_url(std::string_view url) {
    const auto not_https = [&] { return base::fail("Updates come over HTTPS only, not from " + redact_url(url)); };
    if (base::ascii_lower(url.substr(0, 8)) != "https://") return not_https();
    const std::string_view rest = url.substr(8);
    const auto authority_end = rest.find_first_of("/?#");
    HttpsUrl out;
    out.authority = std::string(rest.substr(0, authority_end));
    std::string_view target = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);
    target = target.substr(0, target.find('#'));
    out.target = target.starts_with('?') ? "/" + std::string(target) : std::string(target);
    // An '@' would carry credentials in the authority.
    if (out.authority.empty() || out.authority.find('@') != std::string::npos) return not_https();
    std::string_view host = out.authority;
    std::string_view port = "443";
    // A bracketed IPv6 literal, for example "[::1]:8443", gives host "::1" and port "8443".
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return not_https();
        const std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) return not_https();
            port = after.substr(1);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    const auto port_number = parse_number<unsigned>(port);
    if (host.empty() || !port_number || *port_number == 0 || *port_number > 65535) return not_https();
    out.host = std::string(host);
    out.port = std::string(port);
    // The target goes into the request line unencoded, so every byte is checked.
    for (const char c : out.target) {
        // Spaces or controls would change the request line itself.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return not_https();
    }
    return out;
}

namespace {

// Only these statuses are followed. Any other, or a redirect without Location, falls through to
// the non-200 failure.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A Location header made absolute against the URL that answered it.
std::string resolve_location(const HttpsUrl& from, std::string_view location) {
    const auto scheme_end = location.find(':');
    // A colon before any of "/?#" marks an absolute URL with its own scheme. It is returned
    // unchanged, and parse_https_url rejects anything not HTTPS on the next round.
    if (scheme_end != std::string_view::npos && scheme_end < location.find_first_of("/?#")) return std::string(location);
    if (location.starts_with("//")) return "https:" + std::string(location);
    const std::string origin = "https://" + from.authority;
    if (location.starts_with('/')) return origin + std::string(location);
    const std::string_view path = std::string_view(from.target).substr(0, from.target.find('?'));
    return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

}  // namespace

base::Result<void> https_get(const std::string& url, const HttpsSettings& settings, HttpsBodySink& sink,
                       const std::atomic<bool>* cancel) {
    std::string current = url;
    // redirects counts the redirects already followed. Each round opens a new connection, since
    // the request asks the server to close.
    for (int redirects = 0;; ++redirects) {
        auto parsed = parse_https_url(current);
        if (!parsed) return base::fail(parsed.error());
        const HttpsUrl& target = parsed.value();
        auto tls = open_tls(target, settings);
        if (!tls) return base::fail(tls.error());
        Connection connection(std::move(tls).value(), settings, cancel);

        // Asking for identity encoding and a closing connection means the body ends by its length,
        // its last chunk, or the close, and needs no decoding.
        const std::string request = fmt::format(
            "GET {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: Velkaro-Updater\r\nAccept: */*\r\nAccept-Encoding: identity\r\n"
            "Connection: close\r\n\r\n",
            target.target, target.authority);
        if (auto sent = connection.write_all(request); !sent) return sent;

        std::size_t head_end = std::string_view::npos;
        // Searches from the start of the buffer each time until the blank line appears, bounded by
        // the header cap.
        while ((head_end = connection.text().find("\r\n\r\n")) == std::string_view::npos) {
            if (connection.buffered() > MAX_HEADER_BYTES) return base::fail(std::string(MALFORMED));
            auto more = connection.fill();
            if (!more) return base::fail(more.error());
            if (!more.value()) return base::fail("The update server closed the connection without an answer");
        }
        auto head = parse_head(connection.text().substr(0, head_end));
        if (!head) return base::fail(head.error());
        // Anything after the blank line is the start of the body, left in the buffer for the body
        // readers.
        connection.consume(head_end + 4);
        if (is_redirect(head.value().status) && !head.value().location.empty()) {
            // Release hosting commonly sends downloads elsewhere; a loop or a
            // long chain is refused rather than followed for ever.
            if (redirects == MAX_REDIRECTS) {
                // With MAX_REDIRECTS at 5, the sixth redirect fails here.
                return base::fail(fmt::format("The update server redirected more than {} times", MAX_REDIRECTS));
            }
            current = resolve_location(target, head.value().location);
            continue;
        }
        if (head.value().status != 200) {
            return base::fail(fmt::format("The update server answered {} {}", head.value().status, head.value().reason));
        }
        // Reached only for the final 200 answer. A chunked body reports no length.
        if (auto stop = sink.on_start(head.value().content_length)) return base::fail(*stop);
        std::uint64_t delivered = 0;
        if (head.value().chunked) return read_chunked_body(connection, sink, delivered);
        // Without a Content-Length the body runs until the server closes the connection.
        return read_plain_body(connection, sink, head.value().content_length, delivered);
    }
}

}  // namespace shell
