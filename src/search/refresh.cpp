#include "search/refresh.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/added_folders.hpp"

namespace mondrel::search {

namespace {

constexpr const char* kTarget = "mondrel_lib::search";

std::mutex g_reader_mutex;
DictationReader g_reader;
std::atomic<uint64_t> g_refreshes{0};

void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_text(std::string& out, std::string_view s) {
    out += s;
    out += '\xFF';
}

// A file's text when it can be read as UTF-8; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8(const stdfs::path& folder, const char* name) {
    if (folder.empty()) return std::nullopt;
    auto bytes = fs::read_file(folder / name);
    if (!bytes || !text::is_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

uint64_t siphash(std::string_view key16, std::string_view bytes, unsigned c_rounds, unsigned d_rounds) {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    if (!mac || key16.size() != 16) return 0;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return 0;
    size_t size = 8;
    unsigned int c = c_rounds, d = d_rounds;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                           OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d), OSSL_PARAM_construct_end()};
    unsigned char out[8] = {};
    size_t outl = 0;
    bool ok = EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key16.data()), 16, params) == 1 &&
              EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
              EVP_MAC_final(ctx, out, &outl, sizeof out) == 1 && outl == 8;
    EVP_MAC_CTX_free(ctx);
    if (!ok) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
    return v;
}

uint64_t siphash13(std::string_view bytes) { return siphash(std::string(16, '\0'), bytes, 1, 3); }

uint64_t note_content_hash(const notes::Note& n) {
    std::string s;
    put_text(s, n.title);
    put_u64(s, n.tags.size());
    for (const auto& t : n.tags) put_text(s, t);
    put_text(s, n.template_id);
    put_text(s, n.status);
    for (const auto& sp : n.speakers) put_text(s, sp.name);
    for (const auto& im : n.images) put_text(s, im.caption);
    for (const auto& a : n.action_items) {
        put_text(s, a.task);
        put_text(s, a.owner);
    }
    put_u64(s, n.segments.size());
    put_u64(s, n.left_out.size());
    if (n.exclusions.pending) {
        put_u64(s, 1);
        put_text(s, *n.exclusions.pending);
    } else {
        put_u64(s, 0);
    }
    return siphash13(s);
}

int64_t file_mtime_ms(const stdfs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string note_stamp(const notes::Note& note) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(note_content_hash(note)));
    std::string out = hex;
    stdfs::path folder(note.folder);
    for (const char* name : {"summary.md", "transcript.md", "notes.md"}) {
        out += '|';
        out += std::to_string(note.folder.empty() ? 0 : file_mtime_ms(folder / name));
    }
    return out;
}

std::vector<Passage> note_passages(const notes::Note& note) {
    std::vector<Passage> out;
    const stdfs::path folder(note.folder);
    out.push_back(Passage{std::nullopt, "", note.title, "title"});

    const bool held_back = note.summary && note.exclusions.pending && *note.exclusions.pending == "excluded";
    if (auto summary_md = read_utf8(folder, "summary.md")) {
        if (!held_back)
            for (auto& p : index::markdown_passages(*summary_md)) out.push_back(std::move(p));
    } else if (!held_back && note.summary) {
        auto named = notes::apply_names_to_text(*note.summary, note.summary_names, note);
        for (auto& p : index::markdown_passages(named)) out.push_back(std::move(p));
    }

    if (auto transcript_md = read_utf8(folder, "transcript.md")) {
        for (auto& p : index::transcript_md_lines(*transcript_md)) out.push_back(std::move(p));
    } else {
        for (const auto& seg : note.segments)
            out.push_back(Passage{static_cast<int64_t>(seg.start_ms), notes::speaker_label(note.speakers, seg.speaker),
                                  seg.text, "transcript"});
    }

    bool has_notes = std::any_of(out.begin(), out.end(), [](const Passage& p) { return p.part == "notes"; });
    if (!has_notes)
        for (const auto& t : note.typed) out.push_back(Passage{static_cast<int64_t>(t.offset_ms), "", t.text, "notes"});

    for (const auto& im : note.images)
        if (!blank(im.caption)) out.push_back(Passage{static_cast<int64_t>(im.offset_ms), "", im.caption, "image"});

    if (!held_back) {
        for (const auto& a : note.action_items) {
            std::string textv = blank(a.owner) ? a.task : a.task + " (" + a.owner + ")";
            out.push_back(Passage{std::nullopt, a.owner, std::move(textv), "action"});
        }
    }
    std::erase_if(out, [](const Passage& p) { return blank(p.text); });
    return out;
}

sql::DbStatus remove_stale(sql::Db& db, std::string_view kind, const std::vector<int64_t>& current_ids) {
    auto st = db.prepare("SELECT DISTINCT ref_id FROM passages WHERE kind = ?1");
    if (!st) return std::move(st).error();
    st->bind(1, kind);
    std::vector<int64_t> stored;
    for (;;) {
        auto row = st->step();
        if (!row) return std::move(row).error();
        if (!*row) break;
        stored.push_back(st->i64(0));
    }
    const std::unordered_set<int64_t> current(current_ids.begin(), current_ids.end());
    const std::string prefix = kind == "note" ? "note" : "dict";
    for (int64_t id : stored) {
        if (current.count(id)) continue;
        if (auto s = db.run("DELETE FROM passages WHERE kind = ?1 AND ref_id = ?2",
                            {sql::Value(std::string(kind)), sql::Value(id)});
            !s)
            return s;
        if (auto s = db.run("DELETE FROM stamps WHERE key = ?1", {sql::Value(prefix + ":" + std::to_string(id))}); !s)
            return s;
    }
    return {};
}

namespace {

// stored_stamp with its statement prepared once for a whole phase.
class StampLookup {
public:
    explicit StampLookup(sql::Db& db) : st_(db.prepare("SELECT stamp FROM stamps WHERE key = ?1")) {}
    sql::DbResult<std::optional<std::string>> get(const std::string& key) {
        if (!st_) return st_.error();
        st_->reset();
        st_->bind(1, key);
        auto row = st_->step();
        if (!row) return std::move(row).error();
        if (!*row) return std::optional<std::string>();
        return std::optional<std::string>(st_->text(0));
    }

private:
    sql::DbResult<sql::Stmt> st_;
};

constexpr const char* kUpsertStamp =
    "INSERT INTO stamps (key, stamp) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET stamp = excluded.stamp";

// Writes one note's passages and stamp in one transaction.
// A source without a stored stamp has no passages (both are written in one transaction), so
// only a source indexed before needs the delete, which reads the whole table.
sql::DbStatus write_note(sql::Db& db, const notes::Note& note, const std::string& stamp, bool indexed_before) {
    sql::Tx tx(db);
    if (auto s = tx.begin(false); !s) return s;
    if (indexed_before) {
        if (auto s = db.run("DELETE FROM passages WHERE kind = 'note' AND ref_id = ?1", {sql::Value(note.id)}); !s)
            return s;
    }
    auto ins = db.prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)\n"
        "VALUES (?1, ?2, 'note', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '')");
    if (!ins) return std::move(ins).error();
    const std::string tags = folders::list_key(note.tags);
    const std::string people = folders::list_key(notes::participants(note));
    for (const auto& p : note_passages(note)) {
        ins->reset();
        ins->bind(1, p.text).bind(2, note.title).bind(3, note.id).bind(4, p.part).bind(5, p.ms).bind(6, p.speaker);
        ins->bind(7, note.created_at).bind(8, tags).bind(9, people).bind(10, note.template_id);
        if (auto s = ins->run(); !s) return s;
    }
    if (auto s = db.run(kUpsertStamp, {sql::Value("note:" + std::to_string(note.id)), sql::Value(stamp)}); !s) return s;
    return tx.commit();
}

// The notes phase, under the shared lock. Returns the number of notes written anew.
Result<uint64_t> refresh_notes(const stdfs::path& data_folder) {
    auto notes_db = notes::open_notes_db(data_folder / "notes.db");
    if (!notes_db) return err(notes_db.error().message);
    auto list = notes::list_notes(**notes_db, notes::NoteListFilter{});
    if (!list) return err(list.error().message);
    std::vector<int64_t> ids;
    ids.reserve(list->size());
    for (const auto& item : *list) ids.push_back(item.id);

    auto lease = lease_db();
    if (!lease) return std::move(lease).error();
    sql::Db& db = lease->db();
    StampLookup stamps(db);
    uint64_t written = 0;
    for (int64_t id : ids) {
        auto note = notes::load_note(**notes_db, id);
        if (!note) return err(note.error().message);
        if (!*note) continue;
        if ((*note)->status == "recording") continue;
        std::string stamp = note_stamp(**note);
        auto stored = stamps.get("note:" + std::to_string(id));
        if (!stored) return err(stored.error().message);
        if (*stored && **stored == stamp) continue;
        if (auto s = write_note(db, **note, stamp, stored->has_value()); !s) return err(s.error().message);
        ++written;
    }
    if (auto s = remove_stale(db, "note", ids); !s) return err(s.error().message);
    return written;
}

}  // namespace

Status index_dictations(const std::vector<DictationRow>& rows, uint64_t& written) {
    auto lease = lease_db();
    if (!lease) return std::move(lease).error();
    sql::Db& db = lease->db();
    sql::Tx tx(db);
    if (auto s = tx.begin(false); !s) return err(s.error().message);
    uint64_t count = 0;
    auto del = db.prepare("DELETE FROM passages WHERE kind = 'dictation' AND ref_id = ?1");
    if (!del) return err(del.error().message);
    auto ins = db.prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)\n"
        "VALUES (?1, 'Dictation', 'dictation', ?2, 'dictation', NULL, '', ?3, ',,', ',,', '', '')");
    if (!ins) return err(ins.error().message);
    auto upsert = db.prepare(kUpsertStamp);
    if (!upsert) return err(upsert.error().message);
    StampLookup stamps(db);
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& row : rows) {
        ids.push_back(row.id);
        if (blank(row.text)) continue;
        const std::string key = "dict:" + std::to_string(row.id);
        const std::string stamp = std::to_string(row.text.size());
        auto stored = stamps.get(key);
        if (!stored) return err(stored.error().message);
        if (*stored && **stored == stamp) continue;
        if (*stored) {
            del->reset();
            del->bind(1, row.id);
            if (auto s = del->run(); !s) return err(s.error().message);
        }
        ins->reset();
        ins->bind(1, row.text).bind(2, row.id).bind(3, row.created_at);
        if (auto s = ins->run(); !s) return err(s.error().message);
        upsert->reset();
        upsert->bind(1, key).bind(2, stamp);
        if (auto s = upsert->run(); !s) return err(s.error().message);
        ++count;
    }
    if (auto s = remove_stale(db, "dictation", ids); !s) return err(s.error().message);
    if (auto s = tx.commit(); !s) return err(s.error().message);
    written += count;
    return {};
}

Result<std::vector<DictationRow>> read_history_db(const stdfs::path& data_folder, bool read_rows, size_t limit) {
    sql::OpenOptions opts;
    opts.create = true;
    opts.wal = true;
    opts.foreign_keys = false;
    opts.busy_timeout_ms = 5000;
    auto db = sql::Db::open(data_folder / "history.db", opts);
    if (!db) return err(db.error().message);
    // A file that is not a database fails here rather than at the first read.
    auto version = (*db)->user_version();
    if (!version) return err(version.error().message);
    std::vector<DictationRow> rows;
    if (!read_rows) return rows;
    auto has = (*db)->scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'dictations'");
    if (!has) return err(has.error().message);
    if (!*has || std::get<int64_t>(**has) == 0) return rows;
    auto st = (*db)->prepare("SELECT id, created_at, text FROM dictations ORDER BY id DESC LIMIT ?1");
    if (!st) return err(st.error().message);
    st->bind(1, static_cast<int64_t>(limit));
    for (;;) {
        auto row = st->step();
        if (!row) return err(row.error().message);
        if (!*row) break;
        if (st->is_null(1) || st->is_null(2)) return err("a dictation row has no time or text");
        rows.push_back(DictationRow{st->i64(0), st->text(1), st->text(2)});
    }
    return rows;
}

void set_dictation_reader(DictationReader reader) {
    std::lock_guard lk(g_reader_mutex);
    g_reader = std::move(reader);
}

uint64_t refresh_count_for_tests() { return g_refreshes.load(); }

Result<RefreshResult> refresh(const IndexSources& sources) {
    ++g_refreshes;
    auto dir = data_dir();
    if (!dir) return err(kStillStarting);
    const auto start = std::chrono::steady_clock::now();
    RefreshResult result;

    auto notes = refresh_notes(*dir);
    if (!notes) return std::move(notes).error();
    result.notes = *notes;

    DictationReader reader;
    {
        std::lock_guard lk(g_reader_mutex);
        reader = g_reader;
    }
    auto rows = reader ? reader(*dir, sources.dictations, kMaxDictations)
                       : read_history_db(*dir, sources.dictations, kMaxDictations);
    if (!rows) return std::move(rows).error();
    if (!sources.dictations) rows->clear();
    if (auto s = index_dictations(*rows, result.dictations); !s) return std::move(s).error();

    auto from_folders = refresh_folders(sources, false);
    if (!from_folders) return std::move(from_folders).error();
    result.from_folders = *from_folders;

    result.ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (result.notes + result.dictations + result.from_folders > 0) {
        log::info(kTarget, "search: indexed " + std::to_string(result.notes) + " notes, " +
                               std::to_string(result.dictations) + " dictations, " +
                               std::to_string(result.from_folders) + " from added folders in " +
                               std::to_string(result.ms) + " ms");
    }
    return result;
}

}  // namespace mondrel::search
