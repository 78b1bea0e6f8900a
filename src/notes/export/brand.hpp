#pragma once
// The look of a note's branded outputs (Word document, the page's HTML, PDF and e-mail copies):
// which template's branding applies, the template's logo files as data URIs with their pixel
// size, the size of PNG and JPEG images, Base64, and the summary sections an export keeps.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notes/export/export.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes::brand {

// One loaded logo or image. Width and height are 0 when they can't be read.
struct BrandLogo {
    std::string mime;
    std::string bytes;
    std::string data_url;
    uint32_t width = 0;
    uint32_t height = 0;
};
// {mime, data_url, width, height}, as the pages get it.
json::OJson logo_json(const BrandLogo& logo);

struct ResolvedBranding {
    std::string template_id;  // empty when no template supplied it
    settings::Branding branding;
};
// The note's template, else the default template, else the default branding.
ResolvedBranding resolve_branding(const settings::Notes& notes, std::string_view template_id);

// data folder/templates/<id with every character but ASCII letters, digits and "-" as "_">;
// the empty id is "_".
std::filesystem::path brand_dir(const std::filesystem::path& data_dir, std::string_view template_id);

// The logo as a raster image (an SVG's stored PNG rendering), or nothing. A name holding "/" or
// "\" gives nothing.
std::optional<BrandLogo> logo_file(const std::filesystem::path& data_dir, std::string_view template_id,
                                   std::string_view logo_name);
std::optional<BrandLogo> logo_data_uri(const std::filesystem::path& path);

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// Width and height of a PNG or JPEG image; never reads past the bytes given.
std::optional<Size> image_size(std::string_view bytes);

// Standard Base64 (RFC 4648) with "=" padding.
std::string base64(std::string_view bytes);

// The summary Markdown of a branded export: the sections the options keep, and the typed notes.
std::string split_sections(const Note& note, const exports::Options& options);

}  // namespace mondrel::notes::brand
