#include "notes/export/docx.hpp"

#include <algorithm>
#include <cmath>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/zip.hpp"
#include "notes/export/brand.hpp"
#include "notes/markdown.hpp"

namespace mondrel::notes::docx {

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kSecondary = "6B6E75";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr uint32_t kEmuPerPixel = 9525;

std::string q(std::string_view s) {
    std::string out = "\"";
    return out.append(s).append("\"");
}

std::string part_namespaces() {
    return " xmlns:w=" + q(kNsW) + " xmlns:r=" + q(kNsR) + " xmlns:wp=" + q(kNsWp);
}

std::string drawing(uint32_t id, std::string_view rel, uint64_t cx, uint64_t cy) {
    const std::string ext = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
    const std::string n = std::to_string(id);
    return "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent " + ext +
           "/><wp:docPr id=\"" + n + "\" name=\"Picture " + n +
           "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks xmlns:a=" + q(kNsA) +
           " noChangeAspect=\"1\"/></wp:cNvGraphicFramePr><a:graphic xmlns:a=" + q(kNsA) + "><a:graphicData uri=" +
           q(kNsPic) + "><pic:pic xmlns:pic=" + q(kNsPic) + "><pic:nvPicPr><pic:cNvPr id=\"" + n + "\" name=\"image" + n +
           "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + std::string(rel) +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " +
           ext + "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r>";
}

// Pixels times scale, rounded, at least 1.
uint64_t scaled(uint32_t px, double scale) {
    return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(static_cast<double>(px) * scale)));
}

std::string content_types(bool header, bool footer) {
    std::string out = std::string(kDecl) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                      "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
                      "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                      "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
                      "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
                      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>";
    if (header)
        out += "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>";
    if (footer)
        out += "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>";
    return out + "</Types>";
}

std::string core_xml(const std::optional<std::string>& title) {
    return std::string(kDecl) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
           xml_escape(title.value_or("")) + "</dc:title><dc:creator>Quevra Voice</dc:creator></cp:coreProperties>";
}

std::string level(int ilvl, std::string_view fmt, std::string_view text, int left) {
    return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + std::string(fmt) +
           "\"/><w:lvlText w:val=\"" + std::string(text) + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
           std::to_string(left) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
}

std::string numbering_xml() {
    return std::string(kDecl) + "<w:numbering xmlns:w=" + q(kNsW) + ">" +
           "<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"hybridMultilevel\"/>" +
           level(0, "bullet", "\u2022", 360) + level(1, "bullet", "\u25E6", 720) + "</w:abstractNum>" +
           "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"hybridMultilevel\"/>" +
           level(0, "decimal", "%1.", 360) + level(1, "lowerLetter", "%2.", 720) + "</w:abstractNum>" +
           "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
           "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
}

std::string image_ext(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG" ? "png" : "jpg"; }

}  // namespace

std::string header_paragraph(std::string_view runs, bool last, std::string_view rule_colour, std::string_view align) {
    std::string props;
    if (last)
        props += "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"8\" w:space=\"6\" w:color=\"" + std::string(rule_colour) +
                 "\"/></w:pBdr>";
    props += "<w:spacing w:before=\"0\" w:after=\"40\"/><w:jc w:val=\"" + std::string(align) + "\"/>";
    return paragraph(std::nullopt, props, runs);
}

std::string relationships_xml(const std::vector<Relationship>& rels) {
    std::string out = std::string(kDecl) + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& r : rels)
        out += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + xml_escape(r.target) + "\"/>";
    return out + "</Relationships>";
}

std::string styles_xml(std::string_view heading_colour) {
    const std::string hc(heading_colour);
    auto style = [](std::string_view id, std::string_view name, std::string_view head, std::string_view ppr,
                    std::string_view rpr) {
        std::string out = "<w:style w:type=\"paragraph\"";
        if (id == "Normal") out += " w:default=\"1\"";
        out += " w:styleId=\"" + std::string(id) + "\"><w:name w:val=\"" + std::string(name) + "\"/>" + std::string(head);
        if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
        if (!rpr.empty()) out += "<w:rPr>" + std::string(rpr) + "</w:rPr>";
        return out + "</w:style>";
    };
    const std::string based = "<w:basedOn w:val=\"Normal\"/>";
    const std::string next = "<w:next w:val=\"Normal\"/>";
    const std::string qf = "<w:qFormat/>";
    auto heading = [&](std::string_view before, int outline, int size) {
        return std::make_pair("<w:keepNext/><w:spacing w:before=\"" + std::string(before) +
                                  "\" w:after=\"80\"/><w:outlineLvl w:val=\"" + std::to_string(outline) + "\"/>",
                              "<w:b/><w:color w:val=\"" + hc + "\"/><w:sz w:val=\"" + std::to_string(size) + "\"/>");
    };
    const auto h1 = heading("240", 0, 30), h2 = heading("280", 1, 25), h3 = heading("200", 2, 22);
    return std::string(kDecl) + "<w:styles xmlns:w=" + q(kNsW) + ">" +
           "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Segoe UI\" w:hAnsi=\"Segoe UI\" w:eastAsia=\"Segoe UI\" "
           "w:cs=\"Segoe UI\"/><w:color w:val=\"1A1B1E\"/><w:sz w:val=\"21\"/><w:szCs w:val=\"21\"/><w:lang w:val=\"en-US\"/>"
           "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"80\" w:line=\"276\" w:lineRule=\"auto\"/>"
           "</w:pPr></w:pPrDefault></w:docDefaults>" +
           style("Normal", "Normal", qf, "", "") +
           style("Title", "Title", based + next + qf, "<w:spacing w:before=\"0\" w:after=\"40\"/>", "<w:b/><w:sz w:val=\"36\"/>") +
           style("Subtitle", "Subtitle", based + next, "<w:spacing w:after=\"240\"/>",
                 "<w:color w:val=\"6B6E75\"/><w:sz w:val=\"19\"/>") +
           style("Heading1", "heading 1", based + next + qf, h1.first, h1.second) +
           style("Heading2", "heading 2", based + next + qf, h2.first, h2.second) +
           style("Heading3", "heading 3", based + next + qf, h3.first, h3.second) +
           style("ListParagraph", "List Paragraph", based + qf, "<w:spacing w:after=\"40\"/>", "") +
           style("Caption", "caption", based, "<w:spacing w:after=\"200\"/>", "<w:color w:val=\"6B6E75\"/><w:sz w:val=\"18\"/>") +
           "</w:styles>";
}

Result<std::string> build(const DocxContent& c) {
    const settings::Branding& b = c.branding;

    std::string accent = text::trim(b.accent);
    accent.erase(0, accent.find_first_not_of('#') == std::string::npos ? accent.size() : accent.find_first_not_of('#'));
    const bool valid_accent = accent.size() == 6 && std::all_of(accent.begin(), accent.end(), [](char ch) {
                                  return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
                              });
    const std::string heading_colour = valid_accent ? text::to_lower(accent) : "1A1B1E";
    const std::string rule_colour = valid_accent ? text::to_lower(accent) : "D0D3D9";
    const std::string align = b.placement == "right" ? "right" : b.placement == "center" ? "center" : "left";

    std::vector<Relationship> doc_rels{{"rIdStyles", std::string(kRelBase) + "styles", "styles.xml"},
                                       {"rIdNumbering", std::string(kRelBase) + "numbering", "numbering.xml"}};
    std::vector<zip::Entry> media;  // views of the content's own image bytes

    // Header: the logo, the header text and the header line, the last one carrying the rule.
    const bool has_logo = !b.logo.empty() && c.logo.has_value();
    const std::string header_text = text::trim(b.header), header_line = text::trim(b.header_line);
    const bool has_header = has_logo || !header_text.empty() || !header_line.empty();
    std::string header_xml, header_rels;
    if (has_header) {
        std::vector<std::string> runs;
        if (has_logo) {
            const uint32_t h = std::clamp<uint32_t>(b.height, 16, 96);
            const double scale = std::min(static_cast<double>(h) / c.logo->height, 320.0 / c.logo->width);
            runs.push_back(drawing(900, "rIdLogo", scaled(c.logo->width, scale) * kEmuPerPixel,
                                   scaled(c.logo->height, scale) * kEmuPerPixel));
            media.push_back({"word/media/logo." + c.logo->ext, c.logo->bytes});
        }
        if (!header_text.empty()) runs.push_back(run(header_text, RunStyle::Bold, {}, 22));
        if (!header_line.empty()) runs.push_back(run(header_line, RunStyle::Plain, kSecondary, 18));
        header_xml = std::string(kDecl) + "<w:hdr" + part_namespaces() + ">";
        for (size_t i = 0; i < runs.size(); ++i)
            header_xml += header_paragraph(runs[i], i + 1 == runs.size(), rule_colour, align);
        header_xml += "</w:hdr>";
        std::vector<Relationship> hr;
        if (has_logo) hr.push_back({"rIdLogo", std::string(kRelBase) + "image", "media/logo." + c.logo->ext});
        header_rels = relationships_xml(hr);
        doc_rels.push_back({"rIdHeader", std::string(kRelBase) + "header", "header1.xml"});
    }

    const std::string footer_text = text::trim(b.footer_text);
    const bool has_footer = b.footer && !footer_text.empty();
    std::string footer_xml;
    if (has_footer) {
        footer_xml = std::string(kDecl) + "<w:ftr" + part_namespaces() + ">" +
                     paragraph(std::nullopt, "<w:jc w:val=\"center\"/>", run(footer_text, RunStyle::Plain, kSecondary, 17)) +
                     "</w:ftr>";
        doc_rels.push_back({"rIdFooter", std::string(kRelBase) + "footer", "footer1.xml"});
    }

    std::string body;
    if (c.title) {
        body += paragraph("Title", "", run(*c.title));
        body += paragraph("Subtitle", "", run(c.meta));
    }
    body += markdown_body(c.markdown);
    if (!c.images.empty()) {
        body += paragraph("Heading2", "", run("Images"));
        uint32_t number = 2;
        for (const auto& img : c.images) {
            const std::string n = std::to_string(number);
            const std::string file = "image" + n + "." + img.ext;
            media.push_back({"word/media/" + file, img.bytes});
            doc_rels.push_back({"rIdImg" + n, std::string(kRelBase) + "image", "media/" + file});
            const double scale = std::min(480.0 / img.height, 672.0 / img.width);
            body += paragraph(std::nullopt, "<w:keepNext/><w:spacing w:before=\"120\" w:after=\"40\"/>",
                              drawing(number, "rIdImg" + n, scaled(img.width, scale) * kEmuPerPixel,
                                      scaled(img.height, scale) * kEmuPerPixel));
            body += paragraph("Caption", "", run(img.caption));
            ++number;
        }
    }
    if (!c.lines.empty()) {
        body += paragraph("Heading2", "", run("Transcript"));
        for (const auto& l : c.lines)
            body += paragraph(std::nullopt, "<w:spacing w:after=\"60\"/>",
                              run(l.time + "  ", RunStyle::Mono, kSecondary, 18) + run(l.label + ": ", RunStyle::Bold) +
                                  run(l.text));
    }
    body += "<w:sectPr>";
    if (has_header) body += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>";
    if (has_footer) body += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>";
    body += "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1080\" w:right=\"1080\" w:bottom=\"1080\" "
            "w:left=\"1080\" w:header=\"500\" w:footer=\"500\" w:gutter=\"0\"/></w:sectPr>";

    zip::Entries entries;
    entries.add("[Content_Types].xml", content_types(has_header, has_footer));
    entries.add("_rels/.rels",
                relationships_xml({{"rId1", std::string(kRelBase) + "officeDocument", "word/document.xml"},
                                   {"rId2",
                                    "http://schemas.openxmlformats.org/package/2006/relationships/"
                                    "metadata/core-properties",
                                    "docProps/core.xml"}}));
    entries.add("docProps/core.xml", core_xml(c.title));
    // The body, the largest text, becomes the document in place rather than as a copy.
    body.insert(0, std::string(kDecl) + "<w:document" + part_namespaces() + "><w:body>");
    entries.add("word/document.xml", std::move(body.append("</w:body></w:document>")));
    entries.add("word/styles.xml", styles_xml(heading_colour));
    entries.add("word/numbering.xml", numbering_xml());
    entries.add("word/_rels/document.xml.rels", relationships_xml(doc_rels));
    if (has_header) {
        entries.add("word/header1.xml", std::move(header_xml));
        entries.add("word/_rels/header1.xml.rels", std::move(header_rels));
    }
    if (has_footer) entries.add("word/footer1.xml", std::move(footer_xml));
    for (const zip::Entry& m : media) entries.add_view(m.name, m.bytes);
    return zip::write(entries.list(), {.level = 6, .time = zip::kDosEpoch});
}

std::vector<DocxImage> note_images(const Note& note) {
    std::vector<DocxImage> out;
    for (const auto& img : note.images) {
        // A file name never leaves the note's images folder.
        if (img.file.empty() || img.file.find('/') != std::string::npos || img.file.find('\\') != std::string::npos ||
            img.file == "..")
            continue;
        auto bytes = fs::read_file(std::filesystem::path(note.folder) / "images" / img.file);
        if (!bytes) continue;
        auto size = brand::image_size(*bytes);
        if (!size) continue;
        DocxImage d;
        d.ext = image_ext(*bytes);
        d.width = size->width;
        d.height = size->height;
        d.caption = files::image_label(img);
        d.bytes = std::move(*bytes);
        out.push_back(std::move(d));
    }
    return out;
}

Result<std::string> export_note(const Note& note, const settings::Notes& notes, const std::filesystem::path& data_dir,
                                const exports::Options& options, bool transcript_part) {
    DocxContent c;
    auto resolved = brand::resolve_branding(notes, note.template_id);
    c.branding = resolved.branding;
    if (auto logo = brand::logo_file(data_dir, resolved.template_id, c.branding.logo)) {
        if (auto size = brand::image_size(logo->bytes)) {
            DocxImage d;
            d.ext = image_ext(logo->bytes);
            d.width = size->width;
            d.height = size->height;
            d.bytes = std::move(logo->bytes);
            c.logo = std::move(d);
        }
    }
    if (options.images) c.images = note_images(note);
    if (transcript_part || options.transcript) {
        const SpeakerLabels labels(note.speakers);
        for (const auto& s : note.segments)
            c.lines.push_back({exports::moment(s.start_ms), labels.of(s.speaker), text::trim(s.text)});
    }
    if (!transcript_part) c.markdown = brand::split_sections(note, options);
    if (options.title) {
        c.title = note.title;
        c.meta = files::meta_line(note);
    }
    return build(c);
}

}  // namespace mondrel::notes::docx
