#include "search/markdown_note.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "core/time.hpp"

namespace mondrel::search::folders {

const Regex& dated_name_regex() {
    static const Regex re(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ _T](\d{2})[:.h]?(\d{2})\b)?[\s_\-–—·]*(.*)$)");
    return re;
}
const Regex& date_value_regex() {
    static const Regex re(R"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2}))?)?)");
    return re;
}
const Regex& action_heading_regex() {
    static const Regex re(
        R"((?i)\b(action items?|actions|action points|to-?dos?|follow[- ]?ups?|tasks|commitments)\b)");
    return re;
}
const Regex& bold_label_regex() {
    static const Regex re(R"(^\*\*([^*]{1,40}?):?\*\*\s*(?:\([^)]*\))?\s*[:\-–—]?\s*(.+)$)");
    return re;
}
const Regex& will_owner_regex() {
    static const Regex re(R"(^([A-Z][\w'’.-]*(?: [A-Z][\w'’.-]*){0,2}) (?:to|will) (.+)$)");
    return re;
}
const Regex& paren_owner_regex() {
    static const Regex re(R"(^(.+?)\s*\(([A-Z][^()]{0,30})\)\.?$)");
    return re;
}
const Regex& generic_speaker_regex() {
    static const Regex re(R"((?i)^(speaker|spk|them|me|you|unknown|participant|guest|person|voice|s)[\s_-]*\d*$)");
    return re;
}

namespace {

constexpr std::array<std::string_view, 40> kNotANameWords = {
    "continue", "need",    "needs", "plan",     "plans",  "prepare", "follow",   "reach",  "send",
    "schedule", "review",  "check", "work",     "make",   "set",     "go",       "try",    "start",
    "keep",     "team",    "everyone", "all",   "both",   "we",      "they",     "remember", "confirm",
    "ensure",   "complete", "update", "ask",    "share",  "talk",    "meet",     "provide", "add",
    "create",   "begin",   "help",  "decide"};

bool not_a_name(std::string_view w) {
    return std::find(kNotANameWords.begin(), kNotANameWords.end(), w) != kNotANameWords.end();
}

int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

size_t word_count(std::string_view s) { return text::split_whitespace(s).size(); }

std::string strip_chars(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return std::string(s);
}

std::string lossy_name(const std::filesystem::path& p) { return text::to_utf8_lossy(p.string()); }

std::string offset_text(long off) {
    if (off == 0) return "Z";
    int a = static_cast<int>((off < 0 ? -off : off) % 360000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    return buf;
}

bool only_separator_chars(const std::vector<std::string>& cells) {
    for (const auto& c : cells)
        for (char ch : c)
            if (ch != ' ' && ch != '-' && ch != ':') return false;
    return true;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s.find(w) != std::string_view::npos) return true;
    return false;
}

struct TableColumns {
    size_t task = 0;
    std::optional<size_t> owner;
    std::optional<size_t> due;
};

TableColumns header_columns(const std::vector<std::string>& raw) {
    std::vector<std::string> cells;
    for (const auto& c : raw) cells.push_back(text::to_lower(c));
    auto first = [&](std::initializer_list<std::string_view> words) -> std::optional<size_t> {
        for (size_t i = 0; i < cells.size(); ++i)
            if (contains_any(cells[i], words)) return i;
        return std::nullopt;
    };
    TableColumns t;
    t.task = first({"action", "task", "item", "what", "to do", "todo"}).value_or(0);
    auto owner = first({"assign", "owner", "who", "responsib", "person"});
    size_t owner_col = owner.value_or(1);
    bool counts = owner.has_value() || (t.task == 0 && cells.size() > 1);
    if (owner_col != t.task && counts) t.owner = owner_col;
    auto due = first({"deadline", "due", "timeline", "when", "date"});
    if (due && *due != t.task && (!t.owner || *t.owner != *due)) t.due = due;
    return t;
}

std::optional<Action> list_item_action(std::string_view item_raw) {
    std::string_view item = trim_view(item_raw);
    bool done = false;
    if (item.starts_with("[ ]") || item.starts_with("[x]") || item.starts_with("[X]")) {
        done = item[1] != ' ';
        item = trim_view(item.substr(3));
    }
    if (item.empty()) return std::nullopt;
    std::string lower = text::to_lower(item);
    if (lower.starts_with("no ") && lower.find("action") != std::string::npos) return std::nullopt;
    Action a;
    a.done = done;
    bool found = false;
    if (auto m = bold_label_regex().match(item)) {
        std::string_view label = trim_view((*m)[1]);
        if (word_count(label) < 4 && !label.ends_with(".")) {
            a.task = capitalize_first(clean_item_text((*m)[2]));
            a.owner = clean_item_text(label);
            found = true;
        }
    }
    std::string plain = remove_all(item, "**");
    if (!found) {
        std::vector<std::string_view> parts;
        std::string_view rest = plain;
        for (;;) {
            size_t f = rest.find(" \xC2\xB7 ");
            if (f == std::string_view::npos) {
                parts.push_back(rest);
                break;
            }
            parts.push_back(rest.substr(0, f));
            rest.remove_prefix(f + 4);
        }
        if (parts.size() >= 2 && parts[1].size() <= 40) {
            a.task = clean_item_text(parts[0]);
            a.owner = clean_item_text(parts[1]);
            if (parts.size() >= 3) a.due = clean_item_text(parts[2]);
            found = true;
        }
    }
    if (!found) {
        if (auto m = will_owner_regex().match(plain)) {
            std::string_view g1 = (*m)[1];
            std::string first = text::to_lower(g1.substr(0, g1.find(' ')));
            if (!not_a_name(first)) {
                a.task = capitalize_first(clean_item_text((*m)[2]));
                a.owner = clean_item_text(g1);
                found = true;
            }
        }
    }
    if (!found) {
        if (auto m = paren_owner_regex().match(plain)) {
            std::string_view who = trim_view((*m)[2]);
            if (word_count(who) < 4) {
                a.task = clean_item_text((*m)[1]);
                a.owner = std::string(who);
                found = true;
            }
        }
    }
    if (!found) a.task = clean_item_text(plain);
    if (a.task.empty()) return std::nullopt;
    return a;
}

// A list item's text: after "- ", "* ", "+ ", or digits followed by ". " or ") ".
std::optional<std::string_view> list_item_text(std::string_view line) {
    if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return line.substr(2);
    size_t k = 0;
    while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
    if (k > 0 && k + 1 < line.size() && (line[k] == '.' || line[k] == ')') && line[k + 1] == ' ')
        return line.substr(k + 2);
    return std::nullopt;
}

bool looks_like_transcript(std::string_view body) {
    size_t lines = 0, hits = 0;
    for (std::string_view raw : text_lines(body)) {
        std::string_view l = trim_view(raw);
        if (l.empty() || l.starts_with("#")) continue;
        ++lines;
        if (time_speaker_regex().matches(l) || bold_name_time_regex().matches(l) || bracket_time_regex().matches(l))
            ++hits;
    }
    return lines >= 4 && hits * 2 >= lines;
}

std::optional<timefmt::UnixTime> file_mtime(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return timefmt::UnixTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::string in_local_offset(timefmt::UnixTime t) { return timefmt::rfc3339_local(t).value_or(""); }

}  // namespace

std::map<std::string, std::string> front_matter_map(std::string_view text) {
    std::map<std::string, std::string> out;
    std::string_view rest = text;
    while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    size_t open = rest.starts_with("---\n") ? 4 : rest.starts_with("---\r\n") ? 5 : 0;
    if (open == 0) return out;
    for (std::string_view line : text_lines(rest.substr(open))) {
        if (trim_end_view(line) == "---") break;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = trim_view(line.substr(0, colon));
        if (key.empty() || key.find(' ') != std::string_view::npos) continue;
        std::string value = strip_chars(trim_view(line.substr(colon + 1)), '"');
        value = strip_chars(value, '\'');
        out[text::to_lower(key)] = value;
    }
    return out;
}

std::optional<std::string> local_timestamp(int year, int month, int day, int hour, int minute, int second) {
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int dim = mdays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > dim || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    if (year < 0 || year > 9999) return std::string();
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    long off = 0;
    std::time_t t = std::mktime(&tm);
    std::tm local{};
    if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &local)) off = local.tm_gmtoff;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return std::string(buf) + offset_text(off);
}

std::vector<std::string> split_list_value(std::string_view value) {
    std::string_view v = trim_view(value);
    while (!v.empty() && v.front() == '[') v.remove_prefix(1);
    while (!v.empty() && v.back() == ']') v.remove_suffix(1);
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        std::string_view piece = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string p = strip_chars(strip_chars(trim_view(piece), '"'), '\'');
        if (!p.empty()) out.push_back(std::move(p));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

void add_person(std::vector<std::string>& people, std::string_view name) {
    std::string n(trim_view(strip_chars(trim_view(name), '*')));
    if (n.empty() || n.size() > 60 || generic_speaker_regex().matches(n)) return;
    for (const auto& p : people)
        if (text::ascii_iequals(p, n)) return;
    people.push_back(std::move(n));
}

std::string clean_item_text(std::string_view text) {
    std::string s = remove_all(text, "**");
    std::string_view t = trim_view(s);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    return std::string(trim_view(t));
}

std::string capitalize_first(std::string_view s) {
    if (s.empty()) return std::string();
    std::u32string cps = text::decode(s.substr(0, std::min<size_t>(4, s.size())));
    char32_t c = cps.empty() ? 0xFFFD : cps[0];
    std::string first;
    text::append_utf8(first, c);
    size_t len = s.compare(0, first.size(), first) == 0 ? first.size() : 1;
    icu::UnicodeString u(static_cast<UChar32>(c));
    u.toUpper(icu::Locale::getRoot());
    std::string upper;
    u.toUTF8String(upper);
    return upper + std::string(s.substr(len));
}

std::vector<Action> action_items(std::string_view text) {
    std::vector<Action> out;
    bool in_section = false;
    size_t section_level = 0;
    bool have_header = false;
    TableColumns table;
    for (std::string_view raw : text_lines(index::split_front_matter(text))) {
        std::string_view line = trim_view(raw);
        if (line.empty()) continue;
        if (line.starts_with("#")) {
            size_t level = line.find_first_not_of('#');
            if (level == std::string_view::npos) level = line.size();
            std::string_view heading = trim_view(line.substr(level));
            if (in_section && level > section_level) continue;
            in_section = action_heading_regex().matches(heading);
            section_level = level;
            have_header = false;
            continue;
        }
        if (!in_section) continue;
        if (line.starts_with("|")) {
            auto cells = table_cells(line);
            if (only_separator_chars(cells)) continue;
            if (!have_header) {
                table = header_columns(cells);
                have_header = true;
                continue;
            }
            if (table.task >= cells.size() || cells[table.task].empty()) continue;
            Action a;
            a.task = cells[table.task];
            if (table.owner && *table.owner < cells.size()) a.owner = cells[*table.owner];
            if (table.due && *table.due < cells.size()) a.due = cells[*table.due];
            out.push_back(std::move(a));
            continue;
        }
        if (auto item = list_item_text(line)) {
            if (auto a = list_item_action(*item)) out.push_back(std::move(*a));
        }
        have_header = false;
    }
    return out;
}

MarkdownNote read_markdown_note(const std::filesystem::path& folder, const std::vector<FileRef>& files) {
    struct Readable {
        const FileRef* ref;
        std::string text;
    };
    std::vector<Readable> readable;
    for (const auto& f : files)
        if (auto t = read_note_file(f.path)) readable.push_back(Readable{&f, std::move(*t)});

    // Merged front matter: an earlier file keeps its keys.
    std::map<std::string, std::string> fm;
    for (const auto& r : readable)
        for (auto& [k, v] : front_matter_map(r.text)) fm.emplace(k, v);
    auto fm_value = [&](const char* key) -> std::string {
        auto it = fm.find(key);
        return it == fm.end() ? std::string() : it->second;
    };

    bool has_doc = std::any_of(files.begin(), files.end(), [](const FileRef& f) { return f.role == "doc"; });
    std::string name;
    if (has_doc) {
        name = lossy_name(files.front().path.stem());
    } else {
        std::filesystem::path dir = folder;
        if (!dir.has_filename() && dir.has_parent_path() && dir != dir.root_path()) dir = dir.parent_path();
        name = lossy_name(dir.filename());
    }
    std::string name_title;
    std::optional<std::string> name_date;
    if (auto m = dated_name_regex().match(name)) {
        name_title = std::string(trim_view((*m)[6]));
        int hour = m->has(4) ? std::min(to_int((*m)[4]), 23) : 0;
        int minute = m->has(5) ? std::min(to_int((*m)[5]), 59) : 0;
        name_date = local_timestamp(to_int((*m)[1]), to_int((*m)[2]), to_int((*m)[3]), hour, minute, 0);
    } else {
        name_title = std::string(trim_view(name));
    }

    MarkdownNote note;
    // Creation time: front matter date, then the dated name, then the first file's mtime, then now.
    std::optional<std::string> created;
    std::string date = std::string(trim_view(fm_value("date")));
    if (!date.empty()) {
        if (auto t = timefmt::parse_rfc3339_unix(date)) {
            created = in_local_offset(*t);
        } else if (auto m = date_value_regex().match(date)) {
            created = local_timestamp(to_int((*m)[1]), to_int((*m)[2]), to_int((*m)[3]),
                                      m->has(4) ? to_int((*m)[4]) : 0, m->has(5) ? to_int((*m)[5]) : 0,
                                      m->has(6) ? to_int((*m)[6]) : 0);
        }
    }
    if (!created) created = name_date;
    if (!created && !files.empty())
        if (auto t = file_mtime(files.front().path)) created = in_local_offset(*t);
    if (!created) created = timefmt::rfc3339_local(std::chrono::system_clock::now()).value_or("");
    note.created_at = *created;

    // Title.
    std::string fm_title = std::string(trim_view(fm_value("title")));
    std::string title;
    if (has_doc) {
        std::string heading;
        if (!readable.empty()) {
            for (std::string_view line : text_lines(index::split_front_matter(readable.front().text))) {
                if (line.starts_with("# ")) {
                    heading = std::string(trim_view(line.substr(2)));
                    break;
                }
            }
        }
        title = !heading.empty() ? heading : !fm_title.empty() ? fm_title : name_title;
    } else {
        title = !name_title.empty() ? name_title : !fm_title.empty() ? fm_title : "Meeting";
    }
    if (trim_view(title).empty()) title = "Untitled";
    note.title = title;

    // Passages and action items.
    note.passages.push_back(Passage{std::nullopt, "", title, "title"});
    if (!fm_title.empty() && !text::ascii_iequals(fm_title, title))
        note.passages.push_back(Passage{std::nullopt, "", fm_title, "title"});
    auto append = [&](std::vector<Passage> ps) {
        for (auto& p : ps) note.passages.push_back(std::move(p));
    };
    auto as_summary = [&](const std::string& text) {
        append(index::markdown_passages(text));
        for (auto& a : action_items(text)) note.actions.push_back(std::move(a));
    };
    for (const auto& r : readable) {
        const std::string& role = r.ref->role;
        if (role == "transcript") {
            append(parse_transcript_lines(r.text));
        } else if (role == "doc") {
            auto own = front_matter_map(r.text);
            auto type = own.find("type");
            if ((type != own.end() && type->second == "transcript") ||
                looks_like_transcript(index::split_front_matter(r.text)))
                append(parse_transcript_lines(r.text));
            else
                as_summary(r.text);
        } else if (role == "summary") {
            as_summary(r.text);
        } else if (role == "notes") {
            auto ps = index::markdown_passages(r.text);
            for (auto& p : ps) p.part = "notes";
            append(std::move(ps));
        }
    }
    for (const auto& a : note.actions)
        note.passages.push_back(
            Passage{std::nullopt, a.owner, a.owner.empty() ? a.task : a.task + " (" + a.owner + ")", "action"});
    std::erase_if(note.passages, [](const Passage& p) { return trim_view(p.text).empty(); });

    // People, tags, source.
    for (const char* key : {"speakers", "attendees", "participants"})
        for (const auto& n : split_list_value(fm_value(key))) add_person(note.people, n);
    for (const auto& p : note.passages)
        if (p.part == "transcript") add_person(note.people, p.speaker);
    note.tags = split_list_value(fm_value("tags"));
    std::string source = fm_value("source");
    if (!source.empty()) note.source = source;
    return note;
}

}  // namespace mondrel::search::folders
