// A TLS client connection over one TCP socket, as the byte stream under the
// WebSocket client.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "audio/websocket_client.h"
#include "platform/socket.h"

namespace audio {

struct TlsTrust {
    // Trust the roots compiled into the program.
    bool compiled_roots = true;
    // One more PEM file of trusted certificates; empty for none.
    std::string extra_ca_file;
};

// The trust of the audio connection: the compiled-in roots plus, in dev
// builds, the file VELKARO_EXTRA_CA_FILE names.
TlsTrust audio_tls_trust();

class TlsStream final : public ByteStream {
public:
    // Runs the client handshake on the blocking `socket` with `server_name`
    // as SNI and as the name the certificate must carry.
    static std::variant<std::unique_ptr<TlsStream>, UpgradeFailure> connect(platform::TcpSocket socket,
                                                                             const std::string& server_name,
                                                                             const TlsTrust& trust);
    ~TlsStream() override;

    IoResult read(std::span<std::uint8_t> into) override;
    IoResult write(std::span<const std::uint8_t> bytes) override;
    bool set_nonblocking() override;

    platform::TcpSocket& socket();

private:
    struct Handles;
    explicit TlsStream(std::unique_ptr<Handles> handles);

    std::unique_ptr<Handles> handles_;
};

}  // namespace audio
