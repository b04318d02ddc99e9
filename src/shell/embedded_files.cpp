/*
 * Finds, decompresses and types the front-end files built into the executable. A path is hashed
 * with embedded_path_hash to a single slot of the generated table, and the hit is confirmed by
 * comparing the stored path. decode_embedded_file then brotli-decodes the stream into a buffer of
 * the recorded size. mime_type_for_path chooses the content type from the path's suffix, so a
 * served file needs all three in that order.
 */
#include "shell/embedded_files.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace shell {

std::uint32_t embedded_path_hash(std::string_view path, std::uint32_t seed) {
    // The FNV-1a offset basis XORed with the seed. Each byte is XORed in and then multiplied by
    // the FNV prime, wrapping modulo 2^32.
    std::uint32_t hash = 2166136261u ^ seed;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

const EmbeddedFile* find_embedded_file(const EmbeddedFileTable& table, std::string_view path) {
    if (table.slots.empty()) return nullptr;
    const auto slot = embedded_path_hash(path, table.seed) % table.slots.size();
    const auto index = table.slots[slot];
    // A -1 slot, or an index past the files, means no file hashes to that slot.
    if (index < 0 || static_cast<std::size_t>(index) >= table.files.size()) return nullptr;
    const EmbeddedFile& file = table.files[static_cast<std::size_t>(index)];
    // Any path lands in some slot, so only an exact match of the stored path counts as found.
    return file.path == path ? &file : nullptr;
}

base::Result<std::string> decode_embedded_file(const EmbeddedFile& file) {
    // The buffer has exactly the recorded size. A stream that decodes to more fails instead of
    // growing it, and one that decodes to less is caught by the size check below.
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(file.stored_size, file.data, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        return base::fail("corrupt embedded file " + std::string(file.path));
    }
    return out;
}

std::string_view mime_type_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
        {".map", "application/json"},
    }};
    for (const auto& [ext, type] : types) {
        // Suffixes are tested in table order and case-sensitively, so "INDEX.HTML" gets
        // "application/octet-stream".
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace shell
