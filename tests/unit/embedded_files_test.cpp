/*
 * Checks the embedded front-end file table against the fixture tree on disk. Each known path is
 * looked up, decoded and compared byte for byte with the file it came from, and near-miss paths
 * must find nothing. Script files must yield hash strings, a corrupt stream must be refused, and
 * file extensions must map to MIME types. fixture_assets is declared here and again in
 * page_host_test.cpp, so both tests use the same asset set.
 */
#include "shell/embedded_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

shell::EmbeddedAssets fixture_assets();

namespace {

std::string read_fixture(const std::string& path) {
    // Reads the fixture copy in binary mode so its bytes are compared unchanged. The path already
    // starts with a slash, so "/index.html" resolves to the fixtures directory plus
    // "/embed/index.html". A missing file yields an empty string, and the comparison then fails.
    std::ifstream in(std::string(VELKARO_TEST_FIXTURES) + "/embed" + path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(EmbeddedFiles, EveryFileIsFoundByPathAndDecodesToItsBytes) {
    const auto assets = fixture_assets();
    for (const char* path : {"/index.html", "/assets/app-x1.js", "/assets/style.css", "/assets/worker.mjs"}) {
        SCOPED_TRACE(path);
        const auto* file = shell::find_embedded_file(assets.table, path);
        ASSERT_NE(file, nullptr);
        auto decoded = shell::decode_embedded_file(*file);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value(), read_fixture(path));
    }
}

TEST(EmbeddedFiles, LookupIsExactAndCaseSensitive) {
    const auto assets = fixture_assets();
    // Each entry differs from a stored key in one way: a missing slash, letter case, extension,
    // trailing slash, directory only, empty, traversal or query. So find_embedded_file must
    // compare the whole string exactly as given.
    for (const char* path : {"index.html", "/Index.html", "/index.htm", "/index.html/", "/assets/", "", "/../index.html",
                             "/assets/app-x1.js?x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(shell::find_embedded_file(assets.table, path), nullptr);
    }
}

TEST(EmbeddedFiles, ScriptHashesCoverJsAndMjsFiles) {
    const auto assets = fixture_assets();
    // The fixture holds two script files, app-x1.js and worker.mjs; index.html and style.css are
    // not counted.
    ASSERT_EQ(assets.script_hashes.size(), 2u);
    for (auto hash : assets.script_hashes) {
        // 53 is 1 for the opening quote, 7 for "sha256-", 44 for the base64 of a 32-byte SHA-256
        // digest, and 1 for the closing quote.
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-")) << hash;
        EXPECT_TRUE(hash.ends_with("'")) << hash;
    }
}

TEST(EmbeddedFiles, CorruptStreamFailsInsteadOfServingGarbage) {
    // Bytes that do not form a valid stream; decoding must report failure rather than hand them
    // back.
    const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
    const shell::EmbeddedFile file{"/broken.js", junk, sizeof junk, 100};
    EXPECT_FALSE(shell::decode_embedded_file(file).ok());
}

TEST(EmbeddedFiles, MimeTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},       {"/assets/a.js", "text/javascript"},
        {"/assets/w.mjs", "text/javascript"}, {"/assets/s.css", "text/css"},
        {"/x.svg", "image/svg+xml"},        {"/noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(shell::mime_type_for_path(path), type) << path;
}

}  // namespace
