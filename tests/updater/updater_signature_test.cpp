/*
 * Tests minisign signature checking and parsing through the shell updater functions, using a fixed
 * development key from the test fixture. One parameterized table signs a fixed byte buffer in
 * prehashed or legacy form, lets each row alter the signature or the file, and expects either
 * success or an error that starts with a given text. Other tests round-trip signature files
 * through the parser, refuse malformed signature and public-key texts, and pin the build's default
 * public key to the development key.
 */
#include <gtest/gtest.h>

#include <functional>

#include "build_settings.h"
#include "minisign_fixture.h"
#include "shell/plugins/updater_signature.h"

namespace {

using shell::MinisignSignature;
using updater_test::bytes_of;

// Built once on first call and shared, so every row signs and verifies with the same key pair.
const updater_test::DevKey& dev_key() {
    static const updater_test::DevKey key;
    return key;
}

// Each test copies this buffer before changing it, so one row's changes never reach another row.
const std::vector<std::uint8_t> FILE_BYTES = bytes_of("MZ a stand-in installer\n");

struct VerifyCase {
    const char* name;
    // Selects the form signature_of produces; a row's tamper step may later flip the signature's
    // own prehashed flag.
    bool prehashed;
    // Breaks the signature or the file; nothing for the good rows.
    std::function<void(MinisignSignature&, std::vector<std::uint8_t>&)> tamper;
    const char* error;  // nullptr: verified
};

class MinisignVerify : public testing::TestWithParam<VerifyCase> {};

// The signature is made over the unaltered file before tamper runs, so any change to the file or
// signature afterwards must be caught.
TEST_P(MinisignVerify, ChecksKeyIdSignatureAndTrustedComment) {
    const auto& row = GetParam();
    auto file = FILE_BYTES;
    auto signature = dev_key().signature_of(file, row.prehashed);
    if (row.tamper) row.tamper(signature, file);
    const auto result = shell::verify_minisign(dev_key().public_key(), signature, file);
    if (row.error == nullptr) {
        EXPECT_TRUE(result) << result.error();
    } else {
        ASSERT_FALSE(result);
        // rfind with position 0 only matches at the start, so this is a prefix test; the
        // key-mismatch error carries both key ids after the fixed text.
        EXPECT_EQ(result.error().rfind(row.error, 0), 0u) << result.error();
    }
}

const char* const BAD_SIGNATURE = "The update's signature does not match the downloaded file";
const char* const BAD_COMMENT = "The update's trusted comment does not match its signature";
const char* const OTHER_KEY = "The update is signed with another key";

// Each row's name becomes the test name through the last lambda; the empty_file row re-signs the
// cleared buffer, so an empty file with a matching signature must still verify.
INSTANTIATE_TEST_SUITE_P(
    Table, MinisignVerify,
    testing::Values(
        VerifyCase{"prehashed", true, nullptr, nullptr},
        VerifyCase{"legacy", false, nullptr, nullptr},
        VerifyCase{"empty_file", true, [](auto& s, auto& f) { f.clear(); s = dev_key().signature_of(f, true); }, nullptr},
        VerifyCase{"wrong_key_id", true, [](auto& s, auto&) { s.key_id[3] ^= 0x10; }, OTHER_KEY},
        VerifyCase{"wrong_key_id_legacy", false, [](auto& s, auto&) { s.key_id[0] ^= 0x01; }, OTHER_KEY},
        VerifyCase{"bit_in_signature", true, [](auto& s, auto&) { s.signature[17] ^= 0x04; }, BAD_SIGNATURE},
        VerifyCase{"bit_in_signature_legacy", false, [](auto& s, auto&) { s.signature[63] ^= 0x80; }, BAD_SIGNATURE},
        VerifyCase{"bit_in_file", true, [](auto&, auto& f) { f[5] ^= 0x01; }, BAD_SIGNATURE},
        VerifyCase{"bit_in_file_legacy", false, [](auto&, auto& f) { f.back() ^= 0x20; }, BAD_SIGNATURE},
        VerifyCase{"truncated_file", true, [](auto&, auto& f) { f.pop_back(); }, BAD_SIGNATURE},
        VerifyCase{"byte_appended", false, [](auto&, auto& f) { f.push_back(0); }, BAD_SIGNATURE},
        // A prehashed signature read as legacy (or the reverse) signs another message.
        VerifyCase{"form_swapped", true, [](auto& s, auto&) { s.prehashed = false; }, BAD_SIGNATURE},
        VerifyCase{"form_swapped_legacy", false, [](auto& s, auto&) { s.prehashed = true; }, BAD_SIGNATURE},
        VerifyCase{"bit_in_trusted_comment", true, [](auto& s, auto&) { s.trusted_comment[3] ^= 0x01; }, BAD_COMMENT},
        VerifyCase{"trusted_comment_extended", false, [](auto& s, auto&) { s.trusted_comment += " "; }, BAD_COMMENT},
        VerifyCase{"bit_in_global_signature", true, [](auto& s, auto&) { s.global_signature[0] ^= 0x01; }, BAD_COMMENT}),
    [](const auto& info) { return std::string(info.param.name); });

// key_id_text prints the bytes last to first: the id {1,2,3,4,5,6,7,8} shows as 0807060504030201.
TEST(MinisignVerify, NamesBothKeyIdsWhenTheKeyDiffers) {
    auto signature = dev_key().signature_of(FILE_BYTES, true);
    signature.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto result = shell::verify_minisign(dev_key().public_key(), signature, FILE_BYTES);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The update is signed with another key (key id 0807060504030201, expected " +
                                  shell::key_id_text(dev_key().public_key().key_id) + ")");
}

// The trusted comment holds a tab and a space to show that parsing keeps it verbatim; the parsed
// signature must then still verify the file.
TEST(MinisignFiles, SignatureFileRoundTripsInBothForms) {
    for (const bool prehashed : {true, false}) {
        const auto signature = dev_key().signature_of(FILE_BYTES, prehashed, "timestamp:1\tfile:a b.exe");
        const auto parsed = shell::parse_minisign_signature(updater_test::signature_file(signature));
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed.value().prehashed, prehashed);
        EXPECT_EQ(parsed.value().key_id, signature.key_id);
        EXPECT_EQ(parsed.value().signature, signature.signature);
        EXPECT_EQ(parsed.value().trusted_comment, "timestamp:1\tfile:a b.exe");
        EXPECT_EQ(parsed.value().global_signature, signature.global_signature);
        EXPECT_TRUE(shell::verify_minisign(dev_key().public_key(), parsed.value(), FILE_BYTES));
    }
}

TEST(MinisignFiles, MalformedSignatureFilesAreRefused) {
    const std::string good = updater_test::signature_file(dev_key().signature_of(FILE_BYTES, true));
    // Splits the good file at each newline, dropping the terminators; the four entries are the
    // untrusted comment, signature, trusted comment and global signature lines, and a tail without
    // a newline would be lost.
    const auto lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t end; (end = good.find('\n', start)) != std::string::npos; start = end + 1) {
            out.push_back(good.substr(start, end - start));
        }
        return out;
    }();
    // Ends every part with a newline, rebuilding a file from the chosen lines.
    const auto join = [](std::initializer_list<std::string> parts) {
        std::string text;
        for (const auto& part : parts) text += part + "\n";
        return text;
    };
    std::string unknown_algorithm = lines[1];
    // The third character holds the low bits of the second algorithm byte: "ED" becomes "EE".
    unknown_algorithm[2] = 'X';
    // The last character before "==" carries 2 bits; setting one of its 4
    // unused bits keeps the bytes but not the one canonical text.
    std::string noncanonical = lines[3];
    constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A 64-byte global signature encodes as 88 characters: 21 full groups, then two characters and
    // "==", so index 85 is the last data character, and XOR 1 flips the lowest of its six bits.
    noncanonical[85] = ALPHABET[ALPHABET.find(noncanonical[85]) ^ 1];
    struct Row {
        const char* name;
        std::string text;
        const char* error;
    };
    // Line counts, missing prefixes, a 96-character signature line shorter than the full one, a
    // bad base64 character and non-canonical base64 are all reported as malformed; only the
    // algorithm bytes get their own message.
    const Row rows[] = {
        {"empty", "", "The update's signature is malformed"},
        {"three_lines", join({lines[0], lines[1], lines[2]}), "The update's signature is malformed"},
        {"five_lines", join({lines[0], lines[1], lines[2], lines[3], "extra"}), "The update's signature is malformed"},
        {"no_untrusted_prefix", join({"comment", lines[1], lines[2], lines[3]}), "The update's signature is malformed"},
        {"no_trusted_prefix", join({lines[0], lines[1], "timestamp:1", lines[3]}), "The update's signature is malformed"},
        {"signature_too_short", join({lines[0], lines[1].substr(0, 96), lines[2], lines[3]}),
         "The update's signature is malformed"},
        {"global_not_base64", join({lines[0], lines[1], lines[2], "*" + lines[3].substr(1)}),
         "The update's signature is malformed"},
        {"global_noncanonical", join({lines[0], lines[1], lines[2], noncanonical}),
         "The update's signature is malformed"},
        {"unknown_algorithm", join({lines[0], unknown_algorithm, lines[2], lines[3]}),
         "The update's signature uses an unknown algorithm"},
    };
    for (const auto& row : rows) {
        const auto parsed = shell::parse_minisign_signature(row.text);
        ASSERT_FALSE(parsed) << row.name;
        EXPECT_EQ(parsed.error(), row.error) << row.name;
    }
    // Windows line ends and a missing final newline are the same file.
    std::string crlf;
    for (const auto& line : lines) crlf += line + "\r\n";
    EXPECT_TRUE(shell::parse_minisign_signature(crlf));
    // Dropping the last character removes the final newline, which assumes the fixture's file ends
    // with one.
    EXPECT_TRUE(shell::parse_minisign_signature(good.substr(0, good.size() - 1)));
}

// The build embeds the default key as base64; it must match the fixture's development key in both
// id and key bytes.
TEST(MinisignFiles, BuildDefaultKeyIsTheDevelopmentKey) {
    const auto key = shell::parse_minisign_public_key_base64(VELKARO_UPDATE_PUBKEY);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key.value().key_id, dev_key().public_key().key_id);
    EXPECT_EQ(key.value().key, dev_key().public_key().key);
    EXPECT_EQ(shell::key_id_text(key.value().key_id), "CCDE823290AC0183");
}

TEST(MinisignFiles, MalformedPublicKeysAreRefused) {
    const std::string good = updater_test::read_text(VELKARO_UPDATE_KEY_DIR "/update-dev.pub");
    // Takes the 56 characters after the first newline: the base64 of the two algorithm bytes, an
    // 8-byte id and a 32-byte key.
    const std::string key_line = good.substr(good.find('\n') + 1, 56);
    std::string not_ed = key_line;
    not_ed[1] = 'V';  // "RW..." -> "RV...": first bytes no longer "Ed"
    // In order: nothing, a key line with no comment line, a key line cut to 52 characters, a wrong
    // algorithm, and a comment line without the "untrusted comment:" prefix.
    const std::string rows[] = {
        "",
        key_line + "\n",
        "untrusted comment: k\n" + key_line.substr(0, 52) + "\n",
        "untrusted comment: k\n" + not_ed + "\n",
        "comment: k\n" + key_line + "\n",
    };
    for (const auto& text : rows) EXPECT_FALSE(shell::parse_minisign_public_key(text)) << text;
    EXPECT_TRUE(shell::parse_minisign_public_key(good));
    EXPECT_FALSE(shell::parse_minisign_public_key_base64("not base64!"));
}

}  // namespace
