// Front-end files compiled into the executable. The table is generated at
// build time (scripts/embed-assets.mjs): every file brotli-compressed, laid
// out in a perfect-hash table keyed by its path with a leading "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

struct EmbeddedFile {
    std::string_view path;
    const unsigned char* data;  // brotli stream
    std::size_t stored_size;
    std::size_t size;  // after decompression
};

struct EmbeddedFileTable {
    std::span<const EmbeddedFile> files;
    // slot -> index into files, or -1; slot = embedded_path_hash(path, seed) % slots.size()
    std::span<const std::int16_t> slots;
    std::uint32_t seed = 0;
};

// The record start-up builds and hands to the context construction.
struct EmbeddedAssets {
    EmbeddedFileTable table;
    // "'sha256-<base64>'" for every .js and .mjs file; carried, not enforced,
    // since the context configures no content security policy.
    std::span<const std::string_view> script_hashes;
};

// FNV-1a over the path, started from the seed. The generator uses the same
// function, so both sides must change together.
std::uint32_t embedded_path_hash(std::string_view path, std::uint32_t seed);

// nullptr when the table holds no file at that path (exact, case-sensitive).
const EmbeddedFile* find_embedded_file(const EmbeddedFileTable& table, std::string_view path);

// Decompresses one file; fails only on a corrupt stream or a size mismatch.
base::Result<std::string> decode_embedded_file(const EmbeddedFile& file);

// Content type for serving a path, by extension; "application/octet-stream"
// for anything unknown.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace shell
