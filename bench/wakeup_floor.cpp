// The floors of the footprint benchmark: the wake-ups of a dual-audio
// session with no work in them. Two threads sleep 50 ms a turn, as the
// session loops do when their buffer is empty; two wake on a 20 ms period,
// as the capture threads do for each fragment. Runs until it is killed.
//   wakeup_floor          the wake-ups alone
//   wakeup_floor PORT     each 50 ms turn also does the session loop's own
//                         I/O over TLS to 127.0.0.1:PORT: a read that would
//                         block, one 50 ms message of 16 kHz PCM, another read
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr long TICK_NS = 50'000'000;
constexpr long PERIOD_NS = 20'000'000;
// 50 ms of 16-bit mono PCM at 16 kHz in a masked binary WebSocket frame.
constexpr int MESSAGE_BYTES = 1600 + 8;

SSL* connect_tls(SSL_CTX* ctx, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("wakeup_floor: connect");
        std::exit(1);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        std::fprintf(stderr, "wakeup_floor: TLS handshake failed\n");
        std::exit(1);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return ssl;
}

void tick(SSL* ssl) {
    const timespec pause{0, TICK_NS};
    char in[16384];
    const std::vector<char> out(MESSAGE_BYTES);
    for (;;) {
        if (ssl) {
            SSL_read(ssl, in, sizeof in);
            SSL_write(ssl, out.data(), static_cast<int>(out.size()));
            SSL_read(ssl, in, sizeof in);
        }
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
    }
}

void period() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        next.tv_nsec += PERIOD_NS;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            next.tv_sec += 1;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    SSL_CTX* ctx = argc > 1 ? SSL_CTX_new(TLS_client_method()) : nullptr;
    std::vector<std::thread> threads;
    for (const char* name : {"floor-tick-1", "floor-tick-2"}) {
        // The benchmark's own sink on loopback: nothing to verify.
        SSL* ssl = ctx ? connect_tls(ctx, std::atoi(argv[1])) : nullptr;
        threads.emplace_back(tick, ssl);
        pthread_setname_np(threads.back().native_handle(), name);
    }
    for (const char* name : {"floor-period-1", "floor-period-2"}) {
        threads.emplace_back(period);
        pthread_setname_np(threads.back().native_handle(), name);
    }
    for (auto& thread : threads) thread.join();
}
