// Single instance on Linux: an abstract Unix socket named after the app and
// the user. The running instance listens on it; a later launch connects,
// sends its hand-over and waits for one byte of receipt before exiting.
// Abstract names vanish with their process, so nothing stale is left behind.
// Both sides check the peer's user id: any user can bind any abstract name,
// and the arguments may carry a sign-in callback.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/plugins/single_instance.h"

namespace shell {

namespace {

// A hand-over larger than this is not a command line.
constexpr std::size_t MAX_HAND_OVER_BYTES = 1 << 20;
constexpr int PEER_TIMEOUT_MS = 5000;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

sockaddr_un address_of(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One instance per user and display, as a Windows session-local mutex
    // is one per user session.
    const char* display = std::getenv("DISPLAY");
    const std::string full = name + "-" + std::to_string(::getuid()) + "-" + (display ? display : "");
    const std::size_t n = std::min(full.size(), sizeof address.sun_path - 1);
    // sun_path[0] stays NUL: the abstract namespace.
    std::memcpy(address.sun_path + 1, full.data(), n);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return address;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::getuid();
}

bool wait_for(int fd, short events) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, PEER_TIMEOUT_MS);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT)) return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class SocketInstanceLock final : public InstanceLock {
public:
    SocketInstanceLock(Fd listener, std::function<void(HandOver)> on_hand_over)
        : listener_(std::move(listener)), on_hand_over_(std::move(on_hand_over)) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) == 0) {
            wake_read_ = Fd(pipe_fds[0]);
            wake_write_ = Fd(pipe_fds[1]);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketInstanceLock() override {
        const char wake = 1;
        (void)!::write(wake_write_.get(), &wake, 1);
        thread_.join();
    }

private:
    void serve() {
        while (true) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() < 0 || !peer_is_same_user(peer.get())) continue;
            std::string bytes;
            char buffer[4096];
            bool complete = false;
            while (bytes.size() <= MAX_HAND_OVER_BYTES && wait_for(peer.get(), POLLIN)) {
                const ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                if (n == 0) {
                    complete = true;
                    break;
                }
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            if (!complete) continue;
            (void)send_all(peer.get(), "1");
            on_hand_over_(decode_hand_over(bytes));
        }
    }

    Fd listener_;
    std::function<void(HandOver)> on_hand_over_;
    Fd wake_read_, wake_write_;
    std::thread thread_;
};

// True when the running instance took the hand-over.
base::Result<bool> hand_over_to(const sockaddr_un& address, socklen_t length, const HandOver& mine) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return base::fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return false;
    if (!peer_is_same_user(fd.get())) return base::fail("the instance name is held by another user");
    if (!send_all(fd.get(), encode_hand_over(mine))) return base::fail("the running instance did not take the hand-over");
    ::shutdown(fd.get(), SHUT_WR);
    char receipt = 0;
    if (!wait_for(fd.get(), POLLIN) || ::recv(fd.get(), &receipt, 1, 0) != 1) {
        return base::fail("the running instance did not confirm the hand-over");
    }
    return true;
}

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::string& name, const HandOver& mine,
                                                             std::function<void(HandOver)> on_hand_over,
                                                             std::function<void()> /*on_quit: Windows only*/) {
    socklen_t length = 0;
    const sockaddr_un address = address_of(name, length);
    // Two launches at once: one binds, the other's bind fails and it connects.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto handed = hand_over_to(address, length, mine);
        if (!handed) return base::fail(handed.error());
        if (handed.value()) return std::unique_ptr<InstanceLock>();
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listener.get() < 0) return base::fail(std::string("socket: ") + std::strerror(errno));
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (::listen(listener.get(), 8) != 0) return base::fail(std::string("listen: ") + std::strerror(errno));
            return std::unique_ptr<InstanceLock>(
                std::make_unique<SocketInstanceLock>(std::move(listener), std::move(on_hand_over)));
        }
        if (errno != EADDRINUSE) return base::fail(std::string("bind: ") + std::strerror(errno));
    }
    return base::fail("could neither reach the running instance nor become it");
}

}  // namespace shell
