#pragma once
// Device-independent bitmaps for tests, and PNG decoding with libpng.
#include <png.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace mondrel::notes::testing {

inline void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A DIB whose pixel (x, y) in stored order is given by `px` as B, G, R, A bytes.
template <class F>
std::string make_dib(int32_t width, int32_t height, uint16_t bpp, F px, uint32_t header = 40, int32_t compression = 0) {
    uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    uint32_t row_len = ((static_cast<uint32_t>(width) * bpp + 31) / 32) * 4;
    uint32_t start = header + ((compression == 3 && header == 40) ? 12 : 0);
    std::string b(start + row_len * rows, '\0');
    put32(b, 0, header);
    put32(b, 4, static_cast<uint32_t>(width));
    put32(b, 8, static_cast<uint32_t>(height));
    b[12] = 1;
    b[14] = static_cast<char>(bpp & 0xff);
    b[15] = static_cast<char>(bpp >> 8);
    put32(b, 16, static_cast<uint32_t>(compression));
    for (uint32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x) {
            auto p = px(x, y);
            size_t at = start + y * row_len + static_cast<size_t>(x) * (bpp / 8);
            for (int i = 0; i < bpp / 8; ++i) b[at + i] = static_cast<char>(p[i]);
        }
    return b;
}

struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

inline std::optional<Decoded> decode_png(const std::vector<uint8_t>& png) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    Decoded d;
    d.width = img.width;
    d.height = img.height;
    d.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) return std::nullopt;
    return d;
}

}  // namespace mondrel::notes::testing
