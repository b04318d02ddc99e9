/*
 * Parses minisign key and signature files into fixed-size byte arrays and checks a downloaded file
 * with OpenSSL's Ed25519 and BLAKE2b-512. Both parsers go through split_lines, which fixes the
 * number of lines, and decode_exact, which fixes each decoded line's length, so take can copy at
 * fixed offsets. verify_minisign then checks the key id, the signature over the file or its
 * digest, and last the global signature that binds the trusted comment to that signature.
 */
#include "shell/plugins/updater_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.h"

namespace shell {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::string_view KEY_MALFORMED = "The update public key is malformed";
constexpr std::string_view SIGNATURE_MALFORMED = "The update's signature is malformed";

// Deleters for unique_ptr, so the OpenSSL key and context are freed on every return path of
// ed25519_verify.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Splits at "\n" (a "\r" before it goes too); a final newline ends the last
// line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives {"a", "b"}, but "a\n\nb" gives {"a", "", "b"}: a blank line inside a file
    // changes the count the parsers check.
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly `size` bytes, written the one canonical way, so no two texts
// stand for the same signature.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view line, std::size_t size) {
    auto bytes = base::base64_decode(line);
    // Encoding the decoded bytes again must give the line exactly, which rejects any other
    // spelling that decodes to the same bytes.
    if (!bytes || bytes.value().size() != size || base::base64_encode(bytes.value()) != line) return std::nullopt;
    return std::move(bytes).value();
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // Precondition: offset + N lies within bytes; the callers pass only vectors whose length
    // decode_exact has already fixed.
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
    return out;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    // Ed25519 takes no separate digest: both are null.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL's Ed25519 is one-shot: the whole message goes to EVP_DigestVerify at once, with no
    // update steps.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int length = 0;
    // A reported length other than the full 64 bytes is treated like a failed digest.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

std::string key_id_text(const MinisignKeyId& id) {
    // Stored little-endian; printed as the number.
    std::string text;
    // Bytes are printed from last to first: an id stored as 01 02 03 04 05 06 07 08 prints as
    // 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
    return text;
}

base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return base::fail(std::string(KEY_MALFORMED));
    // Two algorithm bytes, then the 8-byte key id at offset 2 and the 32-byte key at offset 10;
    // only "Ed" keys are accepted.
    const auto bytes = decode_exact(lines[1], 2 + 8 + 32);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return base::fail(std::string(KEY_MALFORMED));
    MinisignPublicKey key;
    key.key_id = take<8>(*bytes, 2);
    key.key = take<32>(*bytes, 10);
    return key;
}

base::Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view encoded) {
    auto text = base::base64_decode(encoded);
    if (!text) return base::fail(std::string(KEY_MALFORMED));
    // The outer base64 is decoded with no length check here; the key file's own lines are then
    // held to decode_exact.
    return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(text.value().data()), text.value().size()));
}

base::Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return base::fail(std::string(SIGNATURE_MALFORMED));
    }
    // The signature line decodes to 74 bytes: algorithm at 0, key id at 2, signature at 10; the
    // global signature line to exactly 64.
    const auto signature = decode_exact(lines[1], 2 + 8 + 64);
    const auto global = decode_exact(lines[3], 64);
    if (!signature || !global) return base::fail(std::string(SIGNATURE_MALFORMED));
    MinisignSignature out;
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    if (algorithm == "ED") {
        out.prehashed = true;
    } else if (algorithm == "Ed") {
        out.prehashed = false;
    } else {
        return base::fail("The update's signature uses an unknown algorithm");
    }
    out.key_id = take<8>(*signature, 2);
    out.signature = take<64>(*signature, 10);
    // Kept without its prefix because the global signature covers the comment's text alone,
    // appended to the signature bytes.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    out.global_signature = take<64>(*global, 0);
    return out;
}

base::Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file) {
    // The key id is compared first, so a file signed with another key fails with both ids named
    // rather than as a bare mismatch.
    if (signature.key_id != key.key_id) {
        return base::fail(fmt::format("The update is signed with another key (key id {}, expected {})",
                                key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    // The digest is declared outside the if because message points into it until the Ed25519 check
    // below.
    std::optional<std::array<std::uint8_t, 64>> digest;
    std::span<const std::uint8_t> message = file;
    if (signature.prehashed) {
        digest = blake2b_512(file);
        if (!digest) return base::fail("The update could not be checked: BLAKE2b-512 is not available");
        message = *digest;
    }
    if (!ed25519_verify(key.key, signature.signature, message)) {
        return base::fail("The update's signature does not match the downloaded file");
    }
    // The global signature covers the 64 signature bytes followed by the trusted comment, so the
    // comment, and the file name check_signed_file_name reads from it, belongs to this very
    // signature.
    std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, signed_comment)) {
        return base::fail("The update's trusted comment does not match its signature");
    }
    return {};
}

}  // namespace shell
