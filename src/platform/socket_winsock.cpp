// Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <string>

#include "platform/socket.h"
#include "platform/windows_error.h"

namespace platform {

namespace {

// A SOCKET held in an intptr_t converts back without loss.
SOCKET sock_of(NativeSocket handle) { return static_cast<SOCKET>(handle); }

// Winsock must be started once per process before any other call.
bool winsock_ready() {
    // A function-local static is initialized once, even under concurrent first calls; a failed
    // start stays failed for the process.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

bool set_nonblocking_flag(SOCKET socket, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

}  // namespace

base::Result<std::vector<ResolvedAddress>> resolve_tcp(const std::string& host, const std::string& port) {
    if (!winsock_ready()) return base::fail("Winsock could not be started");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // On Windows, getaddrinfo()'s return code is a Windows error code that windows_error_text()
    // can describe.
    if (rc != 0) return base::fail(windows_error_text(static_cast<unsigned long>(rc)));
    std::vector<ResolvedAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        addresses.push_back({entry->ai_family, {bytes, bytes + entry->ai_addrlen}});
    }
    ::freeaddrinfo(found);
    if (addresses.empty()) return base::fail("no address found");
    return addresses;
}

// INVALID_SOCKET is the all-ones SOCKET value, not -1 as on POSIX; valid() compares against it.
NativeSocket TcpSocket::invalid_handle() { return static_cast<NativeSocket>(INVALID_SOCKET); }

TcpSocket::~TcpSocket() {
    if (valid()) ::closesocket(sock_of(handle_));
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::closesocket(sock_of(handle_));
        handle_ = other.release();
    }
    return *this;
}

bool TcpSocket::valid() const { return sock_of(handle_) != INVALID_SOCKET; }

NativeSocket TcpSocket::release() {
    const NativeSocket handle = handle_;
    handle_ = invalid_handle();
    return handle;
}

std::optional<TcpSocket> TcpSocket::connect(const ResolvedAddress& address, std::chrono::milliseconds timeout) {
    if (!winsock_ready()) return std::nullopt;
    // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of child processes.
    TcpSocket socket(static_cast<NativeSocket>(::WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
    // Made non-blocking only so that connect() can be bounded by `timeout`.
    if (!socket.valid() || !set_nonblocking_flag(sock_of(socket.handle_), true)) return std::nullopt;
    const auto* addr = reinterpret_cast<const sockaddr*>(address.sockaddr_bytes.data());
    const auto length = static_cast<int>(address.sockaddr_bytes.size());
    if (::connect(sock_of(socket.handle_), addr, length) != 0) {
        // WSAEWOULDBLOCK means the attempt goes on in the background; any other error ends it.
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
        WSAPOLLFD waiting{sock_of(socket.handle_), POLLWRNORM, 0};
        // POLLWRNORM is set once the connection is established.
        const int ready = ::WSAPoll(&waiting, 1, static_cast<INT>(timeout.count()));
        // A refused or failed attempt shows as POLLERR or POLLHUP, so it is rejected before
        // SO_ERROR is read.
        if (ready <= 0 || (waiting.revents & (POLLERR | POLLHUP)) != 0) return std::nullopt;
        int error = 0;
        int error_length = sizeof error;
        // SO_ERROR holds the attempt's outcome when the poll flags did not show a failure.
        if (::getsockopt(sock_of(socket.handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                         &error_length) != 0 ||
            error != 0) {
            return std::nullopt;
        }
    }
    // Callers get a blocking socket, as TcpSocket::connect promises.
    if (!set_nonblocking_flag(sock_of(socket.handle_), false)) return std::nullopt;
    return socket;
}

bool TcpSocket::set_no_delay(bool on) {
    const BOOL value = on ? TRUE : FALSE;
    return ::setsockopt(sock_of(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

// Not in every SDK's headers; the value is the system's.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

bool TcpSocket::set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval, int probes) {
    const SOCKET socket = sock_of(handle_);
    // The probe count is the system's own; the retransmission bound covers
    // sent data that is never acknowledged, when no probe goes out.
    tcp_keepalive values{};
    values.onoff = 1;
    // SIO_KEEPALIVE_VALS takes milliseconds; for example, idle 10 s gives 10'000.
    values.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(idle).count());
    values.keepaliveinterval = static_cast<ULONG>(std::chrono::milliseconds(interval).count());
    DWORD returned = 0;
    const bool probing = ::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                                    nullptr) == 0;
    // Counted in seconds, as the duration's own unit; for example, idle 10 s, interval 5 s and 3
    // probes give 25.
    const DWORD bound = static_cast<DWORD>((idle + interval * probes).count());
    const bool bounded = ::setsockopt(socket, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&bound),
                                      sizeof bound) == 0;
    // Both settings are always tried; true only when both succeed.
    return probing && bounded;
}

bool TcpSocket::set_io_timeouts(std::chrono::milliseconds timeout) {
    // Winsock takes these time-outs as a DWORD of milliseconds, unlike the timeval used on POSIX.
    const DWORD value = static_cast<DWORD>(timeout.count());
    const auto* bytes = reinterpret_cast<const char*>(&value);
    const bool read_ok = ::setsockopt(sock_of(handle_), SOL_SOCKET, SO_RCVTIMEO, bytes, sizeof value) == 0;
    const bool write_ok = ::setsockopt(sock_of(handle_), SOL_SOCKET, SO_SNDTIMEO, bytes, sizeof value) == 0;
    return read_ok && write_ok;
}

bool TcpSocket::set_nonblocking(bool on) { return set_nonblocking_flag(sock_of(handle_), on); }

void TcpSocket::shutdown_both() { ::shutdown(sock_of(handle_), SD_BOTH); }
void TcpSocket::shutdown_write() { ::shutdown(sock_of(handle_), SD_SEND); }

namespace {

SocketTransfer transfer_outcome(int n) {
    if (n > 0) return {SocketTransfer::Status::Ok, static_cast<std::size_t>(n), {}};
    // Zero bytes from recv() means the peer ended its direction.
    if (n == 0) return {SocketTransfer::Status::Closed, 0, {}};
    const int error = ::WSAGetLastError();
    // A blocking call whose SO_RCVTIMEO/SO_SNDTIMEO ran out fails with
    // WSAETIMEDOUT rather than WSAEWOULDBLOCK.
    if (error == WSAEWOULDBLOCK || error == WSAETIMEDOUT) return {SocketTransfer::Status::WouldBlock, 0, {}};
    // The Winsock error is turned into text by windows_error_text().
    return {SocketTransfer::Status::Failed, 0, windows_error_text(static_cast<unsigned long>(error))};
}

// Caps a length at 2^30 bytes so it fits Winsock's int length. The call then moves at most that
// much and returns Ok with the count, leaving the rest to the next call.
int chunk_length(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

}  // namespace

SocketTransfer TcpSocket::send_some(std::span<const std::uint8_t> bytes) {
    const int n = ::send(sock_of(handle_), reinterpret_cast<const char*>(bytes.data()), chunk_length(bytes.size()), 0);
    // Reported as WouldBlock, not as the Closed that transfer_outcome() makes of zero.
    if (n == 0 && !bytes.empty()) return {SocketTransfer::Status::WouldBlock, 0, {}};
    return transfer_outcome(n);
}

SocketTransfer TcpSocket::receive_some(std::span<std::uint8_t> into) {
    return transfer_outcome(::recv(sock_of(handle_), reinterpret_cast<char*>(into.data()), chunk_length(into.size()), 0));
}

base::Result<TcpListener> TcpListener::listen_loopback() {
    if (!winsock_ready()) return base::fail("Winsock could not be started");
    TcpListener listener;
    // Winsock must already be started, which the check above ensures.
    listener.socket_ = TcpSocket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!listener.socket_.valid()) return base::fail(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    const SOCKET socket = sock_of(listener.socket_.native());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so bind() picks a free one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    // getsockname() writes the bound address back into addr, which is how the chosen port is
    // learned.
    if (::bind(socket, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(socket, 16) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return base::fail(windows_error_text(static_cast<unsigned long>(::WSAGetLastError())));
    }
    // sin_port is in network byte order.
    listener.port_ = ntohs(addr.sin_port);
    return listener;
}

std::optional<TcpSocket> TcpListener::accept(std::chrono::milliseconds timeout) {
    // POLLRDNORM on a listening socket means a connection is waiting to be accepted.
    WSAPOLLFD waiting{sock_of(socket_.native()), POLLRDNORM, 0};
    // Returns empty both when the time-out ran out and when WSAPoll() failed.
    if (::WSAPoll(&waiting, 1, static_cast<INT>(timeout.count())) <= 0) return std::nullopt;
    // Blocks only briefly, since the poll above saw a pending connection.
    TcpSocket accepted(static_cast<NativeSocket>(::accept(sock_of(socket_.native()), nullptr, nullptr)));
    if (!accepted.valid()) return std::nullopt;
    return accepted;
}

}  // namespace platform
