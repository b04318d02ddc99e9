// Signs test files the way the release pipeline does, with the development
// key kept in devservice/keys, so tests can build good signatures and then
// break them one field at a time.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "shell/plugins/updater_signature.h"

namespace updater_test {

// Reads the whole file as binary and throws when it cannot be opened.
inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One byte for each char of the text.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Loads the development private key and its public key on construction and throws if either fails,
// so any test using it fails at once.
class DevKey {
public:
    DevKey() {
        const std::string pem = read_text(VELKARO_UPDATE_KEY_DIR "/update-dev.key.pem");
        // The BIO wraps the PEM text only for reading and is freed at the end of the constructor;
        // the loaded key is kept in key_.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        key_.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        if (!key_) throw std::runtime_error("the development key does not load");
        // The public key goes through the shell's own parser, so key_id comes from the same code
        // the updater uses.
        auto parsed = shell::parse_minisign_public_key(read_text(VELKARO_UPDATE_KEY_DIR "/update-dev.pub"));
        if (!parsed) throw std::runtime_error(parsed.error());
        public_key_ = parsed.value();
    }

    const shell::MinisignPublicKey& public_key() const { return public_key_; }

    // No digest is named and the whole message goes in one EVP_DigestSign call; the result is
    // always a 64-byte array.
    std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::array<std::uint8_t, 64> signature{};
        std::size_t length = signature.size();
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        return signature;
    }

    // A good signature of `file` in either form.
    shell::MinisignSignature signature_of(std::span<const std::uint8_t> file, bool prehashed,
                                          std::string trusted_comment = "timestamp:1764579600\tfile:update.exe") const {
        // The output is filled in order, because the global signature covers the file signature
        // and must be computed after it.
        shell::MinisignSignature out;
        out.prehashed = prehashed;
        out.key_id = public_key_.key_id;
        // The prehashed form signs the 64-byte BLAKE2b-512 digest of the file; the other form
        // signs the file's own bytes.
        if (prehashed) {
            std::array<std::uint8_t, 64> digest{};
            unsigned int n = 0;
            EVP_Digest(file.data(), file.size(), digest.data(), &n, EVP_blake2b512(), nullptr);
            out.signature = sign(digest);
        } else {
            out.signature = sign(file);
        }
        out.trusted_comment = std::move(trusted_comment);
        // The global signature covers the signature bytes followed by the trusted comment, so
        // changing either one makes it fail.
        std::vector<std::uint8_t> global(out.signature.begin(), out.signature.end());
        global.insert(global.end(), out.trusted_comment.begin(), out.trusted_comment.end());
        out.global_signature = sign(global);
        return out;
    }

private:
    // Null until the constructor loads the key; EVP_PKEY_free releases it.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
    shell::MinisignPublicKey public_key_;
};

// The signature file's text for a signature.
inline std::string signature_file(const shell::MinisignSignature& s) {
    // The line starts with 'E' and then 'D' when the file was prehashed or 'd' when it was not,
    // followed by the key id and the signature, all base64-encoded together.
    std::vector<std::uint8_t> line{static_cast<std::uint8_t>('E'), static_cast<std::uint8_t>(s.prehashed ? 'D' : 'd')};
    line.insert(line.end(), s.key_id.begin(), s.key_id.end());
    line.insert(line.end(), s.signature.begin(), s.signature.end());
    // There are four lines in a fixed order: the untrusted comment, the encoded signature line,
    // the trusted comment and the encoded global signature.
    return "untrusted comment: test signature\n" + base::base64_encode(line) + "\ntrusted comment: " +
           s.trusted_comment + "\n" + base::base64_encode(s.global_signature) + "\n";
}

}  // namespace updater_test
