// A TLS WebSocket server on loopback for tests, with a certificate
// authority and server certificate made at test time. Each accepted
// connection is driven step by step by the test (blocking calls, each with a
// generous time-out as a guard), usually from a second thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net_memory_stream.h"
#include "platform/socket.h"

namespace audio::testing {

struct PeerCertificateOptions {
    std::vector<std::string> dns_names = {"localhost"};
    std::vector<std::string> ip_addresses = {};
};

class TlsTestPeer {
public:
    explicit TlsTestPeer(PeerCertificateOptions options = {});
    ~TlsTestPeer();
    TlsTestPeer(const TlsTestPeer&) = delete;
    TlsTestPeer& operator=(const TlsTestPeer&) = delete;

    std::uint16_t port() const;
    // PEM file of the authority that signed the server certificate.
    const std::filesystem::path& ca_file() const;
    // "wss://localhost:<port><path_and_query>"
    std::string url(const std::string& path_and_query = "/api/audio-stream?token=t") const;

    class Connection;
    // Accepts one TCP connection and runs the TLS server handshake.
    std::unique_ptr<Connection> accept_tls(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Accepts one TCP connection and leaves it silent.
    std::optional<platform::TcpSocket> accept_tcp(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    class Connection {
    public:
        ~Connection();
        // The HTTP request head, up to and including the blank line.
        std::string read_request();
        // Answers the upgrade with 101 and the matching accept value.
        void accept_upgrade(const std::string& request);
        void refuse(int status, const std::string& reason);
        // Writes bytes as they are; false once the client is gone.
        bool write_raw(const std::string& bytes);
        // The reply accept_upgrade would send.
        static std::string upgrade_reply(const std::string& request);
        void send_frame(std::uint8_t opcode, const std::string& payload, bool fin = true);
        // The next frame the client sent, unmasked; none when the connection ended.
        std::optional<ClientFrame> read_frame();
        // Drops the TCP connection without a TLS or WebSocket close.
        void drop();
        // Reads and drops everything until the client ends the connection:
        // true when it ended in order (TLS close_notify or a plain end),
        // false when it was reset.
        bool ends_cleanly();
        platform::TcpSocket& socket();

    private:
        friend class TlsTestPeer;
        struct Impl;
        explicit Connection(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on loopback where nothing listens.
std::uint16_t closed_loopback_port();

}  // namespace audio::testing
