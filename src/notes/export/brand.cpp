#include "notes/export/brand.hpp"

#include <openssl/evp.h>

#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace mondrel::notes::brand {

namespace stdfs = std::filesystem;

namespace {

uint32_t be32(std::string_view b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

uint32_t be16(std::string_view b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1]));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

json::OJson logo_json(const BrandLogo& logo) {
    json::OJson o = json::OJson::object();
    o["mime"] = logo.mime;
    o["data_url"] = logo.data_url;
    o["width"] = logo.width;
    o["height"] = logo.height;
    return o;
}

ResolvedBranding resolve_branding(const settings::Notes& notes, std::string_view template_id) {
    for (const auto& t : notes.templates)
        if (t.id == template_id) return {t.id, t.branding};
    for (const auto& t : notes.templates)
        if (t.id == notes.template_id) return {t.id, t.branding};
    return {"", settings::Branding{}};
}

stdfs::path brand_dir(const stdfs::path& data_dir, std::string_view template_id) {
    std::string name;
    for (char32_t c : text::decode(template_id)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (name.empty()) name.push_back('_');
    return data_dir / "templates" / name;
}

std::optional<BrandLogo> logo_file(const stdfs::path& data_dir, std::string_view template_id, std::string_view logo_name) {
    if (contains(logo_name, "/") || contains(logo_name, "\\")) return std::nullopt;
    std::string name(logo_name);
    if (text::ends_with(name, ".svg")) name = name.substr(0, name.find(".svg")) + ".raster.png";
    return logo_data_uri(brand_dir(data_dir, template_id) / name);
}

std::optional<BrandLogo> logo_data_uri(const stdfs::path& path) {
    const std::string file = path.filename().string();
    if (file.empty() || file == "." || file == "..") return std::nullopt;
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string ext = text::to_lower(file.substr(dot + 1));
    auto bytes = fs::read_file(path);
    if (!bytes) return std::nullopt;
    BrandLogo logo;
    if (auto size = image_size(*bytes)) {
        logo.width = size->width;
        logo.height = size->height;
    }
    logo.mime = ext == "png" ? "image/png" : ext == "svg" ? "image/svg+xml" : "image/jpeg";
    logo.data_url = "data:" + logo.mime + ";base64," + base64(*bytes);
    logo.bytes = std::move(*bytes);
    return logo;
}

std::optional<Size> image_size(std::string_view b) {
    static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
    if (b.size() >= 24 && b.substr(0, 8) == kPng && b.substr(12, 4) == "IHDR") {
        const Size s{be32(b, 16), be32(b, 20)};
        if (s.width == 0 || s.height == 0) return std::nullopt;
        return s;
    }
    if (b.size() < 12 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return std::nullopt;
    // offset + 9 < size keeps every read below (up to offset + 8) inside the bytes.
    for (size_t at = 2; at + 9 < b.size();) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) {
            ++at;
            continue;
        }
        const auto marker = static_cast<unsigned char>(b[at + 1]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const Size s{be16(b, at + 7), be16(b, at + 5)};
            if (s.width == 0 || s.height == 0) return std::nullopt;
            return s;
        }
        at += 2 + be16(b, at + 2);
    }
    return std::nullopt;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    size_t written = 0;
    // EVP_EncodeBlock takes an int length: encode in slices of whole 3-byte groups.
    constexpr size_t kSlice = 3 * (1 << 20);
    for (size_t at = 0; at < bytes.size(); at += kSlice) {
        const size_t n = std::min(kSlice, bytes.size() - at);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                       reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                       static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

std::string split_sections(const Note& note, const exports::Options& options) {
    const std::string summary = note.summary ? apply_names_to_text(*note.summary, note.summary_names, note) : "";
    std::string kept;
    bool keep = options.summary;
    size_t start = 0;
    while (start < summary.size()) {
        size_t nl = summary.find('\n', start);
        std::string_view line(summary.data() + start, (nl == std::string::npos ? summary.size() : nl) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > 2 && text::starts_with(line, "## ")) {
            const std::string words = text::to_lower(line.substr(3));
            if (contains(words, "action") || contains(words, "to-do") || contains(words, "todo") ||
                contains(words, "follow-up") || contains(words, "next step"))
                keep = options.actions;
            else if (contains(words, "decision"))
                keep = options.decisions;
            else
                keep = options.summary;
        }
        if (keep) kept.append(line).push_back('\n');
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    std::string out = text::trim(kept);
    if (options.notes && !note.typed.empty()) {
        out += "\n\n## Notes\n\n";
        for (const auto& t : note.typed) out += "- [" + exports::moment(t.offset_ms) + "] " + text::trim(t.text) + "\n";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) out.pop_back();
    return out + "\n";
}

}  // namespace mondrel::notes::brand
