#include "search/mcp_tools.hpp"

#include <algorithm>
#include <mutex>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "notes/db.hpp"
#include "notes/markdown.hpp"
#include "notes/store.hpp"
#include "notes/transcript_text.hpp"
#include "search/db.hpp"
#include "search/ext_notes.hpp"
#include "search/mcp.hpp"
#include "search/query.hpp"

namespace mondrel::search::mcp {

namespace stdfs = std::filesystem;

namespace {

std::mutex g_search_m;
SearchFn g_search;

// A text argument: a string member that is not blank; trimmed.
std::optional<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    std::string t = text::trim(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> lower_arg(const Json& args, const char* key) {
    auto t = text_arg(args, key);
    if (t) return text::to_lower(*t);
    return t;
}

// An integer argument: only a JSON number written without fraction or exponent.
std::optional<int64_t> int_arg(const Json& args, const char* key, bool* too_big = nullptr) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
    if (it->is_number_unsigned()) {
        uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) {
            if (too_big) *too_big = true;
            return std::nullopt;
        }
        return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

size_t limit_arg(const Json& args, size_t max, size_t dflt) {
    bool big = false;
    auto v = int_arg(args, "limit", &big);
    if (big) return max;  // a non-negative integer beyond every limit
    if (!v || *v < 0) return dflt;
    if (*v == 0) return 1;
    return std::min(static_cast<size_t>(*v), max);
}

struct Item {
    std::string created_at;
    Json value;
};

Json newest_first(std::vector<Item> items, std::optional<size_t> limit = std::nullopt) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.created_at > b.created_at; });
    Json out = Json::array();
    for (auto& i : items) {
        if (limit && out.size() >= *limit) break;
        out.push_back(std::move(i.value));
    }
    return out;
}

bool has_tag(const std::vector<std::string>& tags, const std::string& want) {
    for (auto& t : tags)
        if (text::to_lower(t) == want) return true;
    return false;
}

bool has_person(const std::vector<std::string>& people, const std::string& want) {
    for (auto& p : people)
        if (text::to_lower(p).find(want) != std::string::npos) return true;
    return false;
}

bool excluded(const notes::Note& n) { return n.exclusions.pending && *n.exclusions.pending == "excluded"; }

Result<Json> search_notes(const Json& args) {
    auto query = text_arg(args, "query");
    if (!query) return Error("query is required");
    SearchRequest r;
    r.query = std::move(*query);
    r.since = text_arg(args, "since");
    r.until = text_arg(args, "until");
    r.tag = text_arg(args, "tag");
    r.person = text_arg(args, "person");
    r.series = text_arg(args, "meeting");
    r.source = text_arg(args, "source");
    if (r.source && *r.source == "all") r.source.reset();
    r.limit = limit_arg(args, 50, 10);
    log_call("search_notes", r.query);
    SearchFn fn;
    {
        std::lock_guard lk(g_search_m);
        fn = g_search;
    }
    if (fn) return fn(r);
    query::Filters f;
    f.since = r.since.value_or("");
    f.until = r.until.value_or("");
    f.tag = r.tag.value_or("");
    f.person = r.person.value_or("");
    f.source = r.source.value_or("");
    f.series = r.series.value_or("");
    auto found = query::search(r.query, f, static_cast<uint32_t>(r.limit));
    if (!found) return Error(found.error().message);
    Json rows = Json::array();
    for (auto& hit : found->hits) rows.push_back(search_row(hit));
    return rows;
}

Result<Json> list_notes_tool(sql::Db& db, const Json& args) {
    auto since = text_arg(args, "since");
    auto tag = lower_arg(args, "tag");
    auto person = lower_arg(args, "person");
    size_t limit = limit_arg(args, 100, 20);
    std::string what;
    for (auto* v : {&since, &tag, &person})
        if (*v) what += (what.empty() ? "" : ", ") + **v;
    log_call("list_notes", what);

    auto listed = notes::list_notes(db, {});
    if (!listed) return Error(listed.error().message);
    std::vector<Item> items;
    size_t own = 0;
    for (auto& row : *listed) {
        if (own >= limit) break;
        if (since && date_text(row.created_at) < *since) continue;
        auto loaded = notes::load_note(db, row.id);
        if (!loaded) return Error(loaded.error().message);
        if (!*loaded) continue;
        const notes::Note& n = **loaded;
        if (tag && !has_tag(n.tags, *tag)) continue;
        auto people = notes::participants(n);
        if (person && !has_person(people, *person)) continue;
        items.push_back({n.created_at, Json{{"id", n.id},
                                            {"title", n.title},
                                            {"date", date_text(n.created_at)},
                                            {"length", length_text(n.duration_ms)},
                                            {"tags", n.tags},
                                            {"people", people},
                                            {"from", "Quevra Voice"}}});
        ++own;
    }
    auto ext = folders::list_ext_notes();
    if (!ext) return Error(ext.error().message);
    for (auto& e : *ext) {
        if (since && date_text(e.created_at) < *since) continue;
        if (tag && !has_tag(e.tags, *tag)) continue;
        if (person && !has_person(e.people, *person)) continue;
        items.push_back({e.created_at, Json{{"id", e.id + kExtIdBase},
                                            {"title", e.title},
                                            {"date", date_text(e.created_at)},
                                            {"tags", e.tags},
                                            {"people", e.people},
                                            {"from", e.badge}}});
    }
    return newest_first(std::move(items), limit);
}

Result<Json> read_note_tool(sql::Db& db, const Json& args) {
    auto id = int_arg(args, "id");
    if (!id) return Error("id is required");
    std::string part = text_arg(args, "part").value_or("summary");
    log_call("read_note", "note " + std::to_string(*id) + ", " + part);
    if (*id < kExtIdBase) {
        auto loaded = notes::load_note(db, *id);
        if (!loaded) return Error(loaded.error().message);
        if (!*loaded) return Error("No note with that id");
        const notes::Note& n = **loaded;
        Json out = {{"id", n.id}, {"title", n.title}, {"date", date_text(n.created_at)}};
        out[part] = note_part_text(n, part);
        return out;
    }
    auto got = folders::get_ext_note(*id - kExtIdBase);
    if (!got) return Error(got.error().message);
    if (!*got) return Error("No note with that id");
    const ExtNote& e = **got;
    Json out = {{"id", *id}, {"title", e.title}, {"date", date_text(e.created_at)}, {"from", e.badge}};
    auto body = folders::ext_note_text(e.files, part);
    out[part] = body ? *body : ext_part_missing_text(part);
    return out;
}

Result<Json> action_items_tool(sql::Db& db, const Json& args) {
    auto person = lower_arg(args, "person");
    bool open_only = true;
    if (args.is_object()) {
        auto it = args.find("open_only");
        if (it != args.end() && it->is_boolean() && !it->get<bool>()) open_only = false;
    }
    log_call("get_action_items", person ? *person : "everyone");

    auto listed = notes::list_notes(db, {});
    if (!listed) return Error(listed.error().message);
    std::vector<Item> items;
    for (auto& row : *listed) {
        // Action items need no transcript: its lines are left unread.
        auto loaded = notes::load_note(db, row.id, notes::Lines::Skip);
        if (!loaded) return Error(loaded.error().message);
        if (!*loaded) continue;
        const notes::Note& n = **loaded;
        if (n.summary && excluded(n)) continue;
        auto summary_md = fs::read_file(stdfs::path(n.folder) / "summary.md");
        std::string summary = summary_md ? *summary_md : std::string();
        for (auto& a : n.action_items) {
            if (person && text::to_lower(a.owner).find(*person) == std::string::npos) continue;
            bool done = is_ticked_off(summary, a.task);
            if (open_only && done) continue;
            items.push_back({n.created_at, Json{{"task", a.task},
                                                {"owner", a.owner},
                                                {"due", a.due},
                                                {"done", done},
                                                {"note_id", n.id},
                                                {"note", n.title},
                                                {"date", date_text(n.created_at)}}});
        }
    }
    auto ext = folders::list_ext_notes();
    if (!ext) return Error(ext.error().message);
    for (auto& e : *ext) {
        for (auto& a : e.actions) {
            if (person && text::to_lower(a.owner).find(*person) == std::string::npos) continue;
            if (open_only && a.done) continue;
            items.push_back({e.created_at, Json{{"task", a.task},
                                                {"owner", a.owner},
                                                {"due", a.due},
                                                {"done", a.done},
                                                {"note_id", e.id + kExtIdBase},
                                                {"note", e.title},
                                                {"date", date_text(e.created_at)},
                                                {"from", e.badge}}});
        }
    }
    return newest_first(std::move(items));
}

}  // namespace

void set_search(SearchFn fn) {
    std::lock_guard lk(g_search_m);
    g_search = std::move(fn);
}

Result<Json> call_tool(const stdfs::path& data_dir, const std::string& name, const Json& args) {
    auto db = notes::open_notes_db(data_dir / "notes.db");
    if (!db) return Error(db.error().message);
    if (name == "search_notes") return search_notes(args);
    if (name == "list_notes") return list_notes_tool(**db, args);
    if (name == "read_note") return read_note_tool(**db, args);
    if (name == "get_action_items") return action_items_tool(**db, args);
    return Error("Unknown tool " + name);
}

void log_call(const std::string& tool, const std::string& what) {
    if (!search::data_dir()) return;
    auto lease = lease_db();
    if (!lease) return;
    std::string at = timefmt::rfc3339_local(std::chrono::system_clock::now()).value_or("");
    auto ins = lease->db().run("INSERT INTO calls (at, tool, what) VALUES (?1, ?2, ?3)", {at, tool, what});
    if (!ins) return;
    (void)lease->db().run("DELETE FROM calls WHERE id NOT IN (SELECT id FROM calls ORDER BY id DESC LIMIT 200)");
}

Json search_row(const query::PassageHit& hit) {
    Json row;
    row["source"] = hit.kind == "dictation" ? "dictation" : "note";
    row["from"] = hit.kind == "ext" ? Json(hit.source) : Json(nullptr);
    if (hit.kind == "ext") row["note_id"] = hit.ref_id + kExtIdBase;
    else if (hit.kind == "note") row["note_id"] = hit.ref_id;
    else row["note_id"] = nullptr;
    row["title"] = hit.title;
    row["date"] = date_text(hit.created_at);
    row["time"] = hit.ms ? Json(notes::files::clock_text(*hit.ms)) : Json(nullptr);
    row["speaker"] = hit.speaker.empty() ? Json(nullptr) : Json(hit.speaker);
    row["part"] = hit.part;
    std::string match;
    for (char c : hit.snippet) {
        if (c == '\x01' || c == '\x02') match += "**";
        else match += c;
    }
    row["match"] = match;
    return row;
}

std::string note_part_text(const notes::Note& note, const std::string& part) {
    if (part == "summary" && note.summary && excluded(note))
        return "The summary is being redone after a speaker was left out of this note.";
    const char* file = part == "transcript" ? "transcript.md" : part == "notes" ? "notes.md" : "summary.md";
    auto body = fs::read_file(stdfs::path(note.folder) / file);
    if (body && text::is_utf8(*body)) return *body;
    if (part == "notes") {
        std::string out;
        for (size_t i = 0; i < note.typed.size(); ++i) {
            if (i) out += '\n';
            out += note.typed[i].text;
        }
        return out;
    }
    if (part == "transcript") return notes::transcript_text(note);
    if (excluded(note) || !note.summary) return "No summary yet.";
    return notes::apply_names_to_text(*note.summary, note.summary_names, note);
}

}  // namespace mondrel::search::mcp
