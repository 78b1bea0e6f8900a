#include "notes/snips.hpp"

#include <png.h>

#include <cstring>
#include <new>

#include "platform/snip.hpp"

namespace mondrel::notes::snips {

namespace {

uint32_t u32le(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
int32_t i32le(const uint8_t* p) { return static_cast<int32_t>(u32le(p)); }
uint16_t u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

constexpr int64_t kMaxSide = 20000;

}  // namespace

Status open_snipping_tool() { return platform::start_snip_tool(); }

std::optional<Pixels> dib_pixels(std::string_view dib) {
    if (dib.size() < 20) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(dib.data());
    uint64_t header = u32le(b);
    int64_t width = i32le(b + 4);
    int64_t height = i32le(b + 8);
    uint16_t bpp = u16le(b + 14);
    int32_t compression = i32le(b + 16);
    if (width <= 0 || width > kMaxSide || height == 0 || height > kMaxSide || height < -kMaxSide) return std::nullopt;
    if (bpp != 24 && bpp != 32) return std::nullopt;
    uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    uint64_t start = header + ((compression == 3 && header == 40) ? 12 : 0);
    uint64_t row_len = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
    if (dib.size() < start || dib.size() - start < row_len * rows) return std::nullopt;

    Pixels px;
    px.width = static_cast<uint32_t>(width);
    px.height = static_cast<uint32_t>(rows);
    try {
        px.rgba.reset(new uint8_t[px.size()]);  // every byte is written below
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const size_t w = static_cast<size_t>(width);
    uint32_t alpha_or = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        uint64_t stored = height < 0 ? r : rows - 1 - r;
        const uint8_t* src = b + start + stored * row_len;
        uint8_t* dst = px.rgba.get() + r * w * 4;
        if (bpp == 32) {
            for (size_t x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, src + x * 4, 4);  // B G R A, little-endian
                alpha_or |= v;
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                std::memcpy(dst + x * 4, &v, 4);
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                dst[x * 4] = src[x * 3 + 2];
                dst[x * 4 + 1] = src[x * 3 + 1];
                dst[x * 4 + 2] = src[x * 3];
                dst[x * 4 + 3] = 255;
            }
        }
    }
    if (bpp == 32 && (alpha_or >> 24) == 0) {
        const size_t n = px.size();
        for (size_t i = 3; i < n; i += 4) px.rgba[i] = 255;
    }
    return px;
}

std::optional<std::vector<uint8_t>> encode_png(const Pixels& px) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = px.width;
    img.height = px.height;
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(img, size, 0, px.rgba.get(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.rgba.get(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

std::optional<std::vector<uint8_t>> dib_to_png(std::string_view dib) {
    auto px = dib_pixels(dib);
    if (!px) return std::nullopt;
    return encode_png(*px);
}

}  // namespace mondrel::notes::snips
