#include "net/tls_stream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>

#include "build_settings.h"
#include "net/root_certs.h"

namespace net {

namespace {

// The most plaintext one record carries (OpenSSL's default, set anyway:
// write() relies on it).
constexpr int RECORD_PLAINTEXT = 16384;

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Every queued OpenSSL error, oldest first; empties the queue.
std::string take_openssl_errors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

void add_compiled_roots(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const char* pem : compiled_root_certificates()) {
        BIO* bio = BIO_new_mem_buf(pem, -1);
        if (bio == nullptr) continue;
        if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        BIO_free(bio);
    }
    ERR_clear_error();
}

bool is_ip_literal(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (ip == nullptr) {
        ERR_clear_error();
        return false;
    }
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// What the BIO reads and writes through, and what its last call found.
struct SocketLink {
    platform::TcpSocket socket;
    bool last_would_block = false;
    std::string last_error;
    std::optional<std::chrono::steady_clock::time_point> deadline;

    // With a deadline, the next blocking call may wait only until then;
    // false once it has passed.
    bool time_left() {
        if (!deadline) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        (void)socket.set_io_timeouts(left);
        return true;
    }
};

// Our own socket BIO: the system's does not keep a send to a reset
// connection from raising SIGPIPE, and reads time-outs as errors on Windows.
int link_write(BIO* bio, const char* data, int length) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (!link->time_left()) {
        link->last_would_block = true;
        BIO_set_retry_write(bio);
        return -1;
    }
    const auto sent = link->socket.send_some({reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)});
    link->last_would_block = sent.status == platform::SocketTransfer::Status::WouldBlock;
    if (sent.status == platform::SocketTransfer::Status::Ok) return static_cast<int>(sent.bytes);
    if (link->last_would_block) {
        BIO_set_retry_write(bio);
    } else {
        link->last_error = sent.error.empty() ? "the connection was closed" : sent.error;
    }
    return -1;
}

int link_read(BIO* bio, char* data, int length) {
    auto* link = static_cast<SocketLink*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (!link->time_left()) {
        link->last_would_block = true;
        BIO_set_retry_read(bio);
        return -1;
    }
    const auto got = link->socket.receive_some({reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(length)});
    link->last_would_block = got.status == platform::SocketTransfer::Status::WouldBlock;
    switch (got.status) {
        case platform::SocketTransfer::Status::Ok:
            return static_cast<int>(got.bytes);
        case platform::SocketTransfer::Status::Closed:
            link->last_error = "the server closed the connection";
            return 0;
        case platform::SocketTransfer::Status::WouldBlock:
            BIO_set_retry_read(bio);
            return -1;
        case platform::SocketTransfer::Status::Failed:
            break;
    }
    link->last_error = got.error;
    return -1;
}

long link_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int link_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* link_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velkaro socket");
        BIO_meth_set_write(m, link_write);
        BIO_meth_set_read(m, link_read);
        BIO_meth_set_ctrl(m, link_ctrl);
        BIO_meth_set_create(m, link_create);
        return m;
    }();
    return method;
}

}  // namespace

struct TlsStream::Handles {
    // Declared last, the SSL (and the BIO in it that points at the link) goes first.
    std::unique_ptr<SocketLink> link;
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
    // The length of the write that wanted a retry; 0 when none waits.
    int retry_length = 0;

    // The outcome of a failed SSL call, as an IoResult.
    IoResult failure(int rc) {
        const int error = SSL_get_error(ssl.get(), rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return {IoStatus::WouldBlock, 0, {}};
        if (error == SSL_ERROR_ZERO_RETURN) return {IoStatus::Closed, 0, "the server closed the connection"};
        std::string text = take_openssl_errors();
        if (text.empty()) text = link->last_error.empty() ? "connection reset" : link->last_error;
        return {IoStatus::Failed, 0, text};
    }
};

TlsTrust default_tls_trust() {
    TlsTrust trust;
    if (VELKARO_DEV_BUILD) {
        const char* file = std::getenv("VELKARO_EXTRA_CA_FILE");
        if (file != nullptr) trust.extra_ca_file = file;
    }
    return trust;
}

TlsStream::TlsStream(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

platform::TcpSocket& TlsStream::socket() { return handles_->link->socket; }

TlsStream::~TlsStream() = default;

std::variant<std::unique_ptr<TlsStream>, SetupFailure> TlsStream::connect(
    platform::TcpSocket socket, const std::string& server_name, const TlsTrust& trust,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto fail = [](std::string text) { return SetupFailure{false, "TLS error: " + std::move(text)}; };
    auto handles = std::make_unique<Handles>();
    handles->link = std::make_unique<SocketLink>();
    handles->link->socket = std::move(socket);
    handles->link->deadline = deadline;
    handles->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!handles->ctx) return fail(take_openssl_errors());
    SSL_CTX* ctx = handles->ctx.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (trust.compiled_roots) add_compiled_roots(ctx);
    if (!trust.extra_ca_file.empty()) {
        // A file that cannot be read adds nothing; verification then fails on its own.
        SSL_CTX_load_verify_locations(ctx, trust.extra_ca_file.c_str(), nullptr);
        ERR_clear_error();
    }

    handles->ssl.reset(SSL_new(ctx));
    if (!handles->ssl) return fail(take_openssl_errors());
    SSL* ssl = handles->ssl.get();
    // The WebSocket layer retries a write with the same unsent bytes at the
    // front of a buffer that may have grown and moved.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_max_send_fragment(ssl, RECORD_PLAINTEXT);
    // Without read-ahead every record costs two reads of the socket, its
    // header and then its body. Reads only ever go through SSL_read, which
    // serves what is buffered first, so nothing waits on the socket for
    // bytes already taken from it.
    SSL_set_read_ahead(ssl, 1);
    BIO* bio = BIO_new(link_method());
    if (bio == nullptr) return fail(take_openssl_errors());
    BIO_set_data(bio, handles->link.get());
    SSL_set_bio(ssl, bio, bio);
    if (is_ip_literal(server_name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, server_name.c_str());
        SSL_set1_host(ssl, server_name.c_str());
    }

    ERR_clear_error();
    const int rc = SSL_connect(ssl);
    if (rc != 1) {
        const int error = SSL_get_error(ssl, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            return SetupFailure{true, "TLS handshake timed out"};
        }
        const long verify = SSL_get_verify_result(ssl);
        std::string queued = take_openssl_errors();
        if (verify != X509_V_OK) return fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
        if (queued.empty()) queued = handles->link->last_error.empty() ? "the connection closed during the handshake" : handles->link->last_error;
        return fail(queued);
    }
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(handles)));
}

IoResult TlsStream::read(std::span<std::uint8_t> into) {
    ERR_clear_error();
    const int n = SSL_read(handles_->ssl.get(), into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)));
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n), {}};
    return handles_->failure(n);
}

IoResult TlsStream::write(std::span<const std::uint8_t> bytes) {
    // A write that wants a retry has sealed its bytes into a record that is
    // still (partly) in OpenSSL's buffer. Offered more on the retry, OpenSSL
    // finishes that record, seals the next, and when that one blocks reports
    // want-write again, keeping the count of what left until some call
    // succeeds: bytes on the wire would count as unsent. So a call offers at
    // most one record, and a retry exactly what blocked.
    Handles& h = *handles_;
    const int length = h.retry_length > 0 ? h.retry_length
                                          : static_cast<int>(std::min<std::size_t>(bytes.size(), RECORD_PLAINTEXT));
    if (bytes.size() < static_cast<std::size_t>(length)) {
        return {IoStatus::Failed, 0, "a retried write must offer the bytes it offered before"};
    }
    ERR_clear_error();
    const int n = SSL_write(h.ssl.get(), bytes.data(), length);
    if (n > 0) {
        h.retry_length = 0;
        return {IoStatus::Ok, static_cast<std::size_t>(n), {}};
    }
    IoResult result = h.failure(n);
    if (result.status == IoStatus::WouldBlock) h.retry_length = length;
    return result;
}

bool TlsStream::set_nonblocking() { return handles_->link->socket.set_nonblocking(true); }

void TlsStream::end_setup() {
    handles_->link->deadline.reset();
    (void)handles_->link->socket.set_io_timeouts(std::chrono::milliseconds(0));
}

void TlsStream::shutdown_write() {
    // A close_notify that cannot leave now is simply not sent: the TCP end
    // after it is what the peer needs.
    ERR_clear_error();
    (void)SSL_shutdown(handles_->ssl.get());
    ERR_clear_error();
    handles_->link->socket.shutdown_write();
}

}  // namespace net
