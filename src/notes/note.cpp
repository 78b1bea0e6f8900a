#include "notes/note.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_set>

#include "core/json.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes {

// ---------------------------------------------------------------- writing

void append_json_string(std::string& out, std::string_view raw) {
    std::string owned;
    std::string_view s = raw;
    if (!text::is_utf8(raw)) {
        owned = text::to_utf8_lossy(raw);
        s = owned;
    }
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

namespace {

// A compact JSON writer that keeps the order in which keys are written.
class W {
public:
    std::string out;

    W& obj() { sep(); out.push_back('{'); first_ = true; return *this; }
    W& end_obj() { out.push_back('}'); first_ = false; return *this; }
    W& arr() { sep(); out.push_back('['); first_ = true; return *this; }
    W& end_arr() { out.push_back(']'); first_ = false; return *this; }
    W& key(std::string_view k) {
        sep();
        append_json_string(out, k);
        out.push_back(':');
        first_ = true;  // the value follows without a comma
        return *this;
    }
    W& str(std::string_view v) { sep(); append_json_string(out, v); return *this; }
    W& opt(const std::optional<std::string>& v) {
        if (v) return str(*v);
        sep();
        out += "null";
        return *this;
    }
    W& u(uint64_t v) { sep(); out += std::to_string(v); return *this; }
    W& i(int64_t v) { sep(); out += std::to_string(v); return *this; }
    W& b(bool v) { sep(); out += v ? "true" : "false"; return *this; }
    W& null() { sep(); out += "null"; return *this; }

private:
    void sep() {
        if (!first_) out.push_back(',');
        first_ = false;
    }
    bool first_ = true;
};

void put(W& w, const Segment& s) {
    w.obj().key("start_ms").u(s.start_ms).key("end_ms").u(s.end_ms).key("speaker").str(s.speaker).key("text").str(s.text);
    if (s.original) w.key("original").str(*s.original);
    w.end_obj();
}
void put(W& w, const Speaker& s) {
    w.obj().key("key").str(s.key).key("number").u(s.number).key("name").str(s.name).key("mic").b(s.mic);
    if (!s.suggested.empty()) w.key("suggested").str(s.suggested);
    if (s.by_voice) w.key("by_voice").b(true);
    w.end_obj();
}
void put(W& w, const Image& s) {
    w.obj().key("file").str(s.file).key("offset_ms").u(s.offset_ms).key("caption").str(s.caption).key("source").str(s.source).end_obj();
}
void put(W& w, const Typed& s) {
    w.obj().key("offset_ms").u(s.offset_ms).key("text").str(s.text).key("kind").str(s.kind).end_obj();
}
void put(W& w, const ActionItem& s) {
    w.obj().key("task").str(s.task).key("owner").str(s.owner).key("due").str(s.due).key("mine").b(s.mine).end_obj();
}
void put(W& w, const VoiceTag& s) {
    w.obj().key("name").str(s.name).key("start_ms").u(s.start_ms).key("end_ms").u(s.end_ms).key("learn").b(s.learn).end_obj();
}
void put(W& w, const Imported& s) {
    w.obj().key("from").str(s.from).key("at").str(s.at).key("source_app").str(s.source_app).key("timed").b(s.timed).end_obj();
}
void put(W& w, const Span& s) { w.obj().key("start_ms").u(s.start_ms).key("end_ms").u(s.end_ms).end_obj(); }
void put(W& w, const std::string& s) { w.str(s); }
template <class T>
void put(W& w, const std::vector<T>& v) {
    w.arr();
    for (const auto& e : v) put(w, e);
    w.end_arr();
}
void put(W& w, const Exclusion& s) {
    w.obj().key("speaker").str(s.speaker).key("name").str(s.name).key("whole").b(s.whole).key("ranges");
    put(w, s.ranges);
    w.end_obj();
}
void put(W& w, const Exclusions& s) {
    w.obj().key("items");
    put(w, s.items);
    w.key("notice").opt(s.notice).key("pending").opt(s.pending).end_obj();
}
void put(W& w, const NamesMap& m) {
    w.obj();
    for (const auto& [k, v] : m) w.key(k).str(v);  // std::map: ascending byte order
    w.end_obj();
}

template <class T>
std::string column(const T& v) {
    W w;
    put(w, v);
    return std::move(w.out);
}

}  // namespace

std::string segments_json(const std::vector<Segment>& v) { return column(v); }
std::string speakers_json(const std::vector<Speaker>& v) { return column(v); }
std::string images_json(const std::vector<Image>& v) { return column(v); }
std::string typed_json(const std::vector<Typed>& v) { return column(v); }
std::string voice_tags_json(const std::vector<VoiceTag>& v) { return column(v); }
std::string action_items_json(const std::vector<ActionItem>& v) { return column(v); }
std::string exclusions_json(const Exclusions& v) { return column(v); }
std::string imported_json(const Imported& v) { return column(v); }
std::string summary_names_json(const NamesMap& v) { return column(v); }
std::string strings_json(const std::vector<std::string>& v) { return column(v); }

std::string serialize_note(const Note& n) {
    W w;
    w.obj();
    w.key("id").i(n.id);
    w.key("created_at").str(n.created_at);
    w.key("duration_ms").u(n.duration_ms);
    w.key("title").str(n.title);
    w.key("title_source").str(n.title_source);
    w.key("meeting_title").opt(n.meeting_title);
    w.key("topic").opt(n.topic);
    w.key("folder_style").u(n.folder_style);
    w.key("folder").str(n.folder);
    w.key("audio_path").opt(n.audio_path);
    w.key("status").str(n.status);
    w.key("stage").opt(n.stage);
    w.key("error").opt(n.error);
    w.key("source").str(n.source);
    w.key("app").opt(n.app);
    w.key("channels").str(n.channels);
    w.key("template").str(n.template_id);
    w.key("segments"); put(w, n.segments);
    w.key("left_out"); put(w, n.left_out);
    w.key("exclusions"); put(w, n.exclusions);
    w.key("summary_edited").b(n.summary_edited);
    w.key("speakers"); put(w, n.speakers);
    w.key("images"); put(w, n.images);
    w.key("typed"); put(w, n.typed);
    w.key("voice_tags"); put(w, n.voice_tags);
    w.key("summary").opt(n.summary);
    w.key("summary_names"); put(w, n.summary_names);
    w.key("action_items"); put(w, n.action_items);
    w.key("summary_stale").b(n.summary_stale);
    w.key("suggested_tag").opt(n.suggested_tag);
    w.key("stt").str(n.stt);
    w.key("llm").str(n.llm);
    w.key("tags"); put(w, n.tags);
    w.key("has_audio").b(n.has_audio);
    w.key("imported");
    if (n.imported) put(w, *n.imported); else w.null();
    w.end_obj();
    return std::move(w.out);
}

std::string serialize_list_item(const std::vector<NoteListItem>& items) {
    W w;
    w.arr();
    for (const auto& it : items) {
        w.obj();
        w.key("id").i(it.id);
        w.key("created_at").str(it.created_at);
        w.key("duration_ms").u(it.duration_ms);
        w.key("title").str(it.title);
        w.key("status").str(it.status);
        w.key("stage").opt(it.stage);
        w.key("error").opt(it.error);
        w.key("source").str(it.source);
        w.key("app").opt(it.app);
        w.key("channels").str(it.channels);
        w.key("participants"); put(w, it.participants);
        w.key("images").u(it.images);
        w.key("tags"); put(w, it.tags);
        w.key("topic").opt(it.topic);
        w.key("title_source").str(it.title_source);
        w.end_obj();
    }
    w.end_arr();
    return std::move(w.out);
}

// ---------------------------------------------------------------- reading

namespace {

using json::Json;

// Thrown inside the readers only; every public reader catches it and answers the empty value.
struct Unreadable {
    std::string expected;  // "struct Segment", ...
};

std::optional<Json> parse_column(const OptText& text) {
    if (!text) return std::nullopt;
    auto r = json::parse(*text, json::Duplicates::Reject);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

uint64_t get_u64(const Json& v, const char* expected) {
    auto r = json::expect_u64(v);
    if (!r) throw Unreadable{expected};
    return *r;
}
uint32_t get_u32(const Json& v, const char* expected) {
    auto r = json::expect_u32(v);
    if (!r) throw Unreadable{expected};
    return *r;
}
std::string get_str(const Json& v, const char* expected) {
    if (!v.is_string()) throw Unreadable{expected};
    return v.get<std::string>();
}
std::optional<std::string> get_opt(const Json& v, const char* expected) {
    if (v.is_null()) return std::nullopt;
    return get_str(v, expected);
}
bool get_bool(const Json& v, const char* expected) {
    if (!v.is_boolean()) throw Unreadable{expected};
    return v.get<bool>();
}
const Json& need_object(const Json& v, const char* expected) {
    if (!v.is_object()) throw Unreadable{expected};
    return v;
}
const Json& need_array(const Json& v, const char* expected) {
    if (!v.is_array()) throw Unreadable{expected};
    return v;
}

Span read_span(const Json& j) {
    constexpr const char* E = "struct Span";
    Span s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "start_ms") s.start_ms = get_u64(v, E);
        else if (k == "end_ms") s.end_ms = get_u64(v, E);
    }
    return s;
}

Segment read_segment(const Json& j) {
    constexpr const char* E = "struct Segment";
    Segment s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "start_ms") s.start_ms = get_u64(v, E);
        else if (k == "end_ms") s.end_ms = get_u64(v, E);
        else if (k == "speaker") s.speaker = get_str(v, E);
        else if (k == "text") s.text = get_str(v, E);
        else if (k == "original") s.original = get_opt(v, E);
    }
    return s;
}

Speaker read_speaker(const Json& j) {
    constexpr const char* E = "struct Speaker";
    Speaker s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "key") s.key = get_str(v, E);
        else if (k == "number") s.number = get_u32(v, E);
        else if (k == "name") s.name = get_str(v, E);
        else if (k == "mic") s.mic = get_bool(v, E);
        else if (k == "suggested") s.suggested = get_str(v, E);
        else if (k == "by_voice") s.by_voice = get_bool(v, E);
    }
    return s;
}

Image read_image(const Json& j) {
    constexpr const char* E = "struct Image";
    Image s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "file") s.file = get_str(v, E);
        else if (k == "offset_ms") s.offset_ms = get_u64(v, E);
        else if (k == "caption") s.caption = get_str(v, E);
        else if (k == "source") s.source = get_str(v, E);
    }
    return s;
}

Typed read_typed_one(const Json& j) {
    constexpr const char* E = "struct Typed";
    Typed s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "offset_ms") s.offset_ms = get_u64(v, E);
        else if (k == "text") s.text = get_str(v, E);
        else if (k == "kind") s.kind = get_str(v, E);
    }
    return s;
}

VoiceTag read_voice_tag(const Json& j) {
    constexpr const char* E = "struct VoiceTag";
    VoiceTag s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "name") s.name = get_str(v, E);
        else if (k == "start_ms") s.start_ms = get_u64(v, E);
        else if (k == "end_ms") s.end_ms = get_u64(v, E);
        else if (k == "learn") s.learn = get_bool(v, E);
    }
    return s;
}

ActionItem read_action_item(const Json& j) {
    constexpr const char* E = "struct ActionItem";
    ActionItem s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "task") s.task = get_str(v, E);
        else if (k == "owner") s.owner = get_str(v, E);
        else if (k == "due") s.due = get_str(v, E);
        else if (k == "mine") s.mine = get_bool(v, E);
    }
    return s;
}

Imported read_imported_one(const Json& j) {
    constexpr const char* E = "struct Imported";
    Imported s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "from") s.from = get_str(v, E);
        else if (k == "at") s.at = get_str(v, E);
        else if (k == "source_app") s.source_app = get_str(v, E);
        else if (k == "timed") s.timed = get_bool(v, E);
    }
    return s;
}

template <class T, class F>
std::vector<T> read_list(const OptText& text, F one, const char* expected) {
    auto j = parse_column(text);
    if (!j) return {};
    try {
        std::vector<T> out;
        for (const auto& e : need_array(*j, expected)) out.push_back(one(e));
        return out;
    } catch (const Unreadable&) {
        return {};
    }
}

Exclusion read_exclusion(const Json& j) {
    constexpr const char* E = "struct Exclusion";
    Exclusion s;
    for (const auto& [k, v] : need_object(j, E).items()) {
        if (k == "speaker") s.speaker = get_str(v, E);
        else if (k == "name") s.name = get_str(v, E);
        else if (k == "whole") s.whole = get_bool(v, E);
        else if (k == "ranges") {
            for (const auto& r : need_array(v, E)) s.ranges.push_back(read_span(r));
        }
    }
    return s;
}

}  // namespace

std::vector<Segment> read_segments(const OptText& t) { return read_list<Segment>(t, read_segment, "struct Segment"); }
std::vector<Speaker> read_speakers(const OptText& t) { return read_list<Speaker>(t, read_speaker, "struct Speaker"); }
std::vector<Image> read_images(const OptText& t) { return read_list<Image>(t, read_image, "struct Image"); }
std::vector<Typed> read_typed(const OptText& t) { return read_list<Typed>(t, read_typed_one, "struct Typed"); }
std::vector<VoiceTag> read_voice_tags(const OptText& t) { return read_list<VoiceTag>(t, read_voice_tag, "struct VoiceTag"); }
std::vector<ActionItem> read_action_items(const OptText& t) {
    return read_list<ActionItem>(t, read_action_item, "struct ActionItem");
}
std::vector<std::string> read_strings(const OptText& t) {
    return read_list<std::string>(t, [](const Json& v) { return get_str(v, "a string"); }, "a sequence");
}

Exclusions read_exclusions(const OptText& text) {
    constexpr const char* E = "struct Exclusions";
    auto j = parse_column(text);
    if (!j) return {};
    try {
        Exclusions s;
        for (const auto& [k, v] : need_object(*j, E).items()) {
            if (k == "items") {
                for (const auto& e : need_array(v, E)) s.items.push_back(read_exclusion(e));
            } else if (k == "notice") {
                s.notice = get_opt(v, E);
            } else if (k == "pending") {
                s.pending = get_opt(v, E);
            }
        }
        return s;
    } catch (const Unreadable&) {
        return {};
    }
}

std::optional<Imported> read_imported(const OptText& text) {
    auto j = parse_column(text);
    if (!j) return std::nullopt;
    try {
        return read_imported_one(*j);
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

NamesMap read_summary_names(const OptText& text) {
    auto j = parse_column(text);
    if (!j) return {};
    try {
        NamesMap m;
        for (const auto& [k, v] : need_object(*j, "a map").items()) m[k] = get_str(v, "a map");
        return m;
    } catch (const Unreadable&) {
        return {};
    }
}

uint64_t count_array(const OptText& text) {
    auto j = parse_column(text);
    if (!j || !j->is_array()) return 0;
    return j->size();
}

// ---------------------------------------------------------------- labels and tags

namespace {

// A speaker's own label: the name, else "Speaker N".
std::string label_of(const Speaker& s) {
    std::string name = text::trim(s.name);
    return name.empty() ? "Speaker " + std::to_string(s.number) : name;
}

}  // namespace

std::string speaker_label(const std::vector<Speaker>& speakers, std::string_view key) {
    for (const auto& s : speakers)
        if (s.key == key) return label_of(s);
    return std::string(key);
}

SpeakerLabels::SpeakerLabels(const std::vector<Speaker>& speakers) {
    labels_.reserve(speakers.size());
    for (const auto& s : speakers) labels_.try_emplace(s.key, label_of(s));  // the first entry of a key wins
}

std::string SpeakerLabels::of(std::string_view key) const {
    auto it = labels_.find(key);
    return it == labels_.end() ? std::string(key) : it->second;
}

std::vector<std::string> participants(const Note& note) {
    // The keys with a line, gathered once: a service that gives every line a speaker of its own
    // made a search of every line for every speaker cost their product.
    std::unordered_set<std::string_view> speaking;
    for (const auto& g : note.segments) speaking.insert(g.speaker);
    std::vector<std::string> out;
    for (const auto& s : note.speakers)
        if (speaking.count(s.key)) out.push_back(label_of(s));
    return out;
}

std::string own_label(std::string_view profile_name, const std::function<std::string()>& display_name) {
    std::string name = text::trim(profile_name);
    if (name.empty() && display_name) name = display_name();
    auto words = text::split_whitespace(name);
    if (words.empty()) return "Me";
    return words.front();
}

std::string own_label(std::string_view profile_name) { return own_label(profile_name, platform::user_display_name); }

std::optional<std::string> clean_tag(std::string_view raw) {
    std::string t = text::trim(text::to_utf8_lossy(raw));
    size_t hashes = t.find_first_not_of('#');
    t = text::trim(hashes == std::string::npos ? std::string() : t.substr(hashes));
    t = text::to_lower(t);
    std::string joined;
    for (const auto& w : text::split_whitespace(t)) {
        if (!joined.empty()) joined.push_back('-');
        joined += w;
    }
    std::u32string kept;
    for (char32_t c : text::decode(joined)) {
        if (c == U'"' || c == U'#' || c == U',' || c == U'[' || c == U']' || c == U'{' || c == U'}') continue;
        if (kept.size() == 40) break;
        kept.push_back(c);
    }
    size_t b = 0, e = kept.size();
    while (b < e && kept[b] == U'-') ++b;
    while (e > b && kept[e - 1] == U'-') --e;
    if (b == e) return std::nullopt;
    return text::encode(std::u32string_view(kept).substr(b, e - b));
}

// ---------------------------------------------------------------- names rewrite

std::vector<std::pair<std::string, std::string>> changed_names(const NamesMap& names, const Note& note) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [key, recorded] : names) {
        std::string label = speaker_label(note.speakers, key);
        if (label != recorded) out.emplace_back(recorded, std::move(label));
    }
    return out;
}

namespace {

// Escapes a name so that a pattern matches it literally.
std::string escape_literal(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x80 || std::isalnum(c) || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\x{%x}", c);
            out += buf;
        } else {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace

std::string apply_names_to_text(std::string_view raw, const NamesMap& names, const Note& note) {
    auto pairs = changed_names(names, note);
    // An empty recorded name would match at every word boundary: it names nothing in the text.
    std::erase_if(pairs, [](const auto& p) { return p.first.empty(); });
    if (pairs.empty()) return std::string(raw);
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });

    std::string pattern = "\\b(?:";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) pattern += '|';
        pattern += escape_literal(text::to_utf8_lossy(pairs[i].first));
    }
    pattern += ")\\b";

    std::string subject = text::to_utf8_lossy(raw);
    const Regex re(pattern);
    if (!re.valid()) return std::string(raw);

    std::string out;
    size_t pos = 0;
    while (pos <= subject.size()) {
        auto m = re.match(subject, pos);
        if (!m) break;
        const size_t s = m->start, e = m->end;
        out.append(subject, pos, s - pos);
        std::string_view matched(subject.data() + s, e - s);
        std::string replacement(matched);
        for (const auto& [recorded, label] : pairs) {
            if (recorded == matched) {
                replacement = label;
                break;
            }
        }
        out += replacement;
        if (e == s) {  // cannot happen with non-empty names; guard against a loop anyway
            if (s < subject.size()) out.push_back(subject[s]);
            pos = s + 1;
        } else {
            pos = e;
        }
    }
    if (pos < subject.size()) out.append(subject, pos, std::string::npos);
    return out;
}

}  // namespace mondrel::notes
