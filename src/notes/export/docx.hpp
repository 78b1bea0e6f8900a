#pragma once
// Word documents (.docx, Office Open XML WordprocessingML) of a note, written without office
// software: every part is assembled as text and zipped in memory. The summary's Markdown becomes
// Word paragraphs, two-level lists, task boxes and tables; the template's branding gives the
// header (logo, header text and line), the accent colour and the footer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "notes/export/export.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes::docx {

// ---- the Markdown body and its primitives ----

enum class RunStyle { Plain, Bold, Italic, BoldItalic, Mono };

// Text safe in XML content and attributes: & < > " escaped; controls below U+0020 but the tab,
// and U+007F to U+009F, dropped.
std::string xml_escape(std::string_view text);
// One run, or "" for empty text. Colour: six hex digits or empty; size in half-points or 0.
std::string run(std::string_view text, RunStyle style = RunStyle::Plain, std::string_view colour = {}, uint32_t size = 0);
std::string paragraph(std::optional<std::string_view> style, std::string_view extra_properties, std::string_view runs);
// The runs of one line of Markdown text with its bold, italic, code and links.
std::string inline_regex(std::string_view text);
std::string markdown_body(std::string_view markdown);
std::string table(const std::vector<std::vector<std::string>>& rows);
std::string flush_paragraph(std::vector<std::string>& buffer);

// ---- the package ----

struct DocxImage {
    std::string bytes;
    std::string ext;  // "png" or "jpg"
    uint32_t width = 0;
    uint32_t height = 0;
    std::string caption;
};

struct DocxLine {
    std::string time;
    std::string label;
    std::string text;
};

struct DocxContent {
    std::optional<std::string> title;
    std::string meta;
    std::string markdown;
    std::vector<DocxImage> images;
    std::vector<DocxLine> lines;
    settings::Branding branding;
    std::optional<DocxImage> logo;
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// The package's bytes, or the ZIP writer's error text.
Result<std::string> build(const DocxContent& content);
// The note's images that can be read and measured, in the note's order.
std::vector<DocxImage> note_images(const Note& note);
std::string header_paragraph(std::string_view runs, bool last, std::string_view rule_colour, std::string_view align);
std::string relationships_xml(const std::vector<Relationship>& rels);
std::string styles_xml(std::string_view heading_colour);
// Gathers the note's content and branding and builds the document (bytes or a sentence). Runs on
// the caller's thread; it reads only the logo and image files.
Result<std::string> export_note(const Note& note, const settings::Notes& notes, const std::filesystem::path& data_dir,
                                const exports::Options& options, bool transcript_part);

}  // namespace mondrel::notes::docx
