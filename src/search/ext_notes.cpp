#include "search/ext_notes.hpp"

#include "core/text.hpp"
#include "search/db.hpp"
#include "search/passages.hpp"

namespace mondrel::search {

namespace folders {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

std::string dump(const OJson& v) { return v.dump(-1, ' ', false, OJson::error_handler_t::replace); }

std::optional<Json> parse_array(std::string_view text) {
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded() || !v.is_array()) return std::nullopt;
    return v;
}

constexpr const char* kSelect =
    "SELECT id, title, created_at, badge, people, tags, dir, files, audio, actions, root FROM ext_notes";

// Reads one row; a column of the wrong SQL type fails the row.
Result<ExtNote> read_row(sql::Stmt& st) {
    auto expect = [&](int col, sql::Type type, bool nullable) -> Status {
        sql::Type t = st.type(col);
        if (t == type || (nullable && t == sql::Type::Null)) return {};
        return err(st.column_type_error(col));
    };
    if (auto s = expect(0, sql::Type::Integer, false); !s) return s.error();
    for (int c : {1, 2, 3, 4, 5, 6, 7, 9, 10})
        if (auto s = expect(c, sql::Type::Text, false); !s) return s.error();
    if (auto s = expect(8, sql::Type::Text, true); !s) return s.error();
    ExtNote n;
    n.id = st.i64(0);
    n.title = st.text(1);
    n.created_at = st.text(2);
    n.badge = st.text(3);
    n.people = parse_strings(st.text(4));
    n.tags = parse_strings(st.text(5));
    n.dir = st.text(6);
    n.files = parse_files(st.text(7));
    if (auto a = st.opt_text(8)) n.audio = std::filesystem::path(*a);
    n.actions = parse_actions(st.text(9));
    n.root = st.text(10);
    return n;
}

}  // namespace

std::string serialize_strings(const std::vector<std::string>& items) {
    OJson a = OJson::array();
    for (const auto& s : items) a.push_back(s);
    return dump(a);
}

std::string serialize_files(const std::vector<FileRef>& files) {
    OJson a = OJson::array();
    for (const auto& f : files) {
        OJson o = OJson::object();
        o["role"] = f.role;
        o["path"] = f.path.string();
        a.push_back(std::move(o));
    }
    return dump(a);
}

namespace {
OJson actions_json(const std::vector<Action>& actions) {
    OJson a = OJson::array();
    for (const auto& x : actions) {
        OJson o = OJson::object();
        o["task"] = x.task;
        o["owner"] = x.owner;
        o["due"] = x.due;
        o["done"] = x.done;
        a.push_back(std::move(o));
    }
    return a;
}
}  // namespace

std::string serialize_actions(const std::vector<Action>& actions) { return dump(actions_json(actions)); }

void ext_note_actions(nlohmann::ordered_json& reply, const std::vector<Action>& actions) {
    reply["actions"] = actions_json(actions);
}

std::vector<std::string> parse_strings(std::string_view json) {
    auto v = parse_array(json);
    if (!v) return {};
    std::vector<std::string> out;
    for (const auto& x : *v) {
        if (!x.is_string()) return {};
        out.push_back(x.get<std::string>());
    }
    return out;
}

std::vector<FileRef> parse_files(std::string_view json) {
    auto v = parse_array(json);
    if (!v) return {};
    std::vector<FileRef> out;
    for (const auto& x : *v) {
        if (!x.is_object()) return {};
        auto r = x.find("role");
        auto p = x.find("path");
        if (r == x.end() || p == x.end() || !r->is_string() || !p->is_string()) return {};
        std::string role = r->get<std::string>();
        if (role != "summary" && role != "transcript" && role != "notes" && role != "doc") return {};
        out.push_back(FileRef{role, std::filesystem::path(p->get<std::string>())});
    }
    return out;
}

std::vector<Action> parse_actions(std::string_view json) {
    auto v = parse_array(json);
    if (!v) return {};
    std::vector<Action> out;
    for (const auto& x : *v) {
        if (!x.is_object()) return {};
        Action a;
        for (auto [key, field] : {std::pair{"task", &a.task}, std::pair{"owner", &a.owner}, std::pair{"due", &a.due}}) {
            auto it = x.find(key);
            if (it == x.end() || !it->is_string()) return {};
            *field = it->get<std::string>();
        }
        auto d = x.find("done");
        if (d == x.end() || !d->is_boolean()) return {};
        a.done = d->get<bool>();
        out.push_back(std::move(a));
    }
    return out;
}

Result<std::vector<ExtNote>> list_ext_notes() {
    auto lease = lease_db();
    if (!lease) return lease.error();
    auto st = lease->db().prepare(std::string(kSelect) + " ORDER BY created_at DESC");
    if (!st) return err(st.error().message);
    std::vector<ExtNote> out;
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error().message);
        if (!*row) break;
        auto n = read_row(*st);
        if (!n) return n.error();
        out.push_back(std::move(*n));
    }
    return out;
}

Result<std::optional<ExtNote>> get_ext_note(int64_t id) {
    auto lease = lease_db();
    if (!lease) return lease.error();
    auto st = lease->db().prepare(std::string(kSelect) + " WHERE id = ?1");
    if (!st) return err(st.error().message);
    st->bind(1, id);
    auto row = st->step();
    if (!row) return err(row.error().message);
    if (!*row) return std::optional<ExtNote>();
    auto n = read_row(*st);
    if (!n) return n.error();
    return std::optional<ExtNote>(std::move(*n));
}

std::optional<std::string> ext_note_text(const std::vector<FileRef>& files, std::string_view part) {
    std::string role = part == "transcript" ? "transcript" : part == "notes" ? "notes" : "summary";
    const FileRef* pick = nullptr;
    for (const auto& f : files)
        if (f.role == role) { pick = &f; break; }
    if (!pick && part != "notes")
        for (const auto& f : files)
            if (f.role == "doc") { pick = &f; break; }
    if (!pick) return std::nullopt;
    auto body = read_note_file(pick->path);
    if (!body) return std::nullopt;
    return std::string(index::split_front_matter(*body));
}

std::vector<CopiedSource> copied_notes(sql::Db& notes_db) {
    std::vector<CopiedSource> out;
    auto st = notes_db.prepare("SELECT id, imported FROM notes ORDER BY created_at DESC, id DESC");
    if (!st) return {};
    for (;;) {
        auto row = st->step();
        if (!row) return {};
        if (!*row) break;
        auto text = st->opt_text(1);
        if (!text) continue;
        Json v = Json::parse(*text, nullptr, false);
        if (v.is_discarded() || !v.is_object()) continue;
        auto from = v.find("from");
        if (from == v.end() || !from->is_string()) continue;
        out.push_back(CopiedSource{st->i64(0), from->get<std::string>()});
    }
    return out;
}

}  // namespace folders

std::vector<std::string> folder_people() {
    auto notes = folders::list_ext_notes();
    if (!notes) return {};
    std::vector<std::string> out;
    for (const auto& n : *notes)
        for (const auto& p : n.people) {
            bool seen = false;
            for (const auto& q : out)
                if (text::ascii_iequals(p, q)) { seen = true; break; }
            if (!seen) out.push_back(p);
        }
    return out;
}

}  // namespace mondrel::search
