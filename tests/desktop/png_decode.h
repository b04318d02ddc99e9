// Decodes PNG files (and base64 text) in tests with an independent decoder.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_png {

// rgba holds four bytes per pixel after decode; bit_depth and colour_type keep what the file
// itself declared, so tests can check the written format apart from the converted pixels.
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // The file's own header fields.
    int bit_depth = 0, colour_type = 0;
};

inline std::optional<Image> decode(const std::vector<std::uint8_t>& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Only the header is read here; a failure means the bytes are not a readable PNG.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    Image out;
    out.width = image.width;
    out.height = image.height;
    // In every PNG, bytes 24 and 25 are the IHDR bit depth and colour type, after the 8-byte
    // signature, chunk length, chunk type, width and height; the size check keeps short input in
    // range.
    if (file.size() >= 26) {
        out.bit_depth = file[24];
        out.colour_type = file[25];
    }
    // Asking for RGBA makes libpng convert any depth or colour type to 8-bit RGBA, so a 5x4 image
    // fills 80 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng derive it from the width and format.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, '=' may appear only in the final group
// at its third or fourth place, nothing else may follow it, and any other character fails. Empty
// text gives an empty vector.
inline std::optional<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values pack into 24 bits; a group ending "==" yields one byte, "=" two, and
        // none three.
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(std::uint8_t(n >> 16));
        if (pad < 2) out.push_back(std::uint8_t(n >> 8));
        if (pad < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

inline std::optional<Image> decode_base64_png(const std::string& text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    return decode(*bytes);
}

// A capture's PNG, decoded; an empty image (and a failed expectation) otherwise.
template <class CaptureResult>
Image decode_capture(const CaptureResult& png) {
    // EXPECT rather than ASSERT, so the caller goes on with an empty image and its own checks fail
    // visibly.
    EXPECT_TRUE(png) << png.error();
    if (!png) return {};
    auto image = decode(png.value());
    EXPECT_TRUE(image);
    return image.value_or(Image{});
}

}  // namespace testing_png
