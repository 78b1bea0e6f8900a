// The Markdown of a summary as WordprocessingML body content, and the run, paragraph and escaping
// primitives the whole Word writer shares.
#include <algorithm>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "notes/export/docx.hpp"

namespace mondrel::notes::docx {

namespace {

constexpr std::string_view kMonoFont = "Consolas";
constexpr std::string_view kBorder = "D0D3D9";
constexpr std::string_view kHeaderFill = "F2F3F5";
constexpr uint32_t kTextWidth = 10080;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

const Regex& inline_pattern() {
    static const Regex re(R"(\*\*(.+?)\*\*|\*([^*\s][^*]*?)\*|`([^`]+)`|!\[[^\]]*\]\([^)]*\)|\[([^\]]+)\]\([^)]*\))");
    return re;
}

// A table row's cells: the row trimmed, its outer pipes dropped, split at "|", each cell trimmed.
std::vector<std::string> row_cells(std::string_view content) {
    std::string_view s = trim(content);
    while (!s.empty() && s.front() == '|') s.remove_prefix(1);
    while (!s.empty() && s.back() == '|') s.remove_suffix(1);
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        const size_t bar = s.find('|', start);
        cells.emplace_back(trim(s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return cells;
}

bool separator_row(const std::vector<std::string>& cells) {
    return std::all_of(cells.begin(), cells.end(), [](const std::string& c) {
        return c.find_first_not_of("-: \t") == std::string::npos;
    });
}

}  // namespace

std::string xml_escape(std::string_view raw) {
    // XML parts must be UTF-8: ill-formed bytes become U+FFFD first.
    const std::string lossy = text::is_utf8(raw) ? std::string() : text::to_utf8_lossy(raw);
    const std::string_view text = lossy.empty() ? raw : std::string_view(lossy);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if ((c < 0x20 && c != '\t') || c == 0x7F) continue;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            ++i;
        else out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string run(std::string_view text, RunStyle style, std::string_view colour, uint32_t size) {
    if (text.empty()) return {};
    std::string props;
    if (style == RunStyle::Mono) {
        props += "<w:rFonts w:ascii=\"" + std::string(kMonoFont) + "\" w:hAnsi=\"" + std::string(kMonoFont) + "\"/>";
    } else {
        if (style == RunStyle::Bold || style == RunStyle::BoldItalic) props += "<w:b/>";
        if (style == RunStyle::Italic || style == RunStyle::BoldItalic) props += "<w:i/>";
    }
    if (!colour.empty()) props += "<w:color w:val=\"" + std::string(colour) + "\"/>";
    if (size) props += "<w:sz w:val=\"" + std::to_string(size) + "\"/>";
    std::string out = "<w:r>";
    if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
    return out + "<w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r>";
}

std::string paragraph(std::optional<std::string_view> style, std::string_view extra_properties, std::string_view runs) {
    std::string props;
    if (style) props += "<w:pStyle w:val=\"" + std::string(*style) + "\"/>";
    props += extra_properties;
    std::string out = "<w:p>";
    if (!props.empty()) out += "<w:pPr>" + props + "</w:pPr>";
    return out.append(runs) + "</w:p>";
}

std::string inline_regex(std::string_view text) {
    const Regex& re = inline_pattern();
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        auto m = re.match(text, at);
        if (!m || m->end == m->start) break;
        out += run(text.substr(at, m->start - at));
        if (m->has(1)) out += run(exports::without_bold_marks((*m)[1]), RunStyle::Bold);
        else if (m->has(2)) out += run((*m)[2], RunStyle::Italic);
        else if (m->has(3)) out += run((*m)[3], RunStyle::Mono);
        else if (m->has(4)) out += run((*m)[4]);
        at = m->end;
    }
    if (at < text.size()) out += run(text.substr(at));
    return out;
}

std::string flush_paragraph(std::vector<std::string>& buffer) {
    if (buffer.empty()) return {};
    std::string joined;
    for (size_t i = 0; i < buffer.size(); ++i) (joined += i ? " " : "") += buffer[i];
    buffer.clear();
    return paragraph(std::nullopt, "", inline_regex(joined));
}

std::string table(const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return {};
    size_t n = 1;
    for (const auto& r : rows) n = std::max(n, r.size());
    const std::string width = std::to_string(kTextWidth / n);
    const std::string border = std::string(kBorder);
    std::string out = "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
        out += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"" + border + "\"/>";
    out += "</w:tblBorders><w:tblCellMar><w:top w:w=\"40\" w:type=\"dxa\"/><w:left w:w=\"90\" w:type=\"dxa\"/>"
           "<w:bottom w:w=\"40\" w:type=\"dxa\"/><w:right w:w=\"90\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>";
    for (size_t i = 0; i < n; ++i) out += "<w:gridCol w:w=\"" + width + "\"/>";
    out += "</w:tblGrid>";
    const std::string tight = "<w:spacing w:before=\"0\" w:after=\"0\"/>";
    for (size_t r = 0; r < rows.size(); ++r) {
        const bool head = r == 0;
        out += "<w:tr>";
        if (head) out += "<w:trPr><w:tblHeader/></w:trPr>";
        for (size_t c = 0; c < n; ++c) {
            const std::string cell = c < rows[r].size() ? rows[r][c] : std::string();
            out += "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/>";
            if (head) out += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + std::string(kHeaderFill) + "\"/>";
            out += "</w:tcPr>";
            out += paragraph(std::nullopt, tight,
                             head ? run(exports::without_bold_marks(cell), RunStyle::Bold) : inline_regex(cell));
            out += "</w:tc>";
        }
        out += "</w:tr>";
    }
    return out + "</w:tbl>" + paragraph(std::nullopt, tight, "");
}

std::string markdown_body(std::string_view markdown) {
    std::string body;
    std::vector<std::string> para;
    std::vector<std::vector<std::string>> rows;
    auto flush_table = [&] {
        body += table(rows);
        rows.clear();
    };

    size_t start = 0;
    while (start < markdown.size()) {
        const size_t nl = markdown.find('\n', start);
        std::string_view line = markdown.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? markdown.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = trim_end(line);
        const std::string_view content = trim_start(line);
        const int level = line.size() - content.size() >= 2 ? 1 : 0;
        const std::string lvl = std::to_string(level);

        if (content.empty()) {
            flush_table();
            body += flush_paragraph(para);
            continue;
        }
        if (content.front() == '|') {
            body += flush_paragraph(para);
            auto cells = row_cells(content);
            if (!separator_row(cells)) rows.push_back(std::move(cells));
            continue;
        }
        flush_table();

        const size_t hashes = content.find_first_not_of('#');
        if (hashes != 0 && hashes != std::string_view::npos && content[hashes] == ' ') {
            body += flush_paragraph(para);
            const char* style = hashes == 1 ? "Heading1" : hashes == 2 ? "Heading2" : "Heading3";
            body += paragraph(style, "", inline_regex(trim(content.substr(hashes))));
            continue;
        }
        if (content.size() >= 2 && text::starts_with(content, "![") && content.back() == ')') continue;
        if (text::starts_with(content, "- ") || text::starts_with(content, "* ") || text::starts_with(content, "+ ")) {
            body += flush_paragraph(para);
            const std::string_view rest = content.substr(2);
            const bool open = text::starts_with(rest, "[ ] ");
            if (rest.size() >= 4 && (open || text::starts_with(rest, "[x] ") || text::starts_with(rest, "[X] "))) {
                const std::string indent = "<w:ind w:left=\"" + std::string(level ? "720" : "360") + "\" w:hanging=\"360\"/>";
                body += paragraph("ListParagraph", indent,
                                  run(open ? "\u2610 " : "\u2612 ") + inline_regex(content.substr(6)));
            } else {
                body += paragraph("ListParagraph", "<w:numPr><w:ilvl w:val=\"" + lvl + "\"/><w:numId w:val=\"1\"/></w:numPr>",
                                  inline_regex(rest));
            }
            continue;
        }
        const size_t digits = content.find_first_not_of("0123456789");
        if (digits != 0 && digits != std::string_view::npos && content.substr(digits, 2) == ". ") {
            body += flush_paragraph(para);
            body += paragraph("ListParagraph", "<w:numPr><w:ilvl w:val=\"" + lvl + "\"/><w:numId w:val=\"2\"/></w:numPr>",
                              inline_regex(content.substr(digits + 2)));
            continue;
        }
        para.emplace_back(content);
    }
    flush_table();
    body += flush_paragraph(para);
    return body;
}

}  // namespace mondrel::notes::docx
