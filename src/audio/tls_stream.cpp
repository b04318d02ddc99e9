/*
 * Wraps one TCP socket in an OpenSSL client connection and adapts it to the ByteStream interface
 * that the WebSocket client reads and writes. connect builds a context and an SSL object, loads
 * the trust roots, sets the name or IP check, and runs the handshake on the still blocking socket.
 * Only a completed handshake yields a TlsStream, which then owns both OpenSSL objects through
 * Handles. read and write turn OpenSSL's return codes into IoStatus values, clearing the error
 * queue before each call so that only that call's errors are reported.
 */
#include "audio/tls_stream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>

#include "audio/root_certs.h"
#include "build_settings.h"

namespace audio {

namespace {

// Deleters so that unique_ptr frees the context and the connection with OpenSSL's own free
// functions.
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Every queued OpenSSL error, oldest first; empties the queue.
std::string take_openssl_errors() {
    std::string text;
    // ERR_get_error pops one code per call and returns 0 once the queue is empty, which ends the
    // loop; each code becomes one line of at most 255 characters.
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

// Adds each PEM root from compiled_root_certificates to the context's store; a text that does not
// parse is skipped, and the errors it left are cleared so they do not show up in a later call's
// report.
void add_compiled_roots(SSL_CTX* ctx) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const char* pem : compiled_root_certificates()) {
        // A length of -1 makes OpenSSL take the length from the NUL-terminated text.
        BIO* bio = BIO_new_mem_buf(pem, -1);
        if (bio == nullptr) continue;
        if (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            // The store takes its own reference, so the parsed certificate is freed here.
            X509_free(cert);
        }
        BIO_free(bio);
    }
    ERR_clear_error();
}

// True when a2i_IPADDRESS parses the name as an IPv4 or IPv6 address; a failed parse leaves errors
// on the queue, which are cleared.
bool is_ip_literal(const std::string& name) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
    if (ip == nullptr) {
        ERR_clear_error();
        return false;
    }
    ASN1_OCTET_STRING_free(ip);
    return true;
}

// Before an SSL call, so that its outcome is not mixed with older errors.
void reset_errors() {
    ERR_clear_error();
    // The socket error is cleared too, because last_socket_error_is_would_block is consulted after
    // an SSL_ERROR_SYSCALL.
    platform::clear_last_socket_error();
}

}  // namespace

// Keeps OpenSSL types out of the header; members are destroyed in reverse order, so the connection
// is freed before the context it was made from.
struct TlsStream::Handles {
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
    std::unique_ptr<SSL, SslFree> ssl;
};

TlsTrust audio_tls_trust() {
    TlsTrust trust;
    // Outside dev builds the variable is ignored even when set, leaving only the compiled roots.
    if (VELKARO_DEV_BUILD) {
        const char* file = std::getenv("VELKARO_EXTRA_CA_FILE");
        if (file != nullptr) trust.extra_ca_file = file;
    }
    return trust;
}

TlsStream::TlsStream(platform::TcpSocket socket, std::unique_ptr<Handles> handles)
    : socket_(std::move(socket)), handles_(std::move(handles)) {}

TlsStream::~TlsStream() = default;

std::variant<std::unique_ptr<TlsStream>, UpgradeFailure> TlsStream::connect(platform::TcpSocket socket,
                                                                            const std::string& server_name,
                                                                            const TlsTrust& trust) {
    // Hard failures carry false in the first field; only the timed-out handshake below sets it
    // true.
    auto fail = [](std::string text) { return UpgradeFailure{false, "TLS error: " + std::move(text)}; };
    auto handles = std::make_unique<Handles>();
    handles->ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!handles->ctx) return fail(take_openssl_errors());
    SSL_CTX* ctx = handles->ctx.get();
    // Protocols below TLS 1.2 are refused; SSL_VERIFY_PEER with no callback makes the handshake
    // fail when the chain does not verify.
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
    // The SSL object reads and writes the socket's descriptor directly without taking ownership of
    // it.
    if (SSL_set_fd(ssl, static_cast<int>(socket.native())) != 1) return fail(take_openssl_errors());
    // An IP literal is checked against the certificate's IP addresses and sent without SNI, which
    // carries host names only; a host name goes out as SNI and must match the certificate's names.
    if (is_ip_literal(server_name)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, server_name.c_str());
        SSL_set1_host(ssl, server_name.c_str());
    }

    reset_errors();
    const int rc = SSL_connect(ssl);
    if (rc != 1) {
        const int error = SSL_get_error(ssl, rc);
        // A socket timeout shows up as want-read or want-write, or as a syscall error whose socket
        // error is would-block; these are reported as a timeout (true).
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
            (error == SSL_ERROR_SYSCALL && platform::last_socket_error_is_would_block())) {
            return UpgradeFailure{true, "TLS handshake timed out"};
        }
        // The verify result names the failure ahead of the queued text, e.g. an expired
        // certificate gives "certificate verify failed: certificate has expired".
        const long verify = SSL_get_verify_result(ssl);
        std::string queued = take_openssl_errors();
        if (verify != X509_V_OK) return fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
        // No verify error and nothing queued means the peer hung up during the handshake.
        return fail(queued.empty() ? "the connection closed during the handshake" : queued);
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(socket), std::move(handles)));
}

IoResult TlsStream::read(std::span<std::uint8_t> into) {
    SSL* ssl = handles_->ssl.get();
    reset_errors();
    // Sizes above INT_MAX are capped because SSL_read takes an int; the caller then simply sees a
    // shorter read.
    const int n = SSL_read(ssl, into.data(), static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)));
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n), {}};
    const int error = SSL_get_error(ssl, n);
    switch (error) {
        // The peer sent a TLS close alert.
        case SSL_ERROR_ZERO_RETURN:
            return {IoStatus::Closed, 0, "the server closed the connection"};
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return {IoStatus::WouldBlock, 0, {}};
        case SSL_ERROR_SYSCALL:
            // A syscall error that is not would-block falls through to Failed.
            if (platform::last_socket_error_is_would_block()) return {IoStatus::WouldBlock, 0, {}};
            break;
        default:
            break;
    }
    std::string text = take_openssl_errors();
    // Without any queued OpenSSL text the failure gets the generic text "connection reset".
    return {IoStatus::Failed, 0, text.empty() ? "connection reset" : text};
}

IoResult TlsStream::write(std::span<const std::uint8_t> bytes) {
    SSL* ssl = handles_->ssl.get();
    reset_errors();
    // With partial writes enabled, n may be less than the size given; the caller advances by n and
    // retries the rest.
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
    if (n > 0) return {IoStatus::Ok, static_cast<std::size_t>(n), {}};
    const int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE ||
        (error == SSL_ERROR_SYSCALL && platform::last_socket_error_is_would_block())) {
        return {IoStatus::WouldBlock, 0, {}};
    }
    if (error == SSL_ERROR_ZERO_RETURN) return {IoStatus::Closed, 0, "the server closed the connection"};
    std::string text = take_openssl_errors();
    return {IoStatus::Failed, 0, text.empty() ? "connection reset" : text};
}

// Called after the handshake; from then on a read or write that cannot proceed returns WouldBlock
// instead of waiting.
bool TlsStream::set_nonblocking() { return socket_.set_nonblocking(true); }

}  // namespace audio
