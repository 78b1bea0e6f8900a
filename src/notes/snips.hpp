#pragma once
// Screen snips and clipboard pictures: opening the snip tool, reading one clipboard format's
// bytes, and turning a device-independent bitmap from the clipboard into PNG bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::platform {
class ClipboardBackend;
}

namespace mondrel::notes {

// Clipboard formats the meeting clipboard reader asks for.
enum class ClipFormat { Png, DibV5, Dib };

// One format's bytes of the current clipboard content: "PNG" as is; CF_DIBV5 and CF_DIB from
// an image/bmp offer without its 14-byte file header. None when there is no owner, no such
// format, or no answer in time.
std::optional<std::vector<uint8_t>> clipboard_bytes(platform::ClipboardBackend& clipboard, ClipFormat format);
// The same over a clipboard connection of its own.
std::optional<std::vector<uint8_t>> clipboard_bytes(ClipFormat format);

namespace snips {

Status open_snipping_tool();

// Upright 8-bit RGBA pixels of a DIB.
struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t[]> rgba;  // width × height × 4 bytes, rows top-down
    size_t size() const { return static_cast<size_t>(width) * height * 4; }
};
std::optional<Pixels> dib_pixels(std::string_view dib);
std::optional<std::vector<uint8_t>> encode_png(const Pixels& pixels);
std::optional<std::vector<uint8_t>> dib_to_png(std::string_view dib);

}  // namespace snips
}  // namespace mondrel::notes
