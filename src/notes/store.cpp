#include "notes/store.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "core/try.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kSelectColumns =
    "id, created_at, duration_ms, title, title_source, folder, audio_path, status, stage, error, source, app, "
    "channels, template, segments, speakers, images, typed, summary, summary_names, action_items, suggested_tag, "
    "stt, llm, voice_tags, summary_stale, meeting_title, topic, folder_style, imported, left_out, exclusions, "
    "summary_edited";

constexpr const char* kUpdate =
    "UPDATE notes SET created_at=?2, duration_ms=?3, title=?4, title_source=?5, folder=?6, audio_path=?7, "
    "status=?8, stage=?9, error=?10, source=?11, app=?12, channels=?13, template=?14, segments=?15, speakers=?16, "
    "images=?17, typed=?18, summary=?19, summary_names=?20, action_items=?21, suggested_tag=?22, stt=?23, llm=?24, "
    "participants=?25, voice_tags=?26, summary_stale=?27, meeting_title=?28, topic=?29, folder_style=?30, "
    "imported=?31, left_out=?32, exclusions=?33, summary_edited=?34 WHERE id=?1";

constexpr const char* kTagsOfNote =
    "SELECT t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = ?1 ORDER BY nt.ord, t.name";

constexpr const char* kDeleteOrphanTags = "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM note_tags)";

// Reads columns with the storage-class checks of the row mapping; the first mismatch is kept.
class Row {
public:
    explicit Row(const sql::Stmt& st) : st_(st) {}

    std::string text(int c) {
        if (type(c) != sql::Type::Text) {
            fail(c);
            return {};
        }
        return text::to_utf8_lossy(st_.text(c));
    }
    std::optional<std::string> opt_text(int c) {
        sql::Type t = type(c);
        if (t == sql::Type::Null) return std::nullopt;
        if (t != sql::Type::Text) {
            fail(c);
            return std::nullopt;
        }
        return text::to_utf8_lossy(st_.text(c));
    }
    int64_t integer(int c) {
        if (type(c) != sql::Type::Integer) {
            fail(c);
            return 0;
        }
        return st_.i64(c);
    }
    std::optional<sql::DbError> error() const { return error_; }

private:
    sql::Type type(int c) const { return st_.type(c); }
    void fail(int c) {
        if (!error_) error_ = st_.type_mismatch(c);
    }
    const sql::Stmt& st_;
    std::optional<sql::DbError> error_;
};

// Texts entering notes.db are valid UTF-8: ill-formed bytes become U+FFFD.
std::string valid(const std::string& s) { return text::to_utf8_lossy(s); }
std::optional<std::string> valid(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return text::to_utf8_lossy(*s);
}

uint64_t non_negative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

sql::DbResult<std::vector<std::string>> tags_with(sql::Stmt& st, int64_t id) {
    st.reset();
    st.bind(1, id);
    std::vector<std::string> out;
    for (;;) {
        TRY(auto r, st.step());
        if (!r) break;
        out.push_back(text::to_utf8_lossy(st.text(0)));
    }
    st.reset();
    return out;
}

// A write transaction of its own, or a savepoint inside an open one; rolls back unless released.
class Savepoint {
public:
    Savepoint(sql::Db& db, std::string name) : db_(db), name_(std::move(name)) {}
    sql::DbStatus begin() {
        outer_ = !db_.in_transaction();
        auto s = outer_ ? db_.begin() : db_.exec("SAVEPOINT " + name_);
        active_ = s.ok();
        return s;
    }
    sql::DbStatus release() {
        auto s = outer_ ? db_.commit() : db_.exec("RELEASE " + name_);
        if (s) active_ = false;
        return s;
    }
    ~Savepoint() {
        if (!active_) return;
        if (outer_) {
            db_.rollback();
        } else {
            (void)db_.exec("ROLLBACK TO " + name_);
            (void)db_.exec("RELEASE " + name_);
        }
    }

private:
    sql::Db& db_;
    std::string name_;
    bool outer_ = false;
    bool active_ = false;
};

sql::DbStatus save_note_steps(sql::Db& db, const Note& n) {
    {
        TRY(auto st, db.prepare(kUpdate));
        st.bind(1, n.id);
        st.bind(2, valid(n.created_at));
        st.bind(3, static_cast<int64_t>(n.duration_ms));
        st.bind(4, valid(n.title));
        st.bind(5, valid(n.title_source));
        st.bind(6, valid(n.folder));
        st.bind(7, valid(n.audio_path));
        st.bind(8, valid(n.status));
        st.bind(9, valid(n.stage));
        st.bind(10, valid(n.error));
        st.bind(11, valid(n.source));
        st.bind(12, valid(n.app));
        st.bind(13, valid(n.channels));
        st.bind(14, valid(n.template_id));
        st.bind(15, segments_json(n.segments));
        st.bind(16, speakers_json(n.speakers));
        st.bind(17, images_json(n.images));
        st.bind(18, typed_json(n.typed));
        st.bind(19, valid(n.summary));
        st.bind(20, summary_names_json(n.summary_names));
        st.bind(21, action_items_json(n.action_items));
        st.bind(22, valid(n.suggested_tag));
        st.bind(23, valid(n.stt));
        st.bind(24, valid(n.llm));
        st.bind(25, strings_json(participants(n)));
        st.bind(26, voice_tags_json(n.voice_tags));
        st.bind(27, n.summary_stale);
        st.bind(28, valid(n.meeting_title));
        st.bind(29, valid(n.topic));
        st.bind(30, static_cast<int64_t>(n.folder_style >= 2 ? 2 : 1));
        if (n.imported) st.bind(31, imported_json(*n.imported)); else st.bind(31, nullptr);
        st.bind(32, segments_json(n.left_out));
        st.bind(33, exclusions_json(n.exclusions));
        st.bind(34, n.summary_edited);
        if (auto s = st.run(); !s) return s;
    }
    if (auto s = db.run("DELETE FROM note_tags WHERE note_id = ?1", {n.id}); !s) return s;

    TRY(auto ins_tag, db.prepare("INSERT OR IGNORE INTO tags (name) VALUES (?1)"));
    auto tag_id = db.prepare("SELECT id FROM tags WHERE name = ?1");
    if (!tag_id) return std::move(tag_id).error();
    TRY(auto link, db.prepare("INSERT OR IGNORE INTO note_tags (note_id, tag_id, ord) VALUES (?1, ?2, ?3)"));

    std::set<std::string> seen;
    int64_t ord = 0;
    for (const auto& raw : n.tags) {
        auto name = clean_tag(raw);
        if (!name || !seen.insert(*name).second) continue;
        ins_tag.reset();
        ins_tag.bind(1, *name);
        if (auto s = ins_tag.run(); !s) return s;
        tag_id->reset();
        tag_id->bind(1, *name);
        TRY(auto row, tag_id->step());
        if (!row) return sql::DbError{SQLITE_ERROR, "tag " + *name + " was not stored"};
        int64_t tid = tag_id->i64(0);
        tag_id->reset();
        link.reset();
        link.bind(1, n.id).bind(2, tid).bind(3, ord);
        if (auto s = link.run(); !s) return s;
        ++ord;
    }
    return db.run(kDeleteOrphanTags);
}

}  // namespace

bool audio_exists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

sql::DbResult<Note> note_from_row(const sql::Stmt& st, Lines lines) {
    Row r(st);
    Note n;
    n.id = r.integer(0);
    n.created_at = r.text(1);
    n.duration_ms = non_negative(r.integer(2));
    n.title = r.text(3);
    n.title_source = r.text(4);
    n.folder = r.text(5);
    n.audio_path = r.opt_text(6);
    n.status = r.text(7);
    n.stage = r.opt_text(8);
    n.error = r.opt_text(9);
    n.source = r.text(10);
    n.app = r.opt_text(11);
    n.channels = r.text(12);
    n.template_id = r.text(13);
    if (lines == Lines::Read) n.segments = read_segments(r.opt_text(14));
    n.speakers = read_speakers(r.opt_text(15));
    n.images = read_images(r.opt_text(16));
    n.typed = read_typed(r.opt_text(17));
    n.summary = r.opt_text(18);
    n.summary_names = read_summary_names(r.opt_text(19));
    n.action_items = read_action_items(r.opt_text(20));
    n.suggested_tag = r.opt_text(21);
    n.stt = r.text(22);
    n.llm = r.text(23);
    n.voice_tags = read_voice_tags(r.opt_text(24));
    n.summary_stale = r.integer(25) != 0;
    n.meeting_title = r.opt_text(26);
    n.topic = r.opt_text(27);
    n.folder_style = r.integer(28) >= 2 ? 2 : 1;
    n.imported = read_imported(r.opt_text(29));
    if (lines == Lines::Read) n.left_out = read_segments(r.opt_text(30));
    n.exclusions = read_exclusions(r.opt_text(31));
    n.summary_edited = r.integer(32) != 0;
    if (auto e = r.error()) return *e;
    return n;
}

sql::DbResult<std::vector<std::string>> note_tags(sql::Db& db, int64_t id) {
    TRY(auto st, db.prepare(kTagsOfNote));
    return tags_with(st, id);
}

sql::DbResult<sql::Stmt> prepare_note_row(sql::Db& db) {
    return db.prepare(std::string("SELECT ") + kSelectColumns + " FROM notes WHERE id = ?1");
}

sql::DbResult<std::optional<Note>> load_note(sql::Db& db, int64_t id, Lines lines) {
    TRY(auto st, prepare_note_row(db));
    st.bind(1, id);
    TRY(auto row, st.step());
    if (!row) return std::optional<Note>();
    TRY(auto note, note_from_row(st, lines));
    auto tags = note_tags(db, id);
    if (!tags) return std::move(tags).error();
    note.tags = std::move(*tags);
    return std::optional<Note>(std::move(note));
}

std::optional<Note> get_note(NotesCore& core, int64_t id) {
    std::optional<Note> note;
    {
        auto g = core.db_lock.lock();
        if (!g || !**g) return std::nullopt;
        auto r = load_note(***g, id);
        if (!r || !*r) return std::nullopt;
        note = std::move(**r);
        // Looked at with the database still held, so the worker can't take the note up between.
        if (note->status == "processing" && !note->stage) {
            if (auto q = core.in_work.lock(); q && !(*q)->count(id)) note->stage = "waiting";
        }
    }
    note->has_audio = note->audio_path && audio_exists(*note->audio_path);
    return note;
}

sql::DbStatus save_note(sql::Db& db, const Note& note) {
    Savepoint sp(db, "note_save");
    if (auto s = sp.begin(); !s) return s;
    if (auto s = save_note_steps(db, note); !s) return s;
    return sp.release();
}

sql::DbResult<int64_t> insert_note(sql::Db& db, const Note& note) {
    Savepoint sp(db, "note_insert");
    TRY_OK(sp.begin());
    TRY(auto st, db.prepare(
        "INSERT INTO notes (created_at, title, title_source, folder, status, source, app, channels, template) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    st.bind(1, valid(note.created_at)).bind(2, valid(note.title)).bind(3, valid(note.title_source));
    st.bind(4, valid(note.folder)).bind(5, valid(note.status)).bind(6, valid(note.source)).bind(7, valid(note.app));
    st.bind(8, valid(note.channels)).bind(9, valid(note.template_id));
    TRY_OK(st.run());
    Note copy = note;
    copy.id = db.last_insert_rowid();
    TRY_OK(save_note(db, copy));
    TRY_OK(sp.release());
    return copy.id;
}

sql::DbStatus delete_note_row(sql::Db& db, int64_t id) {
    // The row and its unused tags go together or not at all.
    Savepoint tx(db, "delete_note");
    if (auto s = tx.begin(); !s) return s;
    if (auto s = db.run("DELETE FROM notes WHERE id = ?1", {id}); !s) return s;
    if (auto s = db.run(kDeleteOrphanTags); !s) return s;
    return tx.release();
}

sql::DbResult<NoteListItem> list_item_from_row(const sql::Stmt& st) {
    Row r(st);
    NoteListItem it;
    it.id = r.integer(0);
    it.created_at = r.text(1);
    it.duration_ms = non_negative(r.integer(2));
    it.title = r.text(3);
    it.status = r.text(4);
    it.stage = r.opt_text(5);
    it.error = r.opt_text(6);
    it.source = r.text(7);
    it.app = r.opt_text(8);
    it.channels = r.text(9);
    it.participants = read_strings(r.opt_text(10));
    it.images = count_array(r.opt_text(11));
    it.topic = r.opt_text(12);
    it.title_source = r.text(13);
    if (auto e = r.error()) return *e;
    return it;
}

sql::DbResult<std::vector<NoteListItem>> list_notes(sql::Db& db, const NoteListFilter& filter) {
    std::string q =
        "SELECT id, created_at, duration_ms, title, status, stage, error, source, app, channels, "
        "participants, images, topic, title_source FROM notes WHERE 1=1";
    std::vector<std::string> params;
    for (auto word : text::split_whitespace(filter.text)) {
        std::erase(word, '%');
        params.push_back("%" + word + "%");
        q += " AND title LIKE ?" + std::to_string(params.size()) + " ";
    }
    for (const auto& tag : filter.tags) {
        params.push_back(tag);
        q += " AND id IN (SELECT nt.note_id FROM note_tags nt JOIN tags t ON t.id = nt.tag_id WHERE t.name = ?" +
             std::to_string(params.size()) + ")";
    }
    if (filter.source) {
        params.push_back(*filter.source);
        q += " AND source = ?" + std::to_string(params.size());
    }
    q += " ORDER BY created_at DESC, id DESC";

    TRY(auto st, db.prepare(q));
    for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    std::vector<NoteListItem> items;
    for (;;) {
        TRY(auto row, st.step());
        if (!row) break;
        TRY(auto it, list_item_from_row(st));
        items.push_back(std::move(it));
    }
    auto tag_st = db.prepare(kTagsOfNote);  // once per list, reused for every item
    if (!tag_st) return std::move(tag_st).error();
    for (auto& it : items) {
        auto tags = tags_with(*tag_st, it.id);
        if (!tags) return std::move(tags).error();
        it.tags = std::move(*tags);
    }
    return items;
}

sql::DbResult<std::vector<std::pair<std::string, int64_t>>> query_tag_counts(sql::Db& db) {
    TRY(auto st, db.prepare(
        "SELECT t.name, COUNT(nt.note_id) AS n FROM tags t JOIN note_tags nt ON nt.tag_id = t.id "
        "GROUP BY t.id ORDER BY n DESC, t.name"));
    std::vector<std::pair<std::string, int64_t>> out;
    for (;;) {
        TRY(auto row, st.step());
        if (!row) break;
        out.emplace_back(text::to_utf8_lossy(st.text(0)), st.i64(1));
    }
    return out;
}

sql::DbResult<std::vector<std::string>> tag_names(sql::Db& db) {
    TRY(auto counts, query_tag_counts(db));
    std::vector<std::string> out;
    for (auto& [name, n] : counts) out.push_back(std::move(name));
    return out;
}

std::vector<std::pair<std::string, int64_t>> tag_counts(NotesCore& core) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return {};
    auto r = query_tag_counts(***g);
    if (!r) return {};
    return std::move(r).value();
}

std::vector<NoteListItem> list_notes_filtered(NotesCore& core, std::string_view query,
                                              const std::optional<std::string>& source) {
    NoteListFilter filter;
    for (auto& word : text::split_whitespace(query)) {
        if (word.front() != '#') {
            if (!filter.text.empty()) filter.text += ' ';
            filter.text += word;
        } else if (auto tag = clean_tag(word)) {
            filter.tags.push_back(std::move(*tag));
        }
    }
    filter.source = source;
    auto g = core.db_lock.lock();
    if (!g || !**g) return {};
    auto r = list_notes(***g, filter);
    if (!r) return {};
    return std::move(r).value();
}

void mark_note_written(NotesCore& core, int64_t id) {
    auto now = core.clock->now();
    auto g = core.written_at.lock();
    if (!g) return;
    (**g)[id] = now;
}

}  // namespace mondrel::notes
