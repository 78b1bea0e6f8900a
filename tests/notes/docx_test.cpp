// Word documents of a note: the Markdown body's pieces by table, and whole packages read back by
// zipinfo, xmllint and python-docx.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/process.hpp"
#include "core/regex.hpp"
#include "notes/export/brand.hpp"
#include "notes/export/docx.hpp"
#include "notes/snips.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes::docx {
namespace {

namespace stdfs = std::filesystem;
using testkit::TempDir;

std::string png(uint32_t w, uint32_t h) {
    snips::Pixels p;
    p.width = w;
    p.height = h;
    p.rgba = std::make_unique<uint8_t[]>(p.size());
    for (size_t i = 0; i < p.size(); ++i) p.rgba[i] = static_cast<uint8_t>(i % 251);
    auto bytes = snips::encode_png(p);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

size_t count(std::string_view s, std::string_view part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string_view::npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

// ---- the body ----

TEST(DocxBody, XmlEscape) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"a & b < c > d \"e\" 'f'", "a &amp; b &lt; c &gt; d &quot;e&quot; 'f'"},
        {"&lt;", "&amp;lt;"},
        {"line\nbreak\r\tkeeps tab\x01\x1f\x7f", "linebreak\tkeeps tab"},
        {"c1 \xc2\x80\xc2\x9f end \xc2\xa0 \xc3\xa9", "c1  end \xc2\xa0 \xc3\xa9"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

TEST(DocxBody, RunsAndInlineEmphasis) {
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("x"), "<w:r><w:t xml:space=\"preserve\">x</w:t></w:r>");
    EXPECT_EQ(run("x", RunStyle::BoldItalic, "6B6E75", 18),
              "<w:r><w:rPr><w:b/><w:i/><w:color w:val=\"6B6E75\"/><w:sz w:val=\"18\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">x</w:t></w:r>");
    EXPECT_EQ(run("x", RunStyle::Mono), "<w:r><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/></w:rPr>"
                                        "<w:t xml:space=\"preserve\">x</w:t></w:r>");
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"**Bold** then", run("Bold", RunStyle::Bold) + run(" then")},
        {"an *italic* word", run("an ") + run("italic", RunStyle::Italic) + run(" word")},
        {"use `a<b` now", run("use ") + run("a<b", RunStyle::Mono) + run(" now")},
        {"see [the page](http://x.test) ![pic](p.png)!", run("see ") + run("the page") + run(" ") + run("!")},
        {"a * b * c", run("a * b * c")},
        {"snake_case _x_", run("snake_case _x_")},
        {"**open only", run("**open only")},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_regex(c.in), c.out) << c.in;
}

std::string numbered(const char* level, const char* num, const std::string& runs) {
    return paragraph("ListParagraph",
                     std::string("<w:numPr><w:ilvl w:val=\"") + level + "\"/><w:numId w:val=\"" + num + "\"/></w:numPr>", runs);
}

TEST(DocxBody, MarkdownBody) {
    const std::string tight = "<w:spacing w:before=\"0\" w:after=\"0\"/>";
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"# One\n## Two\n#### Four\n#tag", paragraph("Heading1", "", run("One")) + paragraph("Heading2", "", run("Two")) +
                                                 paragraph("Heading3", "", run("Four")) + paragraph(std::nullopt, "", run("#tag"))},
        {"first\r\nsecond\n\nthird", paragraph(std::nullopt, "", run("first second")) + paragraph(std::nullopt, "", run("third"))},
        {"- a\n  * b\n+ c", numbered("0", "1", run("a")) + numbered("1", "1", run("b")) + numbered("0", "1", run("c"))},
        {"- [ ] open\n  - [x] done\n- [X] Done **now**",
         paragraph("ListParagraph", "<w:ind w:left=\"360\" w:hanging=\"360\"/>", run("\u2610 ") + run("open")) +
             paragraph("ListParagraph", "<w:ind w:left=\"720\" w:hanging=\"360\"/>", run("\u2612 ") + run("done")) +
             paragraph("ListParagraph", "<w:ind w:left=\"360\" w:hanging=\"360\"/>",
                       run("\u2612 ") + run("Done ") + run("now", RunStyle::Bold))},
        {"## H\n3. three\n10. ten", paragraph("Heading2", "", run("H")) + numbered("0", "2", run("three")) +
                                        numbered("0", "2", run("ten"))},
        {"text\n![only](i.png)\nmore", paragraph(std::nullopt, "", run("text more"))},
        {"para\n| a | b |\n|---|:-:|\n|  |  |\n| 1 | **2** | 3 |\nafter",
         paragraph(std::nullopt, "", run("para")) + table({{"a", "b"}, {"1", "**2**", "3"}}) +
             paragraph(std::nullopt, "", run("after"))},
        {"", ""},
        {"\n\n   \n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(markdown_body(c.in), c.out) << c.in;

    // A table whose header has 2 cells and a body row 3: 3 columns of 3360, the missing header
    // cell empty but shaded, the header's "**" dropped, a line break in a cell gone.
    const std::string t = table({{"**A**", "B\nx"}, {"1", "2", "3"}});
    EXPECT_EQ(count(t, "<w:gridCol w:w=\"3360\"/>"), 3u);
    EXPECT_EQ(count(t, "<w:tcW w:w=\"3360\" w:type=\"dxa\"/>"), 6u);
    EXPECT_EQ(count(t, "w:fill=\"F2F3F5\""), 3u);
    EXPECT_EQ(count(t, "<w:tblHeader/>"), 1u);
    EXPECT_NE(t.find(run("A", RunStyle::Bold)), std::string::npos);
    EXPECT_NE(t.find(run("Bx", RunStyle::Bold)), std::string::npos);
    EXPECT_TRUE(t.ends_with("</w:tbl>" + paragraph(std::nullopt, tight, "")));
    EXPECT_EQ(table({}), "");
}

TEST(DocxBody, HostileMarkdownStaysLinear) {
    std::string md = "| ragged |\n| a | b | c | d |\n|\n" + std::string(1 << 20, 'y') + " **x\n\x01\x02 ctrl \xc2\x85\n";
    const std::string body = markdown_body(md);
    EXPECT_EQ(body.find('\x01'), std::string::npos);
    EXPECT_NE(body.find("**x"), std::string::npos);
    EXPECT_EQ(count(body, "<w:gridCol w:w=\"2520\"/>"), 4u);
}

// ---- whole packages ----

// unzip reads an entry name as a pattern: "[Content_Types].xml" needs its brackets escaped.
std::string unzip_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

struct Unzipped {
    std::string listing;  // zipinfo -T
    std::string part(const stdfs::path& file, const std::string& name) const {
        auto r = proc::run({"unzip", "-p", file.string(), unzip_name(name)});
        return r ? r->out : std::string();
    }
};

std::string zipinfo(const stdfs::path& file) {
    auto r = proc::run({"zipinfo", "-T", file.string()});
    EXPECT_TRUE(r) << "zipinfo (unzip) is needed";
    return r ? r->out : std::string();
}

// The entry names of `zipinfo -T`, checking each is deflated and dated 1980-01-01 00:00:00.
std::vector<std::string> entries(const stdfs::path& file) {
    std::vector<std::string> names;
    // permissions, version, system, size, flags, method, date.time, name
    const Regex row(R"(^\S+\s+\S+\s+\S+\s+\d+\s+\S+\s+(\S+)\s+(\d+\.\d+)\s+(.+)$)");
    const std::string listing = zipinfo(file);
    size_t start = 0;
    while (start < listing.size()) {
        size_t nl = listing.find('\n', start);
        std::string_view line(listing.data() + start, (nl == std::string::npos ? listing.size() : nl) - start);
        start = nl == std::string::npos ? listing.size() : nl + 1;
        auto m = row.match(line);
        if (!m) continue;
        EXPECT_EQ((*m)[1], "defN") << line;
        EXPECT_EQ((*m)[2], "19800101.000000") << line;
        names.emplace_back((*m)[3]);
    }
    return names;
}

json::Json read_docx(const stdfs::path& file) {
    auto r = proc::run({"/usr/bin/python3", std::string(DOCX_READER), file.string()});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message) << " (python3-docx is needed)";
    if (!r || r->exit_code != 0) return json::Json::object();
    return json::Json::parse(r->out);
}

void expect_xmllint_passes(const stdfs::path& file, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (name.starts_with("word/media/")) continue;
        auto r = proc::run({"sh", "-c", "unzip -p \"$0\" \"$1\" | xmllint --noout -", file.string(), unzip_name(name)});
        ASSERT_TRUE(r) << "xmllint (libxml2-utils) is needed";
        EXPECT_EQ(r->exit_code, 0) << name << ": " << r->err;
    }
}

Note branded_note(const stdfs::path& folder) {
    Note n;
    n.title = "Board & budget";
    n.created_at = "2026-05-06T09:30:00+02:00";
    n.duration_ms = 600'000;
    n.folder = folder.string();
    n.template_id = "brand-t";
    n.speakers = {{"s1", 1, "Ilse", true, "", false}};
    n.segments = {{61'000, 62'000, "s1", " We agreed. ", std::nullopt}};
    n.images = {{"missing.png", 1000, "Gone", "Clipboard"},
                {"wide.png", 2000, " Wide <&\"> ", "Clipboard"},
                {"small.jpg", 3000, "", "Screen snip"}};
    n.summary = "Intro line.\n\n## Summary\n\nWe met.\n\n## Action items\n\n- [ ] Send report\n  - [x] Draft\n"
                "- Point\n  - Sub point\n\n## Decisions\n\n| Who | What |\n|---|---|\n| Ilse | Budget | yes |\n";
    return n;
}

// The smallest JPEG header image_size reads: SOF0 with the given size.
std::string jpeg(uint16_t w, uint16_t h) {
    std::string b = "\xFF\xD8\xFF\xC0";
    b += std::string("\x00\x11\x08", 3);
    b += static_cast<char>(h >> 8);
    b += static_cast<char>(h & 0xFF);
    b += static_cast<char>(w >> 8);
    b += static_cast<char>(w & 0xFF);
    b += std::string(12, '\0');
    return b + "\xFF\xD9";
}

settings::Notes branded_settings() {
    settings::Notes notes;
    settings::Template t;
    t.id = "brand-t";
    t.name = "Branded";
    t.branding.logo = "logo.png";
    t.branding.height = 48;
    t.branding.accent = " #1E88E5 ";
    t.branding.header = " Fenwick Partners ";
    t.branding.header_line = "Board pack";
    t.branding.footer = true;
    t.branding.footer_text = "Confidential";
    notes.templates.push_back(t);
    return notes;
}

TEST(DocxPackage, BrandedSummaryWithImagesAndTranscript) {
    TempDir dir;
    const stdfs::path data = dir / "data";
    stdfs::create_directories(data / "templates" / "brand-t");
    testkit::write_text(data / "templates" / "brand-t" / "logo.png", png(600, 200));
    const stdfs::path folder = dir / "note";
    stdfs::create_directories(folder / "images");
    testkit::write_text(folder / "images" / "wide.png", png(1344, 960));
    testkit::write_text(folder / "images" / "small.jpg", jpeg(100, 50));

    exports::Options options;
    options.transcript = true;
    auto bytes = export_note(branded_note(folder), branded_settings(), data, options, false);
    ASSERT_TRUE(bytes) << bytes.error().message;
    const stdfs::path file = dir / "out.docx";
    testkit::write_text(file, *bytes);

    const auto names = entries(file);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                                "word/document.xml", "word/styles.xml", "word/numbering.xml",
                                                "word/_rels/document.xml.rels", "word/header1.xml",
                                                "word/_rels/header1.xml.rels", "word/footer1.xml", "word/media/logo.png",
                                                "word/media/image2.png", "word/media/image3.jpg"}));
    expect_xmllint_passes(file, names);
    Unzipped z;
    EXPECT_EQ(count(z.part(file, "word/styles.xml"), "<w:b/><w:color w:val=\"1e88e5\"/>"), 3u);
    EXPECT_NE(z.part(file, "word/header1.xml").find("w:color=\"1e88e5\""), std::string::npos);
    const std::string rels = z.part(file, "word/_rels/document.xml.rels");
    EXPECT_NE(rels.find("Id=\"rIdImg2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                        "Target=\"media/image2.png\""),
              std::string::npos);
    EXPECT_NE(rels.find("Target=\"media/image3.jpg\""), std::string::npos);
    EXPECT_EQ(rels.find("rIdImg4"), std::string::npos);

    const json::Json d = read_docx(file);
    ASSERT_TRUE(d.contains("paragraphs"));
    EXPECT_EQ(d["title"], "Board & budget");
    EXPECT_EQ(d["author"], "Quevra Voice");
    std::vector<std::string> styled;
    for (const auto& p : d["paragraphs"])
        if (!p["text"].get<std::string>().empty()) styled.push_back(p["style"].get<std::string>() + ": " + p["text"].get<std::string>());
    const std::vector<std::string> want = {
        "Title: Board & budget", "Subtitle: 2026-05-06 09:30 \u00b7 10 min \u00b7 Ilse", "Normal: Intro line.",
        "Heading 2: Summary", "Normal: We met.", "Heading 2: Action items", "List Paragraph: \u2610 Send report",
        "List Paragraph: \u2612 Draft", "List Paragraph: Point", "List Paragraph: Sub point", "Heading 2: Decisions",
        "Heading 2: Images", "Caption: 00:02 Wide <&\">", "Caption: 00:03 Screen snip", "Heading 2: Transcript",
        "Normal: 01:01  Ilse: We agreed."};
    EXPECT_EQ(styled, want);
    std::vector<json::Json> lists;
    for (const auto& p : d["paragraphs"])
        if (!p["list"].is_null()) lists.push_back(p["list"]);
    EXPECT_EQ(json::Json(lists), json::Json::parse("[[1,0],[1,1]]"));
    ASSERT_EQ(d["tables"].size(), 1u);
    EXPECT_EQ(d["tables"][0]["rows"], json::Json::parse(R"([["Who","What",""],["Ilse","Budget","yes"]])"));
    EXPECT_EQ(d["tables"][0]["grid"], json::Json::parse("[3360,3360,3360]"));
    EXPECT_EQ(d["header"], json::Json::parse(R"(["","Fenwick Partners","Board pack"])"));
    EXPECT_EQ(d["header_pictures"], json::Json::parse("[[144,48]]"));
    EXPECT_EQ(d["footer"], json::Json::parse(R"(["Confidential"])"));
    EXPECT_EQ(d["pictures"], json::Json::parse("[[672,480],[672,336]]"));
}

TEST(DocxPackage, NoBrandingMeansNoHeaderOrFooter) {
    TempDir dir;
    Note n;
    n.title = "Plain";
    n.segments = {{0, 1000, "s9", "Hi", std::nullopt}};
    exports::Options options;
    options.title = false;
    options.images = false;
    auto bytes = export_note(n, settings::Notes{}, dir / "data", options, true);
    ASSERT_TRUE(bytes) << bytes.error().message;
    const stdfs::path file = dir / "plain.docx";
    testkit::write_text(file, *bytes);
    const auto names = entries(file);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                                "word/document.xml", "word/styles.xml", "word/numbering.xml",
                                                "word/_rels/document.xml.rels"}));
    expect_xmllint_passes(file, names);
    Unzipped z;
    for (const char* part : {"[Content_Types].xml", "word/_rels/document.xml.rels"}) {
        const std::string xml = z.part(file, part);
        EXPECT_EQ(xml.find("header"), std::string::npos) << part;
        EXPECT_EQ(xml.find("footer"), std::string::npos) << part;
    }
    EXPECT_NE(z.part(file, "word/styles.xml").find("w:color w:val=\"1A1B1E\"/><w:sz w:val=\"30\""), std::string::npos);
    const std::string doc = z.part(file, "word/document.xml");
    EXPECT_NE(doc.find("<w:body><w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Transcript"),
              std::string::npos);
    EXPECT_NE(doc.find("<w:sectPr><w:pgSz"), std::string::npos);
    const json::Json d = read_docx(file);
    EXPECT_EQ(d["header"], nullptr);
    EXPECT_EQ(d["footer"], nullptr);
    EXPECT_EQ(d["title"], "");
}

// The header logo's display size from the branding's height, and the accent's forms.
TEST(DocxPackage, LogoSizesAndAccents) {
    const struct {
        uint32_t w, h, height;
        const char* accent;
        uint32_t cx, cy;
        const char* heading, *rule;
    } cases[] = {
        {600, 200, 48, "#1E88E5", 144, 48, "1e88e5", "1e88e5"},
        {2000, 100, 96, "blue", 320, 16, "1A1B1E", "D0D3D9"},
        {600, 200, 8, "#12345", 48, 16, "1A1B1E", "D0D3D9"},
        {600, 200, 200, "##abcdef", 288, 96, "abcdef", "abcdef"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        DocxContent content;
        content.branding.logo = "logo.png";
        content.branding.height = c.height;
        content.branding.accent = c.accent;
        content.logo = DocxImage{png(c.w, c.h), "png", c.w, c.h, ""};
        auto bytes = build(content);
        ASSERT_TRUE(bytes) << bytes.error().message;
        const stdfs::path file = dir / "logo.docx";
        testkit::write_text(file, *bytes);
        Unzipped z;
        const std::string header = z.part(file, "word/header1.xml");
        const std::string extent = "cx=\"" + std::to_string(c.cx * 9525) + "\" cy=\"" + std::to_string(c.cy * 9525) + "\"";
        EXPECT_NE(header.find("<wp:extent " + extent + "/>"), std::string::npos) << c.w << "x" << c.h << " at " << c.height;
        EXPECT_NE(header.find("w:color=\"" + std::string(c.rule) + "\""), std::string::npos) << c.accent;
        EXPECT_EQ(count(z.part(file, "word/styles.xml"), "<w:b/><w:color w:val=\"" + std::string(c.heading) + "\"/>"), 3u)
            << c.accent;
    }
}

TEST(DocxPackage, HeaderWithOnlyAHeaderLine) {
    DocxContent content;
    content.branding.header_line = "Second line";
    auto bytes = build(content);
    ASSERT_TRUE(bytes);
    TempDir dir;
    testkit::write_text(dir / "h.docx", *bytes);
    const std::string header = Unzipped{}.part(dir / "h.docx", "word/header1.xml");
    EXPECT_EQ(count(header, "<w:p>"), 1u);
    EXPECT_NE(header.find("<w:pBdr><w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"6\" w:color=\"D0D3D9\"/></w:pBdr>"),
              std::string::npos);
    EXPECT_NE(header.find(run("Second line", RunStyle::Plain, "6B6E75", 18)), std::string::npos);
    EXPECT_EQ(Unzipped{}.part(dir / "h.docx", "word/_rels/header1.xml.rels").find("<Relationship "), std::string::npos);
}

}  // namespace
}  // namespace mondrel::notes::docx
