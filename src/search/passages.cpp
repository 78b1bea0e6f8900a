#include "search/passages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"

namespace mondrel::search {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char* kTime = R"((?:\d+:)?\d{1,2}:\d{2}(?:[.,]\d+)?)";

std::string_view skip_boms(std::string_view s) {
    while (s.substr(0, 3) == kBom) s.remove_prefix(3);
    return s;
}

// Decodes the code point that ends at `end` (exclusive); returns its start.
size_t prev_start(std::string_view s, size_t end) {
    size_t i = end - 1;
    size_t lim = end >= 4 ? end - 4 : 0;
    while (i > lim && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    auto u = text::decode(s.substr(i, std::min<size_t>(4, s.size() - i)));
    char32_t c = u.empty() ? 0xFFFD : u[0];
    std::string enc;
    text::append_utf8(enc, c);
    len = (u.empty() || s.compare(i, enc.size(), enc) != 0) ? 1 : enc.size();
    return c;
}

bool is_blank(std::string_view s) { return trim_view(s).empty(); }


}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return out;
}

std::string_view trim_view(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t len;
        char32_t c = decode_at(s, b, len);
        if (!text::is_unicode_space(c)) break;
        b += len;
    }
    s.remove_prefix(b);
    return trim_end_view(s);
}

std::string_view trim_end_view(std::string_view s) {
    size_t e = s.size();
    while (e > 0) {
        size_t st = prev_start(s, e);
        size_t len;
        char32_t c = decode_at(s, st, len);
        if (st + len != e || !text::is_unicode_space(c)) break;
        e = st;
    }
    return s.substr(0, e);
}

std::string remove_all(std::string_view s, std::string_view what) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t f = s.find(what, i);
        if (f == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, f - i));
        i = f + what.size();
    }
    return out;
}

// ---- front matter, Markdown passages -------------------------------------------------------

namespace index {

std::string_view split_front_matter(std::string_view text) {
    std::string_view rest = skip_boms(text);
    size_t open = 0;
    if (rest.size() >= 4 && rest.substr(0, 4) == "---\n") open = 4;
    else if (rest.size() >= 5 && rest.substr(0, 5) == "---\r\n") open = 5;
    if (open == 0) return rest;
    size_t close = rest.find("\n---", open);
    if (close == std::string_view::npos) return rest;
    size_t body = close + 4;
    while (body < rest.size() && (rest[body] == '\r' || rest[body] == '\n')) ++body;
    return rest.substr(body);
}

void push_passage(std::vector<Passage>& out, std::string& building, const std::string& heading) {
    std::string_view t = trim_view(building);
    if (!t.empty()) {
        Passage p;
        p.text = heading.empty() ? std::string(t) : heading + ": " + std::string(t);
        p.part = "summary";
        out.push_back(std::move(p));
    }
    building.clear();
}

namespace {
bool only_separator_chars(const std::vector<std::string>& cells) {
    for (const auto& c : cells) {
        if (c.empty()) continue;
        for (char ch : c)
            if (ch != ' ' && ch != '-' && ch != ':') return false;
    }
    return true;
}
}  // namespace

std::vector<Passage> markdown_passages(std::string_view text) {
    std::vector<Passage> out;
    std::string building;
    std::string heading;
    bool in_table = false;
    auto lines = text_lines(split_front_matter(text));
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view line = trim_view(lines[n]);
        if (n < 2 && (line.starts_with("# ") || line.find(" \xC2\xB7 ") != std::string_view::npos)) continue;
        if (line.size() >= 9 && line.starts_with("## Images")) break;
        if (line.empty()) {
            push_passage(out, building, heading);
            in_table = false;
            continue;
        }
        if (line.starts_with("|")) {
            push_passage(out, building, heading);
            auto cells = folders::table_cells(line);
            if (only_separator_chars(cells)) continue;
            if (!in_table) {
                in_table = true;
                continue;
            }
            std::string row;
            for (const auto& c : cells) {
                if (c.empty()) continue;
                if (!row.empty()) row += " \xC2\xB7 ";
                row += c;
            }
            building = row;
            push_passage(out, building, heading);
            continue;
        }
        in_table = false;
        if (line.starts_with("#")) {
            push_passage(out, building, heading);
            size_t k = line.find_first_not_of('#');
            heading = std::string(trim_view(k == std::string_view::npos ? std::string_view() : line.substr(k)));
            continue;
        }
        bool numbered = line[0] >= '0' && line[0] <= '9' && line.find(". ") != std::string_view::npos;
        if (line.starts_with("- ") || line.starts_with("* ") || numbered || building.size() > 500)
            push_passage(out, building, heading);
        size_t k = line.find_first_not_of(" *-");
        std::string_view rest = k == std::string_view::npos ? std::string_view() : line.substr(k);
        building += remove_all(rest, "**");
        building += ' ';
    }
    push_passage(out, building, heading);
    return out;
}

std::vector<Passage> transcript_md_lines(std::string_view text) {
    Regex re(R"(^(>\s*)?\[((?:\d+:)?\d{1,2}:\d{2})\] ([^:\n]{1,80}): (.+)$)");
    std::vector<Passage> out;
    for (std::string_view raw : text_lines(split_front_matter(text))) {
        auto m = re.match(trim_end_view(raw));
        if (!m) continue;
        Passage p;
        p.ms = parse_clock_ms((*m)[2]);
        p.text = std::string(trim_view((*m)[4]));
        if (m->has(1)) {
            p.part = "notes";
        } else {
            p.speaker = std::string(trim_view((*m)[3]));
            p.part = "transcript";
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<int64_t> parse_clock_ms(std::string_view text) {
    int64_t frac = 0;
    std::string_view clock = text;
    size_t dot = text.find_first_of(".,");
    if (dot != std::string_view::npos) {
        clock = text.substr(0, dot);
        std::string f(text.substr(dot + 1, 3));
        if (!f.empty()) {
            while (f.size() < 3) f += '0';
            for (char c : f)
                if (c < '0' || c > '9') return std::nullopt;
            frac = std::stoll(f);
        }
    }
    std::vector<int64_t> fields;
    size_t start = 0;
    for (;;) {
        size_t colon = clock.find(':', start);
        std::string_view field = clock.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (field.starts_with('+')) field.remove_prefix(1);
        if (field.empty()) return std::nullopt;
        int64_t v = 0;
        for (char c : field) {
            if (c < '0' || c > '9') return std::nullopt;
            if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
        }
        fields.push_back(v);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    int64_t secs = 0;
    if (fields.size() == 2) {
        if (__builtin_mul_overflow(fields[0], 60, &secs) || __builtin_add_overflow(secs, fields[1], &secs))
            return std::nullopt;
    } else if (fields.size() == 3) {
        int64_t h, m;
        if (__builtin_mul_overflow(fields[0], 3600, &h) || __builtin_mul_overflow(fields[1], 60, &m) ||
            __builtin_add_overflow(h, m, &secs) || __builtin_add_overflow(secs, fields[2], &secs))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    int64_t ms;
    if (__builtin_mul_overflow(secs, 1000, &ms) || __builtin_add_overflow(ms, frac, &ms)) return std::nullopt;
    return ms;
}

}  // namespace index

// ---- other note takers' files ---------------------------------------------------------------

namespace folders {

std::optional<std::string> read_note_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxNoteFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Read at most one byte past the limit, so a file that grows meanwhile counts as too large.
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    const size_t cap = kMaxNoteFileBytes + 1;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= cap) break;
            bytes.resize(std::min(cap, bytes.size() * 2 + 4096));
        }
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    if (got > kMaxNoteFileBytes) return std::nullopt;
    bytes.resize(got);
    std::string out = text::is_utf8(bytes) ? std::move(bytes) : text::to_utf8_lossy(bytes);
    size_t skip = 0;
    while (std::string_view(out).substr(skip, 3) == kBom) skip += 3;
    if (skip) out.erase(0, skip);
    return out;
}

std::vector<std::string> table_cells(std::string_view line) {
    std::string_view t = trim_view(line);
    while (!t.empty() && t.front() == '|') t.remove_prefix(1);
    while (!t.empty() && t.back() == '|') t.remove_suffix(1);
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
        size_t bar = t.find('|', start);
        std::string_view cell = t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        cells.emplace_back(trim_view(remove_all(cell, "**")));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return cells;
}

const Regex& time_speaker_regex() {
    static const Regex re(std::string(R"(^(>\s*)?\[()") + kTime + R"()\] ([^:\n]{1,80}): (.*)$)");
    return re;
}
const Regex& bold_name_time_regex() {
    static const Regex re(std::string(R"(^\**([^\[\]:\n*]{1,60}?)\**\s+\[()") + kTime + R"()\]\**:?\s?(.*)$)");
    return re;
}
const Regex& bracket_time_regex() {
    static const Regex re(std::string(R"(^\[()") + kTime + R"()\]\s*(.*)$)");
    return re;
}
const Regex& name_colon_regex() {
    static const Regex re(R"(^\**([A-Z][\w.'’()\- ]{0,40}?)\**:\**\s+(.+)$)");
    return re;
}
const Regex& exclusion_marker_regex() {
    static const Regex re(R"(^\*\[Not part of the meeting · (\d+(?::\d{2}){1,2})(?:[–-](\d+(?::\d{2}){1,2}))?\]\*$)");
    return re;
}

namespace {

size_t word_count(std::string_view s) { return text::split_whitespace(s).size(); }

// Cuts a long passage into pieces of about 500 bytes at sentence ends, else at spaces.
std::vector<std::string> split_long(std::string_view text) {
    std::vector<std::string> sentences;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' || text[i] == '!' || text[i] == '?') {
            sentences.emplace_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) sentences.emplace_back(text.substr(start));
    std::vector<std::string> pieces;
    auto add = [&](std::string_view p) {
        std::string_view t = trim_view(p);
        if (!t.empty()) pieces.emplace_back(t);
    };
    std::string acc;
    for (const auto& s : sentences) {
        if (acc.size() + s.size() > 500 && !is_blank(acc)) {
            add(acc);
            acc.clear();
        }
        acc += s;
        while (acc.size() > 700) {
            size_t cut = 500;
            while (cut > 0 && (static_cast<unsigned char>(acc[cut]) & 0xC0) == 0x80) --cut;
            size_t sp = acc.rfind(' ', cut - 1);
            if (sp != std::string::npos && sp > 0) cut = sp;
            add(std::string_view(acc).substr(0, cut));
            acc.erase(0, cut);
        }
    }
    if (!is_blank(acc)) add(acc);
    return pieces;
}

}  // namespace

std::vector<Passage> parse_transcript_lines(std::string_view text) {
    std::vector<Passage> out;
    for (std::string_view raw : text_lines(index::split_front_matter(text))) {
        std::string_view line = trim_view(raw);
        if (line.empty() || line.starts_with("#") || line == "---" || exclusion_marker_regex().matches(line)) continue;
        std::optional<Passage> p;
        bool matched = true;
        if (auto m = time_speaker_regex().match(line)) {
            p.emplace();
            p->ms = index::parse_clock_ms((*m)[2]);
            p->text = std::string(trim_view((*m)[4]));
            if (m->has(1)) {
                p->part = "notes";
            } else {
                p->speaker = std::string(trim_view((*m)[3]));
                p->part = "transcript";
            }
        } else if (auto m2 = bold_name_time_regex().match(line)) {
            p = Passage{index::parse_clock_ms((*m2)[2]), std::string(trim_view((*m2)[1])),
                        std::string(trim_view((*m2)[3])), "transcript"};
        } else if (auto m3 = bracket_time_regex().match(line)) {
            p = Passage{index::parse_clock_ms((*m3)[1]), "", std::string(trim_view((*m3)[2])), "transcript"};
        } else if (auto m4 = name_colon_regex().match(line); m4 && word_count((*m4)[1]) < 5) {
            p = Passage{std::nullopt, std::string(trim_view((*m4)[1])), std::string(trim_view((*m4)[2])), "transcript"};
        } else {
            matched = false;
        }
        if (matched) {
            if (!p->text.empty()) out.push_back(std::move(*p));
            continue;
        }
        if (out.empty()) {
            out.push_back(Passage{std::nullopt, "", std::string(line), "transcript"});
        } else {
            out.back().text += ' ';
            out.back().text += line;
        }
    }
    std::vector<Passage> result;
    result.reserve(out.size());
    for (auto& p : out) {
        if (p.text.size() <= 700) {
            result.push_back(std::move(p));
            continue;
        }
        for (auto& piece : split_long(p.text)) result.push_back(Passage{p.ms, p.speaker, std::move(piece), p.part});
    }
    return result;
}

std::string list_key(const std::vector<std::string>& names) {
    std::string out = ",";
    bool any = false;
    for (const auto& n : names) {
        std::string v = text::to_lower(trim_view(n));
        if (v.empty()) continue;
        if (any) out += ',';
        out += v;
        any = true;
    }
    out += ',';
    return out;
}

}  // namespace folders

}  // namespace mondrel::search
