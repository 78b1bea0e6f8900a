// The branding of a note's exports: which template's branding applies, its logo files, image
// sizes, Base64 and the summary sections a branded export keeps.
#include "notes/export/brand.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace mondrel::notes::brand {
namespace {

namespace stdfs = std::filesystem;
using testkit::TempDir;

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return s;
}

std::string png_header(uint32_t w, uint32_t h) {
    std::string s = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    for (uint32_t v : {w, h})
        for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    return s + bytes({8, 6, 0, 0, 0});
}

// A JPEG: SOI, then the given segments, then SOI's end.
std::string jpeg(const std::string& segments) { return bytes({0xFF, 0xD8}) + segments + bytes({0xFF, 0xD9}); }
std::string sof(int marker, uint16_t w, uint16_t h) {
    return bytes({0xFF, marker, 0x00, 0x11, 0x08, h >> 8, h & 0xFF, w >> 8, w & 0xFF, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
}
std::string segment(int marker, size_t payload) {
    const size_t len = payload + 2;
    return bytes({0xFF, marker, static_cast<int>(len >> 8), static_cast<int>(len & 0xFF)}) + std::string(payload, '\x07');
}

TEST(Brand, ImageSize) {
    const struct {
        const char* name;
        std::string in;
        std::optional<Size> size;
    } cases[] = {
        {"png", png_header(600, 200), Size{600, 200}},
        {"png zero width", png_header(0, 200), std::nullopt},
        {"png of 23 bytes", png_header(600, 200).substr(0, 23), std::nullopt},
        {"baseline", jpeg(segment(0xE0, 14) + sof(0xC0, 640, 480)), Size{640, 480}},
        {"progressive", jpeg(segment(0xE1, 30) + sof(0xC2, 1024, 768)), Size{1024, 768}},
        {"DHT first is a segment", jpeg(segment(0xC4, 20) + sof(0xC1, 10, 20)), Size{10, 20}},
        {"C8 and CC are segments", jpeg(segment(0xC8, 4) + segment(0xCC, 4) + sof(0xC3, 7, 9)), Size{7, 9}},
        {"zero height", jpeg(sof(0xC0, 640, 0)), std::nullopt},
        {"fill bytes before a marker", jpeg(std::string(5, '\x00') + sof(0xC0, 3, 4)), Size{3, 4}},
        {"segment length past the end", jpeg(bytes({0xFF, 0xE0, 0xFF, 0xFF}) + std::string(20, 'x')), std::nullopt},
        {"truncated frame header", bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 0x11, 8, 0, 1, 0, 1}), std::nullopt},
        {"not an image", std::string("GIF89a......"), std::nullopt},
        {"one byte", std::string("\xFF"), std::nullopt},
        {"empty", std::string(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_size(c.in), c.size) << c.name;
    // A PNG whose width is 0 is not read as a JPEG either, whatever follows.
    EXPECT_EQ(image_size(png_header(0, 1) + sof(0xC0, 5, 5)), std::nullopt);
}

TEST(Brand, Base64) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) EXPECT_EQ(base64(c.in), c.out) << c.in;
    EXPECT_EQ(base64(bytes({0xFB, 0xFF, 0xBF})), "+/+/");
    const std::string big(3 * (1 << 20) + 2, 'a');
    const std::string enc = base64(big);
    EXPECT_EQ(enc.size(), 4 * ((big.size() + 2) / 3));
    EXPECT_TRUE(enc.ends_with("YWE="));
}

TEST(Brand, BrandDir) {
    const struct {
        const char* id;
        const char* folder;
    } cases[] = {{"Board Room/2", "Board_Room_2"}, {"", "_"}, {"\u00e9", "_"}, {"a\u20acb-C9", "a_b-C9"}, {"..", "__"},
                 {"a\\b", "a_b"}};
    for (const auto& c : cases) EXPECT_EQ(brand_dir("/data", c.id), stdfs::path("/data/templates") / c.folder) << c.id;
}

TEST(Brand, ResolveBranding) {
    settings::Notes notes;
    settings::Template a, b;
    a.id = "alpha";
    a.branding.header = "Alpha";
    b.id = "beta";
    b.branding.header = "Beta";
    notes.templates = {a, b};
    notes.template_id = "beta";

    auto r = resolve_branding(notes, "alpha");
    EXPECT_EQ(r.template_id, "alpha");
    EXPECT_EQ(r.branding.header, "Alpha");
    r = resolve_branding(notes, "deleted");  // the default template
    EXPECT_EQ(r.template_id, "beta");
    EXPECT_EQ(r.branding.header, "Beta");
    r = resolve_branding(notes, "Alpha");  // exact comparison
    EXPECT_EQ(r.template_id, "beta");
    notes.template_id = "gone too";
    r = resolve_branding(notes, "deleted");
    EXPECT_EQ(r.template_id, "");
    EXPECT_EQ(r.branding.footer_text, "Notes prepared with Quevra Voice");
    EXPECT_EQ(r.branding.placement, "left");
    EXPECT_EQ(r.branding.height, 48u);
    EXPECT_FALSE(r.branding.footer);
}

TEST(Brand, LogoFiles) {
    TempDir dir;
    const stdfs::path folder = dir / "templates" / "Board_Room_2";
    stdfs::create_directories(folder);
    testkit::write_text(folder / "logo.raster.png", png_header(120, 40));
    testkit::write_text(folder / "logo.svg", "<svg/>");
    testkit::write_text(folder / "logo.JPG", jpeg(sof(0xC0, 64, 32)));
    testkit::write_text(folder / "a.raster.png", png_header(1, 2));
    testkit::write_text(folder / "odd.bin", "xyz");
    testkit::write_text(dir / "templates" / "outside.png", png_header(5, 5));

    auto logo = logo_file(dir.path(), "Board Room/2", "logo.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->mime, "image/png");
    EXPECT_EQ(logo->width, 120u);
    EXPECT_EQ(logo->height, 40u);
    EXPECT_EQ(logo->data_url, "data:image/png;base64," + base64(png_header(120, 40)));
    EXPECT_EQ(logo_json(*logo).dump(), R"({"mime":"image/png","data_url":")" + logo->data_url + R"(","width":120,"height":40})");

    logo = logo_file(dir.path(), "Board Room/2", "logo.JPG");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->mime, "image/jpeg");
    EXPECT_EQ(logo->width, 64u);

    logo = logo_file(dir.path(), "Board Room/2", "a.svg.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->height, 2u);

    // The SVG as stored, and a file whose size can't be read.
    logo = logo_data_uri(folder / "logo.svg");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->mime, "image/svg+xml");
    EXPECT_EQ(logo->width, 0u);
    logo = logo_data_uri(folder / "odd.bin");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->mime, "image/jpeg");
    EXPECT_EQ(logo->data_url, "data:image/jpeg;base64,eHl6");

    for (const char* name : {"../outside.png", "..\\outside.png", "sub/logo.JPG", "", "..", "missing.png", ".png", "noext"})
        EXPECT_FALSE(logo_file(dir.path(), "Board Room/2", name)) << name;
    EXPECT_FALSE(logo_data_uri(folder / ".."));
    EXPECT_FALSE(logo_data_uri(folder));
}

TEST(Brand, SplitSections) {
    Note n;
    n.summary = "Opening words.\r\n\r\n## Summary\nWe met.\n## Next steps\n- Call\n### Detail\nmore\n"
                "## Action items\n- Act\n## Key decisions\n- Chose A\n## Decisions made\n- Chose B\n## Risks\nNone\n";
    n.typed = {{65'000, "  typed one ", "note"}, {3'725'000, "late", "action"}};

    exports::Options o;
    o.summary = false;
    o.notes = false;
    EXPECT_EQ(split_sections(n, o),
              "## Next steps\n- Call\n### Detail\nmore\n## Action items\n- Act\n## Key decisions\n- Chose A\n"
              "## Decisions made\n- Chose B\n");
    o.decisions = false;
    EXPECT_EQ(split_sections(n, o), "## Next steps\n- Call\n### Detail\nmore\n## Action items\n- Act\n");

    exports::Options all;
    EXPECT_TRUE(split_sections(n, all).starts_with("Opening words.\n\n## Summary\nWe met.\n## Next steps"));
    EXPECT_TRUE(split_sections(n, all).ends_with("## Risks\nNone\n\n## Notes\n\n- [01:05] typed one\n- [1:02:05] late\n"));

    Note empty;
    EXPECT_EQ(split_sections(empty, all), "\n");
    empty.typed = n.typed;
    // Only the end is trimmed after the notes: the blank lines before them stay (the Word body skips them).
    EXPECT_EQ(split_sections(empty, all), "\n\n## Notes\n\n- [01:05] typed one\n- [1:02:05] late\n");
}

}  // namespace
}  // namespace mondrel::notes::brand
