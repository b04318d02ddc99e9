// BSD sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace platform {

namespace {

// A POSIX descriptor fits in an int, so the narrowing loses nothing.
int fd_of(NativeSocket handle) { return static_cast<int>(handle); }

// Changes only O_NONBLOCK and keeps the descriptor's other status flags.
bool set_nonblocking_flag(int fd, bool nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

base::Result<std::vector<ResolvedAddress>> resolve_tcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // EAI_SYSTEM means the cause is in errno; other codes have their own text in gai_strerror().
    if (rc != 0) return base::fail(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    std::vector<ResolvedAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        // The raw sockaddr bytes are copied, so each entry stays valid after freeaddrinfo().
        addresses.push_back({entry->ai_family, {bytes, bytes + entry->ai_addrlen}});
    }
    ::freeaddrinfo(found);
    // Reached when getaddrinfo() succeeds with an empty list.
    if (addresses.empty()) return base::fail("no address found");
    return addresses;
}

NativeSocket TcpSocket::invalid_handle() { return -1; }

TcpSocket::~TcpSocket() {
    // A moved-from or released socket holds -1 and closes nothing.
    if (valid()) ::close(fd_of(handle_));
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        if (valid()) ::close(fd_of(handle_));
        // The handle passes to this object and leaves `other` invalid.
        handle_ = other.release();
    }
    return *this;
}

bool TcpSocket::valid() const { return handle_ >= 0; }

NativeSocket TcpSocket::release() {
    const NativeSocket handle = handle_;
    handle_ = invalid_handle();
    return handle;
}

std::optional<TcpSocket> TcpSocket::connect(const ResolvedAddress& address, std::chrono::milliseconds timeout) {
    // SOCK_CLOEXEC keeps the descriptor out of child processes started by exec.
    TcpSocket socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The socket is made non-blocking only so that connect() can be bounded by `timeout`.
    if (!socket.valid() || !set_nonblocking_flag(fd_of(socket.handle_), true)) return std::nullopt;
    const auto* addr = reinterpret_cast<const sockaddr*>(address.sockaddr_bytes.data());
    const auto length = static_cast<socklen_t>(address.sockaddr_bytes.size());
    if (::connect(fd_of(socket.handle_), addr, length) != 0) {
        // EINPROGRESS means the attempt goes on in the background; any other error ends it.
        if (errno != EINPROGRESS) return std::nullopt;
        pollfd waiting{fd_of(socket.handle_), POLLOUT, 0};
        int ready;
        do {
            // Writable means the attempt ended, in success or failure; a poll() cut short by a
            // signal is started again.
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        // Zero is the time-out running out; a negative value is a poll() failure.
        if (ready <= 0) return std::nullopt;
        int error = 0;
        socklen_t error_length = sizeof error;
        // SO_ERROR holds the attempt's outcome, where a refused connection becomes visible.
        if (::getsockopt(fd_of(socket.handle_), SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) {
            return std::nullopt;
        }
    }
    // Callers get a blocking socket, as TcpSocket::connect promises.
    if (!set_nonblocking_flag(fd_of(socket.handle_), false)) return std::nullopt;
    return socket;
}

bool TcpSocket::set_no_delay(bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd_of(handle_), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool TcpSocket::set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval, int probes) {
    const int fd = fd_of(handle_);
    const auto set = [fd](int level, int name, int value) {
        return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
    };
    // Keep-alive probes go out only while nothing waits for an
    // acknowledgement; the user time-out covers data that does.
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(idle + interval * probes);
    return set(SOL_SOCKET, SO_KEEPALIVE, 1) && set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(idle.count())) &&
           set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(interval.count())) &&
           set(IPPROTO_TCP, TCP_KEEPCNT, probes) && set(IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(bound.count()));
}

bool TcpSocket::set_io_timeouts(std::chrono::milliseconds timeout) {
    timeval value{};
    // For example, 1'500 ms gives 1 s and 500'000 us.
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    const bool read_ok = ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
    const bool write_ok = ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
    return read_ok && write_ok;
}

bool TcpSocket::set_nonblocking(bool on) { return set_nonblocking_flag(fd_of(handle_), on); }

void TcpSocket::shutdown_both() { ::shutdown(fd_of(handle_), SHUT_RDWR); }
void TcpSocket::shutdown_write() { ::shutdown(fd_of(handle_), SHUT_WR); }

namespace {

SocketTransfer transfer_outcome(ssize_t n) {
    if (n > 0) return {SocketTransfer::Status::Ok, static_cast<std::size_t>(n), {}};
    // Zero bytes from recv() means the peer ended its direction.
    if (n == 0) return {SocketTransfer::Status::Closed, 0, {}};
    // A blocking call whose SO_RCVTIMEO or SO_SNDTIMEO ran out also fails with EAGAIN or
    // EWOULDBLOCK.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketTransfer::Status::WouldBlock, 0, {}};
    return {SocketTransfer::Status::Failed, 0, std::strerror(errno)};
}

}  // namespace

SocketTransfer TcpSocket::send_some(std::span<const std::uint8_t> bytes) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns the SIGPIPE of a send to a reset connection into an EPIPE failure.
        n = ::send(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // Reported as WouldBlock, not as the Closed that transfer_outcome() makes of zero.
    if (n == 0 && !bytes.empty()) return {SocketTransfer::Status::WouldBlock, 0, {}};
    return transfer_outcome(n);
}

SocketTransfer TcpSocket::receive_some(std::span<std::uint8_t> into) {
    ssize_t n;
    do {
        n = ::recv(fd_of(handle_), into.data(), into.size(), 0);
    } while (n < 0 && errno == EINTR);
    return transfer_outcome(n);
}

base::Result<TcpListener> TcpListener::listen_loopback() {
    TcpListener listener;
    listener.socket_ = TcpSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.socket_.valid()) return base::fail(std::strerror(errno));
    const int fd = fd_of(listener.socket_.native());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays zero, so bind() picks a free one.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // getsockname() writes the bound address back into addr, which is how the chosen port is
    // learned.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        return base::fail(std::strerror(errno));
    }
    // sin_port is in network byte order.
    listener.port_ = ntohs(addr.sin_port);
    return listener;
}

std::optional<TcpSocket> TcpListener::accept(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_of(socket_.native()), POLLIN, 0};
    // Returns empty both when the time-out ran out and when poll() failed.
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // Blocks only briefly, since the poll() above saw a pending connection.
    TcpSocket accepted(::accept4(fd_of(socket_.native()), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted.valid()) return std::nullopt;
    return accepted;
}

}  // namespace platform
