// Checks of minisign signatures (Ed25519): the key file, the signature file
// and the verification of a downloaded file against one compiled-in key.
//
// Pure functions, any thread. Every failure carries the sentence the page
// shows after "... failed: ".
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    // "ED": over the file's BLAKE2b-512 digest; "Ed" (legacy): over the file.
    bool prehashed = true;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line and the base64
// key line.
base::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The same file as one base64 text (how the build setting carries it).
base::Result<MinisignPublicKey> parse_minisign_public_key_base64(std::string_view encoded);

// The text of a signature file: untrusted comment, signature line, trusted
// comment, global signature line.
base::Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// The key id as minisign prints it (the 64-bit id in upper-case hex).
std::string key_id_text(const MinisignKeyId& id);

// Checks the key id, the signature over the file (or its digest) and the
// global signature over the signature and the trusted comment.
base::Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const std::uint8_t> file);

}  // namespace shell
