// TCP sockets: name resolution, connecting with a time-out, the options the
// audio connection sets, and a loopback listener for tests. One file per
// socket API implements it (BSD sockets, Winsock).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform {

// Wide enough for a POSIX descriptor and a Winsock SOCKET.
using NativeSocket = std::intptr_t;

// One resolved address, kept as the raw sockaddr bytes.
struct ResolvedAddress {
    int family = 0;
    std::vector<std::uint8_t> sockaddr_bytes;
};

// The system resolver; the error is its own description.
base::Result<std::vector<ResolvedAddress>> resolve_tcp(const std::string& host, const std::string& port);

// Outcome of one send or receive.
struct SocketTransfer {
    enum class Status { Ok, WouldBlock, Closed, Failed };
    Status status = Status::Ok;
    std::size_t bytes = 0;
    std::string error;  // Failed only
};

class TcpSocket {
public:
    TcpSocket() = default;
    explicit TcpSocket(NativeSocket handle) : handle_(handle) {}
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept : handle_(other.release()) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A blocking connected socket, or none when the address refused or the
    // time-out ran out.
    static std::optional<TcpSocket> connect(const ResolvedAddress& address, std::chrono::milliseconds timeout);

    bool set_no_delay(bool on);
    // TCP keep-alive probes after `idle` without traffic, `probes` of them
    // `interval` apart, and the same bound for sent data that is never
    // acknowledged, so that a peer that vanished without a word fails the
    // connection. False when the system refused a setting.
    bool set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval, int probes);
    // Read and write time-outs of blocking calls; zero removes them.
    bool set_io_timeouts(std::chrono::milliseconds timeout);
    bool set_nonblocking(bool on);
    // Ends both directions at once (the peer sees the connection drop).
    void shutdown_both();
    // Ends our direction only (the peer reads the end); receiving goes on.
    void shutdown_write();

    // One send or receive. WouldBlock also when a blocking call's time-out
    // ran out; a send to a reset connection fails without a signal.
    SocketTransfer send_some(std::span<const std::uint8_t> bytes);
    SocketTransfer receive_some(std::span<std::uint8_t> into);

    bool valid() const;
    NativeSocket native() const { return handle_; }
    NativeSocket release();

private:
    NativeSocket handle_ = invalid_handle();
    static NativeSocket invalid_handle();
};

// Listens on 127.0.0.1 at a port the system picks (test peers).
class TcpListener {
public:
    static base::Result<TcpListener> listen_loopback();
    std::uint16_t port() const { return port_; }
    // A blocking accepted socket, or none when nothing came within `timeout`.
    std::optional<TcpSocket> accept(std::chrono::milliseconds timeout);

private:
    TcpSocket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace platform
