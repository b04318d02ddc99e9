/*
 * Runs a loopback TLS server for tests. At construction it generates P-256 keys, self-signs an
 * authority, and signs a server certificate whose alternative names come from the options. It
 * writes the authority as PEM to a temporary file and loads the server pair into one OpenSSL
 * server context. accept_tls takes a TCP connection, binds an SSL object to its descriptor and
 * runs the handshake, giving a Connection that owns socket, SSL and an `inbound` buffer.
 * read_request and read_frame both consume that buffer and refill it only through read_more, so
 * bytes after a request head wait for the frame reader.
 */
#include "net_test_peer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "audio/websocket_client.h"

namespace audio::testing {

namespace {

using namespace std::chrono_literals;

// Appends the text of the oldest queued OpenSSL error to the message and throws, so no caller
// continues past a failed step.
[[noreturn]] void fail(const std::string& what) {
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error("test peer: " + what + " (" + detail + ")");
}

// Deleters that let unique_ptr release each OpenSSL object with its matching free function.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Parses the extension from OpenSSL's configuration syntax and appends it at the end (-1). Issuer
// and subject are set in the context so values such as "hash" can be derived from them.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("extension " + value);
    X509_EXTENSION_free(ext);
}

// With a null issuer the certificate signs itself and gets authority extensions. Otherwise it
// becomes a leaf for server authentication, carrying alt_names when they are not empty.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* signing_key,
                      const std::string& alt_names) {
    Cert cert(X509_new());
    X509* x = cert.get();
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    std::uint32_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // Masking the top bit keeps the serial positive as a signed long; for example, 0xFFFFFFFF
    // becomes 0x7FFFFFFF.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(serial & 0x7FFFFFFF));
    // The certificate is valid from one hour ago to one day ahead, so a small clock offset does
    // not reject it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A self-signed certificate names its own subject as issuer.
    X509* signer = issuer != nullptr ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(x, signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(x, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(x, signer, NID_ext_key_usage, "serverAuth");
        if (!alt_names.empty()) add_extension(x, signer, NID_subject_alt_name, alt_names);
    }
    // signing_key must belong to the signer: for the authority that is its own key, for the leaf
    // the authority's key.
    if (X509_sign(x, signing_key, EVP_sha256()) == 0) fail("signing " + common_name);
    return cert;
}

// Each byte becomes two lowercase hex digits, so 8 bytes give 16 characters and each peer gets a
// distinct file name.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    std::string out;
    for (const unsigned char b : raw) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

// Lives as long as the peer; the single server context serves every accepted connection.
struct TlsTestPeer::Impl {
    platform::TcpListener listener;
    std::filesystem::path ca_file;
    std::unique_ptr<SSL_CTX, CtxFree> ctx;
};

// The socket owns the descriptor that ssl reads and writes. inbound holds decrypted bytes not yet
// consumed by a request or frame reader.
struct TlsTestPeer::Connection::Impl {
    platform::TcpSocket socket;
    std::unique_ptr<SSL, SslFree> ssl;
    std::string inbound;

    // One SSL_read into `inbound`; false when the connection ended.
    bool read_more() {
        // 16384 bytes is the largest TLS record plaintext, so one read can take a whole record.
        char chunk[16384];
        const int n = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (n <= 0) return false;
        inbound.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Loops until every byte is written; any failed write throws through fail.
    void write_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = SSL_write(ssl.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0) fail("write");
            sent += static_cast<std::size_t>(n);
        }
    }
};

TlsTestPeer::TlsTestPeer(PeerCertificateOptions options) : impl_(std::make_unique<Impl>()) {
    auto listener = platform::TcpListener::listen_loopback();
    if (!listener) throw std::runtime_error("test peer: listen: " + listener.error());
    impl_->listener = std::move(listener).value();

    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) fail("key generation");
    Cert ca = make_certificate(ca_key.get(), "Velkaro Test CA", nullptr, ca_key.get(), "");
    std::string alt_names;
    for (const std::string& dns : options.dns_names) alt_names += (alt_names.empty() ? "" : ",") + ("DNS:" + dns);
    for (const std::string& ip : options.ip_addresses) alt_names += (alt_names.empty() ? "" : ",") + ("IP:" + ip);
    Cert server = make_certificate(server_key.get(), "test server", ca.get(), ca_key.get(), alt_names);

    // A random suffix keeps the file names of several peers in one temporary directory apart.
    impl_->ca_file = std::filesystem::temp_directory_path() / ("velkaro-test-ca-" + random_hex(8) + ".pem");
    FILE* file = std::fopen(impl_->ca_file.string().c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("test peer: cannot write " + impl_->ca_file.string());
    PEM_write_X509(file, ca.get());
    std::fclose(file);

    // The leaf and its key are loaded; the authority stays out of the context and reaches clients
    // only through ca_file.
    impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!impl_->ctx || SSL_CTX_use_certificate(impl_->ctx.get(), server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(impl_->ctx.get(), server_key.get()) != 1) {
        fail("server context");
    }
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TlsTestPeer::~TlsTestPeer() {
    std::error_code ignored;
    std::filesystem::remove(impl_->ca_file, ignored);
}

std::uint16_t TlsTestPeer::port() const { return impl_->listener.port(); }

const std::filesystem::path& TlsTestPeer::ca_file() const { return impl_->ca_file; }

// The host is localhost, which matches the default DNS name in the certificate.
std::string TlsTestPeer::url(const std::string& path_and_query) const {
    return fmt::format("wss://localhost:{}{}", port(), path_and_query);
}

// The socket never meets the TLS context, so a client's handshake gets no answer.
std::optional<platform::TcpSocket> TlsTestPeer::accept_tcp(std::chrono::milliseconds timeout) {
    return impl_->listener.accept(timeout);
}

std::unique_ptr<TlsTestPeer::Connection> TlsTestPeer::accept_tls(std::chrono::milliseconds timeout) {
    // The 20 s I/O timeouts keep each blocking handshake, read and write bounded.
    auto socket = impl_->listener.accept(timeout);
    if (!socket) return nullptr;
    (void)socket->set_io_timeouts(20s);
    auto impl = std::make_unique<Connection::Impl>();
    impl->ssl.reset(SSL_new(impl_->ctx.get()));
    // Impl keeps the socket that owns this descriptor alive alongside ssl.
    SSL_set_fd(impl->ssl.get(), static_cast<int>(socket->native()));
    impl->socket = std::move(*socket);
    // A client that rejects our certificate ends the handshake here.
    if (SSL_accept(impl->ssl.get()) != 1) {
        // Clears the handshake errors so a later fail() does not report them.
        ERR_clear_error();
        return nullptr;
    }
    // The Connection constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

TlsTestPeer::Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsTestPeer::Connection::~Connection() = default;

// Extra bytes after the blank line, such as early frames, stay in inbound. Returns an empty string
// if the connection ends before a full head arrives.
std::string TlsTestPeer::Connection::read_request() {
    std::size_t end;
    while ((end = impl_->inbound.find("\r\n\r\n")) == std::string::npos) {
        if (!impl_->read_more()) return {};
    }
    std::string head = impl_->inbound.substr(0, end + 4);
    impl_->inbound.erase(0, end + 4);
    return head;
}

// The key is the text from the header marker to the next CRLF. Without the header the key is
// empty, and the accept value is still computed from it.
std::string TlsTestPeer::Connection::upgrade_reply(const std::string& request) {
    const std::string marker = "\r\nSec-WebSocket-Key: ";
    const std::size_t at = request.find(marker);
    const std::size_t start = at + marker.size();
    const std::string key = at == std::string::npos ? "" : request.substr(start, request.find("\r\n", start) - start);
    return fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Accept: {}\r\n\r\n",
                       websocket_accept_for_key(key));
}

void TlsTestPeer::Connection::accept_upgrade(const std::string& request) { impl_->write_all(upgrade_reply(request)); }

// Makes a single SSL_write and clears any queued errors. Returns true only when the whole string
// went in one call.
bool TlsTestPeer::Connection::write_raw(const std::string& bytes) {
    const int n = SSL_write(impl_->ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
    ERR_clear_error();
    return n == static_cast<int>(bytes.size());
}

void TlsTestPeer::Connection::refuse(int status, const std::string& reason) {
    impl_->write_all(fmt::format("HTTP/1.1 {} {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status, reason));
}

void TlsTestPeer::Connection::send_frame(std::uint8_t opcode, const std::string& payload, bool fin) {
    impl_->write_all(server_frame(opcode, payload, fin));
}

// Waits until one whole frame is buffered before decoding it. Length code 126 adds a 2-byte
// big-endian length and 127 adds 8 bytes; a masked frame adds a 4-byte key. For example, second
// byte 0xFE followed by 0x0C 0x80 is masked, length 3200, total 2+2+4+3200 = 3208.
std::optional<ClientFrame> TlsTestPeer::Connection::read_frame() {
    while (true) {
        const std::string& in = impl_->inbound;
        if (in.size() >= 2) {
            const std::size_t length_code = static_cast<unsigned char>(in[1]) & 0x7F;
            const std::size_t extra = length_code == 126 ? 2 : length_code == 127 ? 8 : 0;
            const bool masked = (static_cast<unsigned char>(in[1]) & 0x80) != 0;
            if (in.size() >= 2 + extra) {
                std::uint64_t length = length_code;
                if (extra > 0) {
                    length = 0;
                    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
                }
                const std::size_t total = 2 + extra + (masked ? 4 : 0) + static_cast<std::size_t>(length);
                if (in.size() >= total) {
                    // Only this frame's bytes are decoded; later bytes remain in inbound for the
                    // next call.
                    const std::vector<std::uint8_t> bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
                    impl_->inbound.erase(0, total);
                    return decode_client_frames(bytes).value().front();
                }
            }
        }
        // Reached when the header or payload is still incomplete; returns nullopt once no more
        // data arrives.
        if (!impl_->read_more()) return std::nullopt;
    }
}

// Shuts the TCP socket in both directions without SSL_shutdown, so the client sees no
// close_notify.
void TlsTestPeer::Connection::drop() { impl_->socket.shutdown_both(); }

// Discards all buffered and incoming data and decides from the error that ends reading.
bool TlsTestPeer::Connection::ends_cleanly() {
    impl_->inbound.clear();
    for (;;) {
        char chunk[16384];
        const int n = SSL_read(impl_->ssl.get(), chunk, sizeof chunk);
        if (n > 0) continue;
        const int error = SSL_get_error(impl_->ssl.get(), n);
        // OpenSSL 3 reports a TCP end without close_notify as a protocol
        // error ("unexpected eof"), and a reset as a system call error.
        const bool clean = error == SSL_ERROR_ZERO_RETURN ||
                           (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
        // Clears the queue after peeking, so the reason stays readable until the decision is made.
        ERR_clear_error();
        return clean;
    }
}

platform::TcpSocket& TlsTestPeer::Connection::socket() { return impl_->socket; }

// Binds a loopback listener only to learn a port; the listener closes when this function returns.
std::uint16_t closed_loopback_port() {
    auto listener = platform::TcpListener::listen_loopback();
    if (!listener) throw std::runtime_error("listen: " + listener.error());
    return listener.value().port();
}

}  // namespace audio::testing
