#include "desktop/png_writer.h"

#include <libdeflate.h>

#include <cstring>
#include <string>

namespace desktop {

namespace {

constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t FILTER_UP = 2;
// Chunk length, type and CRC around the data.
constexpr std::size_t CHUNK_OVERHEAD = 12;
constexpr std::size_t IHDR_SIZE = 13;

void put_be32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// Writes length and type; the caller fills `length` bytes of data after them.
std::uint8_t* begin_chunk(std::uint8_t* out, const char type[4], std::uint32_t length) {
    put_be32(out, length);
    std::memcpy(out + 4, type, 4);
    return out + 8;
}

std::uint8_t* end_chunk(std::uint8_t* chunk_start, std::uint32_t length) {
    // The CRC covers the type and the data.
    const std::uint32_t crc = libdeflate_crc32(0, chunk_start + 4, 4 + length);
    put_be32(chunk_start + 8 + length, crc);
    return chunk_start + CHUNK_OVERHEAD + length;
}

}  // namespace

PngWriter::PngWriter() : compressor_(libdeflate_alloc_compressor(PNG_COMPRESSION_LEVEL)) {}

PngWriter::~PngWriter() {
    if (compressor_) libdeflate_free_compressor(compressor_);
}

base::Result<std::span<const std::uint8_t>> PngWriter::encode_rgba(std::span<const std::uint8_t> rgba,
                                                                    std::uint32_t width, std::uint32_t height) {
    if (!compressor_) return base::fail("out of memory for the compressor");
    if (width == 0 || height == 0) return base::fail("image has no pixels");
    // PNG limits dimensions to 2^31 - 1.
    if (width > 0x7fffffffu || height > 0x7fffffffu) return base::fail("image too large");
    const std::size_t row_bytes = std::size_t{width} * 4;
    if (rgba.size() < row_bytes * height) return base::fail("pixel buffer smaller than the image");

    // Filtered rows: one filter byte, then each byte minus the byte above.
    const std::size_t filtered_size = (row_bytes + 1) * height;
    filtered_.resize(filtered_size);
    const std::uint8_t* above = nullptr;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.data() + row_bytes * y;
        std::uint8_t* out = filtered_.data() + (row_bytes + 1) * y;
        *out++ = FILTER_UP;
        if (!above) {
            std::memcpy(out, row, row_bytes);
        } else {
            for (std::size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - above[i]);
        }
        above = row;
    }

    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, filtered_size);
    file_.resize(sizeof SIGNATURE + (CHUNK_OVERHEAD + IHDR_SIZE) + (CHUNK_OVERHEAD + bound) + CHUNK_OVERHEAD);
    std::uint8_t* out = file_.data();
    std::memcpy(out, SIGNATURE, sizeof SIGNATURE);
    out += sizeof SIGNATURE;

    std::uint8_t* chunk = out;
    std::uint8_t* data = begin_chunk(chunk, "IHDR", IHDR_SIZE);
    put_be32(data, width);
    put_be32(data + 4, height);
    data[8] = 8;   // bits per channel
    data[9] = 6;   // colour type: RGBA
    data[10] = 0;  // deflate
    data[11] = 0;  // adaptive filtering
    data[12] = 0;  // no interlace
    out = end_chunk(chunk, IHDR_SIZE);

    chunk = out;
    data = chunk + 8;
    const std::size_t compressed = libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_size, data, bound);
    if (compressed == 0 || compressed > 0x7fffffffu) return base::fail("compressed image data too large");
    begin_chunk(chunk, "IDAT", static_cast<std::uint32_t>(compressed));
    out = end_chunk(chunk, static_cast<std::uint32_t>(compressed));

    chunk = out;
    begin_chunk(chunk, "IEND", 0);
    out = end_chunk(chunk, 0);

    return std::span<const std::uint8_t>(file_.data(), static_cast<std::size_t>(out - file_.data()));
}

}  // namespace desktop
