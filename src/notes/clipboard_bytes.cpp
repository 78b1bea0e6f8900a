#include "notes/snips.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_formats.hpp"

namespace mondrel::notes {

namespace {
constexpr size_t kBmpFileHeader = 14;
}

std::optional<std::vector<uint8_t>> clipboard_bytes(platform::ClipboardBackend& cb, ClipFormat format) {
    const char* name = format == ClipFormat::Png ? "image/png" : "image/bmp";
    uint64_t id = platform::clipboard_format_id(name);
    if (id == 0) return std::nullopt;
    auto all = cb.snapshot();
    if (!all) return std::nullopt;
    for (const auto& e : *all) {
        if (e.format != id) continue;
        if (format == ClipFormat::Png) return std::vector<uint8_t>(e.data.begin(), e.data.end());
        if (e.data.size() < kBmpFileHeader || e.data.compare(0, 2, "BM") != 0) return std::nullopt;
        return std::vector<uint8_t>(e.data.begin() + kBmpFileHeader, e.data.end());
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> clipboard_bytes(ClipFormat format) {
    auto cb = platform::make_x11_clipboard();
    if (!cb) return std::nullopt;
    auto out = clipboard_bytes(*cb, format);
    cb->close();
    return out;
}

}  // namespace mondrel::notes
