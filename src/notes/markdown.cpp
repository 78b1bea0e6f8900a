#include "notes/markdown.hpp"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

namespace mondrel::notes::files {

namespace {

std::string two(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u", v);
    return buf;
}

std::string image_path(const Image& image) { return "images/" + image.file; }

std::string kind_label(std::string_view kind) {
    if (kind == "action") return "Action";
    if (kind == "decision") return "Decision";
    if (kind == "callout") return "Callout";
    return "Note";
}

std::string template_name(const Note& note, const Templates& templates) {
    for (const auto& t : templates)
        if (t.id == note.template_id) return t.name;
    return note.template_id;
}

bool edited(const Note& note) {
    return std::any_of(note.segments.begin(), note.segments.end(), [](const Segment& s) { return s.original.has_value(); });
}

struct Marker {
    uint64_t start, end;
};

std::vector<Marker> markers(const Note& note) {
    struct SpanItem {
        uint64_t start, end;
        bool left_out;
    };
    std::vector<SpanItem> spans;
    spans.reserve(note.segments.size() + note.left_out.size());
    for (const auto& s : note.segments) spans.push_back({s.start_ms, s.end_ms, false});
    for (const auto& s : note.left_out) spans.push_back({s.start_ms, s.end_ms, true});
    std::stable_sort(spans.begin(), spans.end(), [](const SpanItem& a, const SpanItem& b) {
        return std::tie(a.start, a.end, a.left_out) < std::tie(b.start, b.end, b.left_out);
    });
    std::vector<Marker> out;
    bool prev_left_out = false;
    for (const auto& s : spans) {
        if (s.left_out) {
            if (prev_left_out && !out.empty()) out.back().end = std::max(out.back().end, s.end);
            else out.push_back({s.start, s.end});
        }
        prev_left_out = s.left_out;
    }
    for (const auto& ex : note.exclusions.items) {
        if (!ex.speaker.empty()) continue;
        for (const auto& r : ex.ranges) out.push_back({r.start_ms, r.end_ms});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Marker& a, const Marker& b) { return std::tie(a.start, a.end) < std::tie(b.start, b.end); });
    return out;
}

}  // namespace

std::optional<LocalStamp> parse_created_at(std::string_view s) {
    if (!timefmt::parse_rfc3339(s) || s.size() < 16) return std::nullopt;
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    return LocalStamp{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2)};
}

std::string clock_text(uint64_t ms) {
    if (ms < 3'600'000) return two(static_cast<unsigned>(ms / 60'000)) + ":" + two(static_cast<unsigned>(ms / 1000 % 60));
    return std::to_string(ms / 3'600'000) + ":" + two(static_cast<unsigned>(ms / 60'000 % 60)) + ":" +
           two(static_cast<unsigned>(ms / 1000 % 60));
}

std::string duration_text(uint64_t ms) {
    if (ms < 60'000) return std::to_string(ms / 1000) + " s";
    if (ms < 3'600'000) return std::to_string((ms / 1000 + 30) / 60) + " min";
    return std::to_string(ms / 3'600'000) + " h " + two(static_cast<unsigned>(ms / 60'000 % 60)) + " min";
}

std::string meta_line(const Note& note) {
    std::string date;
    if (auto t = parse_created_at(note.created_at)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t->year, t->month, t->day, t->hour, t->minute);
        date = buf;
    }
    std::string out = date + " \u00b7 " + duration_text(note.duration_ms);
    auto names = participants(note);
    if (!names.empty()) {
        out += " \u00b7 ";
        for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    }
    return out;
}

std::string yaml_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

std::string yaml_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, items[i]);
    }
    return out + "]";
}

std::string url_escape(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '/' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string image_label(const Image& image) {
    std::string caption = text::trim(image.caption);
    return clock_text(image.offset_ms) + " " + (caption.empty() ? image.source : caption);
}

std::string image_embed(const Image& image) { return "![" + image_label(image) + "](" + url_escape(image_path(image)) + ")"; }

std::string front_matter(const Note& n, const Templates& templates) {
    std::string out = "---\ntitle: " + yaml_string(n.title) + "\n";
    if (n.title_source == "ai" || n.title_source == "user" || n.title_source == "app")
        out += "title_source: " + n.title_source + "\n";
    if (n.meeting_title) out += "meeting_title: " + yaml_string(*n.meeting_title) + "\n";
    if (n.topic && *n.topic != n.title) out += "topic: " + yaml_string(*n.topic) + "\n";
    out += "date: " + n.created_at + "\n";
    out += "duration: " + yaml_string(clock_text(n.duration_ms)) + "\n";
    out += "participants: " + yaml_list(participants(n)) + "\n";
    out += "tags: " + yaml_list(n.tags) + "\n";
    out += "template: " + yaml_string(template_name(n, templates)) + "\n";
    if (edited(n)) out += "edited: true\n";
    if (n.imported) {
        out += "imported_from: " + yaml_string(n.imported->from) + "\n";
        out += "imported_at: " + n.imported->at + "\n";
        out += "original_date: " + n.created_at + "\n";
        out += "source_app: " + yaml_string(n.imported->source_app) + "\n";
    }
    return out + "---\n";
}

std::string title_block(const Note& n) { return "# " + n.title + "\n" + meta_line(n) + "\n\n"; }

std::string rewrite_snip_links(std::string_view summary, const std::vector<Image>& images) {
    static const char* kPattern = R"(\[(\d{1,2}:\d{2}(?::\d{2})?) (?:snip|image|screenshot)\](?:\([^)]*\))?)";
    static const Regex re(kPattern, RegexOptions{.unicode_classes = false});
    if (!re.valid()) return std::string(summary);
    std::string subject = text::to_utf8_lossy(summary);
    std::string out;
    size_t pos = 0;
    while (pos < subject.size()) {
        auto m = re.match(subject, pos);
        if (!m || !m->has(1)) break;
        out.append(subject, pos, m->start - pos);
        std::string clock((*m)[1]);
        const Image* hit = nullptr;
        for (const auto& im : images) {
            if (clock_text(im.offset_ms) == clock) {
                hit = &im;
                break;
            }
        }
        if (hit) out += "[" + clock + " snip](" + url_escape(image_path(*hit)) + ")";
        else out.append(subject, m->start, m->end - m->start);
        pos = m->end;
    }
    if (pos < subject.size()) out.append(subject, pos, std::string::npos);
    return out;
}

std::string render_summary(const Note& n, const Templates& templates) {
    std::string out = front_matter(n, templates) + title_block(n);
    if (!n.summary) {
        if (n.status == "recording") out += "_Recording\u2026_\n";
        else if (n.status == "processing") out += "_Summary on its way\u2026_\n";
        else out += "_No summary yet._\n";
    } else {
        std::string body = text::trim(apply_names_to_text(*n.summary, n.summary_names, n));
        out += rewrite_snip_links(body, n.images) + "\n";
    }
    if (!n.images.empty()) {
        out += "\n## Images\n\n";
        for (const auto& im : n.images) out += "- " + image_label(im) + "\n\n  " + image_embed(im) + "\n";
    }
    return out;
}

namespace {

std::string tick_key(const std::string& task) {
    std::u32string cps = text::decode(text::trim(task));
    if (cps.size() > 40) cps.resize(40);
    return text::encode(cps);
}

// Calls f(line, lead, rest) for every line of `s`: `lead` is its leading white space (by the
// Unicode definition) and `rest` what follows; stops when f answers false.
template <class F>
void each_line(std::string_view s, F f) {
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('\n', start);
        std::string_view line = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::u32string l = text::decode(line);
        size_t i = 0;
        while (i < l.size() && text::is_unicode_space(l[i])) ++i;
        const std::u32string_view all(l);
        if (!f(line, text::encode(all.substr(0, i)), text::encode(all.substr(i)))) return;
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

bool ticked(std::string_view rest) { return text::starts_with(rest, "- [x]") || text::starts_with(rest, "- [X]"); }

}  // namespace

bool is_ticked_off(std::string_view summary, const std::string& task) {
    const std::string key = tick_key(task);
    if (key.empty()) return false;
    bool found = false;
    each_line(summary, [&](std::string_view, const std::string&, const std::string& rest) {
        found = ticked(rest) && rest.find(key) != std::string::npos;
        return !found;
    });
    return found;
}

std::string keep_ticks(const std::string& rendered, std::string_view on_disk, const std::vector<ActionItem>& items) {
    std::vector<std::string> keys;
    for (const auto& a : items)
        if (is_ticked_off(on_disk, a.task)) keys.push_back(tick_key(a.task));
    if (keys.empty()) return rendered;
    std::string out;
    out.reserve(rendered.size());
    each_line(rendered, [&](std::string_view line, const std::string& lead, const std::string& rest) {
        if (!out.empty() || line.data() != rendered.data()) out += '\n';
        const bool tick = text::starts_with(rest, "- [ ]") &&
                          std::any_of(keys.begin(), keys.end(),
                                      [&](const std::string& k) { return rest.find(k) != std::string::npos; });
        if (!tick) {
            out += line;
        } else {
            out += lead;
            out += "- [x]";
            out += rest.substr(5);
        }
        return true;
    });
    return out;
}

std::string render_transcript(const Note& n, const Templates& templates) {
    std::string out = front_matter(n, templates) + title_block(n);
    if (n.segments.empty() && n.left_out.empty()) {
        if (n.status == "recording") out += "_Recording\u2026_\n\n";
        else if (n.status == "processing") out += "_Transcript on its way\u2026_\n\n";
        else out += "_No transcript._\n\n";
    }
    struct Item {
        uint64_t time;
        int rank;
        std::string text;
    };
    std::vector<Item> items;
    items.reserve(n.segments.size() + n.images.size() + n.typed.size());
    const SpeakerLabels labels(n.speakers);
    for (const auto& s : n.segments)
        items.push_back({s.start_ms, 1,
                         "[" + clock_text(s.start_ms) + "] " + labels.of(s.speaker) + ": " + text::trim(s.text) + "\n\n"});
    for (const auto& m : markers(n)) {
        std::string a = clock_text(m.start), b = clock_text(m.end);
        std::string t = a == b ? "*[Not part of the meeting \u00b7 " + a + "]*"
                               : "*[Not part of the meeting \u00b7 " + a + "\u2013" + b + "]*";
        items.push_back({m.start, 1, t + "\n\n"});
    }
    for (const auto& im : n.images) items.push_back({im.offset_ms, 0, image_embed(im) + "\n\n"});
    for (const auto& t : n.typed)
        items.push_back({t.offset_ms, 2, "> [" + clock_text(t.offset_ms) + "] " + kind_label(t.kind) + ": " + text::trim(t.text) + "\n\n"});
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return std::tie(a.time, a.rank) < std::tie(b.time, b.rank); });
    for (const auto& it : items) out += it.text;
    return out;
}

std::optional<std::string> render_notes(const Note& n) {
    if (n.typed.empty()) return std::nullopt;
    std::string out = "# Notes: " + n.title + "\n" + meta_line(n) + "\n\n";
    for (const auto& t : n.typed) {
        if (!t.kind.empty()) out += "- [" + clock_text(t.offset_ms) + "] " + kind_label(t.kind) + ": " + text::trim(t.text) + "\n";
        else out += "- [" + clock_text(t.offset_ms) + "] " + text::trim(t.text) + "\n";
    }
    return out;
}

std::string render_original_transcript(const Note& n, const Templates& templates) {
    Note copy = n;
    for (auto& s : copy.segments) {
        if (s.original) s.text = *s.original;
        s.original.reset();
    }
    return render_transcript(copy, templates);
}

}  // namespace mondrel::notes::files
