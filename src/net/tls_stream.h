// A TLS client connection over one TCP socket, as the byte stream under the
// WebSocket client and the updater.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/byte_stream.h"
#include "platform/socket.h"

namespace net {

struct TlsTrust {
    // Trust the roots compiled into the program.
    bool compiled_roots = true;
    // One more PEM file of trusted certificates; empty for none.
    std::string extra_ca_file;
};

// The trust of the program's connections: the compiled-in roots plus, in
// dev builds, the file VELKARO_EXTRA_CA_FILE names.
TlsTrust default_tls_trust();

class TlsStream final : public ByteStream {
public:
    // Runs the client handshake on the blocking `socket` with `server_name`
    // as SNI and as the name the certificate must carry. With a `deadline`,
    // every blocking call until end_setup() gives up (would block) once it
    // has passed, however slowly the peer trickles its bytes.
    static std::variant<std::unique_ptr<TlsStream>, SetupFailure> connect(
        platform::TcpSocket socket, const std::string& server_name, const TlsTrust& trust,
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    ~TlsStream() override;

    IoResult read(std::span<std::uint8_t> into) override;
    // Ok counts only bytes whose records have gone to the socket whole; after
    // WouldBlock the next call must offer the same bytes first (more may
    // follow them), as OpenSSL holds a record made of them.
    IoResult write(std::span<const std::uint8_t> bytes) override;
    bool set_nonblocking() override;
    // TLS close_notify, then the TCP half-close.
    void shutdown_write() override;
    // Drops the deadline and the socket's time-outs.
    void end_setup() override;

    platform::TcpSocket& socket();

private:
    struct Handles;
    explicit TlsStream(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> handles_;
};

}  // namespace net
