#include "search/refresh.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/stat.h>


#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/added_folders.hpp"
#include "search/blocks.hpp"
#include "search/index.hpp"

namespace mondrel::search {

namespace {

constexpr const char* kTarget = "mondrel_lib::search";

std::mutex g_reader_mutex;
DictationReader g_reader;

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

bool blank(std::string_view s) {
    // An ASCII byte is always a character of its own, and a printable one is never trimmed away.
    auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!s.empty() && (printable(s.front()) || printable(s.back()))) return false;
    return text::trim(s).empty();
}

}  // namespace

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

namespace {
std::string stamp_of(uint64_t hash, const std::string& folder_text);
}  // namespace

std::string note_stamp(const notes::Note& note) { return stamp_of(note_content_hash(note), note.folder); }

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

namespace {

// One refresh at a time in this process: a pass reads the stored stamps and passages first and
// writes later, in several short holds of the search.db lock, so two passes must not interleave.
std::mutex g_refresh_mutex;

// A batch of changed notes is written in holds of the search.db lock of at most kLongestHold
// (and the note being written then); searches get in between. Each note is its own transaction.
constexpr size_t kBatchNotes = 16;
constexpr size_t kBatchPassages = 512;
// How long the notes phase holds the lock before it lets searches in between two notes.
constexpr std::chrono::milliseconds kLongestHold{50};
// Rows of the passages table read per hold while looking for what is stored.
constexpr int64_t kScanRowids = 16'384;
// Stamps read per hold.
constexpr int64_t kStampPage = 4096;
// Stale sources removed per hold.
constexpr size_t kStaleBatch = 32;

constexpr const char* kLookupStamp = "SELECT stamp FROM stamps WHERE key = ?1";
constexpr const char* kUpsertStamp =
    "INSERT INTO stamps (key, stamp) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET stamp = excluded.stamp";

// The id of a stamp key "<prefix>:<id>" exactly as the refresh writes it; none for other keys.
std::optional<int64_t> key_id(std::string_view key, std::string_view prefix) {
    if (key.size() <= prefix.size() + 1 || !key.starts_with(prefix) || key[prefix.size()] != ':') return std::nullopt;
    const std::string_view digits = key.substr(prefix.size() + 1);
    int64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Only the form std::to_string writes: no leading zero (but "0" itself), no "-0".
    const std::string_view magnitude = digits.front() == '-' ? digits.substr(1) : digits;
    if (magnitude.size() > 1 && magnitude.front() == '0') return std::nullopt;
    if (digits.front() == '-' && id == 0) return std::nullopt;
    return id;
}

using StampMap = std::unordered_map<int64_t, std::string>;

// Every stored stamp whose key starts with "<prefix>:", read a page per hold of the lock.
Result<StampMap> read_stamps(std::string_view prefix) {
    StampMap out;
    std::string after = std::string(prefix) + ":";
    const std::string before = std::string(prefix) + ";";  // ';' follows ':'
    for (;;) {
        auto lease = lease_db();
        if (!lease) return std::move(lease).error();
        auto st = lease->db().prepare("SELECT key, stamp FROM stamps WHERE key > ?1 AND key < ?2 ORDER BY key LIMIT ?3");
        if (!st) return err(st.error().message);
        st->bind(1, after).bind(2, before).bind(3, kStampPage);
        int64_t n = 0;
        for (;;) {
            auto row = st->step();
            if (!row) return err(row.error().message);
            if (!*row) break;
            ++n;
            after = st->text(0);
            if (auto id = key_id(after, prefix)) out[*id] = st->text(1);
        }
        if (n < kStampPage) return out;
    }
}

// The passages stored for the sources of one kind: the source ids in the order first met and
// the rowids of each source's passages.
struct StoredPassages {
    std::vector<int64_t> ids;
    std::unordered_map<int64_t, std::vector<int64_t>> rowids;
};

// What is stored for own notes and dictations.
struct Stored {
    StoredPassages notes;
    StoredPassages dictations;
};

// Reads the passages table a range of rowids per hold of the lock, once for both kinds.
Result<Stored> scan_passages() {
    Stored out;
    int64_t lo = 0, hi = 0;
    {
        auto lease = lease_db();
        if (!lease) return std::move(lease).error();
        auto first = lease->db().scalar("SELECT rowid FROM passages ORDER BY rowid LIMIT 1");
        if (!first) return err(first.error().message);
        if (!*first) return out;
        auto last = lease->db().scalar("SELECT rowid FROM passages ORDER BY rowid DESC LIMIT 1");
        if (!last) return err(last.error().message);
        if (!*last) return out;
        lo = std::get<int64_t>(**first) - 1;
        hi = std::get<int64_t>(**last);
    }
    while (lo < hi) {
        const int64_t upto = hi - lo > kScanRowids ? lo + kScanRowids : hi;
        auto lease = lease_db();
        if (!lease) return std::move(lease).error();
        // The table's own rows (c2 is kind, c3 ref_id): read without the full-text layer.
        auto st = lease->db().prepare(
            "SELECT id, c2 = 'note', c3 FROM passages_content WHERE id > ?1 AND id <= ?2"
            " AND c2 IN ('note', 'dictation')");
        if (!st) return err(st.error().message);
        st->bind(1, lo).bind(2, upto);
        for (;;) {
            auto row = st->step();
            if (!row) return err(row.error().message);
            if (!*row) break;
            StoredPassages& kind = st->i64(1) != 0 ? out.notes : out.dictations;
            auto [it, fresh] = kind.rowids.try_emplace(st->i64(2));
            if (fresh) kind.ids.push_back(it->first);
            it->second.push_back(st->i64(0));
        }
        lo = upto;
    }
    return out;
}

// Deletes passages by rowid. The caller holds the lease.
sql::DbStatus delete_rowids(blocks::Writer& written, const std::vector<int64_t>& rowids) {
    for (int64_t rowid : rowids)
        if (auto s = written.remove(rowid); !s) return s;
    return {};
}

const std::vector<int64_t>& rowids_of(const StoredPassages& stored, int64_t id) {
    static const std::vector<int64_t> none;
    auto it = stored.rowids.find(id);
    return it == stored.rowids.end() ? none : it->second;
}

// Clears a source's old passages before it is written again, inside the caller's transaction.
// `seen` is the stamp read at the start of the pass. When the stored stamp is still that one,
// the passages found then are the ones to delete; when another writer (the MCP server process)
// changed it meanwhile, every passage of the source is deleted. Returns false when the source
// already carries the new stamp, so there is nothing to write, or when `still_current` (asked
// only when another writer stored a different version meanwhile) says this pass read the source
// before a change the other writer may have stored: an older pass never overwrites a newer one.
// `lookup` is the prepared stamp query.
sql::DbResult<bool> clear_for_write(blocks::Writer& written, sql::Stmt& lookup, std::string_view kind,
                                    const std::string& key, int64_t id, const std::optional<std::string>& seen, const std::string& stamp,
                                    const std::vector<int64_t>& old_rowids,
                                    const std::function<bool()>& still_current = {}) {
    lookup.reset();
    lookup.bind(1, key);
    auto row = lookup.step();
    if (!row) return std::move(row).error();
    std::optional<std::string> now;
    if (*row) now = lookup.text(0);
    // A statement left on its row would hold its read past the commit, and the next write
    // transaction would start from that old read and fail at once rather than wait.
    lookup.reset();
    if (now == seen) {
        if (seen)
            if (auto s = delete_rowids(written, old_rowids); !s) return std::move(s).error();
        return true;
    }
    if (now && *now == stamp) return false;
    if (now && still_current && !still_current()) return false;
    if (auto s = written.remove_selected("SELECT rowid FROM passages WHERE kind = ?1 AND ref_id = ?2",
                                         {sql::Value(std::string(kind)), sql::Value(id)});
        !s)
        return std::move(s).error();
    return true;
}

// A changed note with everything it is written with, gathered without the lock.
struct PendingNote {
    notes::Note note;
    std::string stamp;
    std::optional<std::string> seen;
    std::vector<Passage> passages;
    // What the stamp was made of: the digest of the note's row and tags, and its content hash.
    std::optional<std::array<unsigned char, 32>> digest;
    uint64_t hash = 0;
};

// Whether notes.db and the note's files still hold the note as the pass read it.
using StillCurrent = std::function<bool(const PendingNote&)>;

// Writes one note's passages and stamp in one transaction. False when there was nothing to write.
sql::DbResult<bool> write_note(sql::Db& db, sql::Stmt& lookup, const PendingNote& p, const StoredPassages& stored,
                               const StillCurrent& still_current, blocks::Chain& chain) {
    const notes::Note& note = p.note;
    const std::string key = "note:" + std::to_string(note.id);
    sql::Tx tx(db);
    if (auto s = tx.begin(); !s) return std::move(s).error();
    blocks::Writer written(db, &chain);
    auto go = clear_for_write(written, lookup, "note", key, note.id, p.seen, p.stamp, rowids_of(stored, note.id),
                              [&] { return still_current(p); });
    if (!go) return std::move(go).error();
    if (!*go) return false;
    auto ins = db.prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)\n"
        "VALUES (?1, ?2, 'note', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '')");
    if (!ins) return std::move(ins).error();
    const std::string tags = folders::list_key(note.tags);
    const std::string people = folders::list_key(notes::participants(note));
    for (const auto& ps : p.passages) {
        ins->reset();
        ins->bind(1, ps.text).bind(2, note.title).bind(3, note.id).bind(4, ps.part).bind(5, ps.ms).bind(6, ps.speaker);
        ins->bind(7, note.created_at).bind(8, tags).bind(9, people).bind(10, note.template_id);
        if (auto s = ins->run(); !s) return std::move(s).error();
        if (auto s = written.add(db.last_insert_rowid(), ps.text, blocks::RowFacts{"note", note.created_at}); !s)
            return std::move(s).error();
    }
    if (auto s = db.run(kUpsertStamp, {sql::Value(key), sql::Value(p.stamp)}); !s) return std::move(s).error();
    if (auto s = written.finish(); !s) return std::move(s).error();
    if (auto s = tx.commit(); !s) return std::move(s).error();
    written.stamp();
    return true;
}

// Writes a batch of changed notes in list order, in short holds of the lock. The notes before a
// failing one stay written.
Status write_batch(std::vector<PendingNote>& batch, const StoredPassages& stored, uint64_t& written,
                   const StillCurrent& still_current) {
    if (batch.empty()) return {};
    {
        // Each note is a transaction of its own, so the lock may be let go between any two: it
        // is taken again once it has been held for kLongestHold, and a search waits at most
        // about that long (and one note's write).
        std::optional<DbLease> lease;
        // The block data of the notes written in one hold is stamped once, as the hold ends.
        blocks::Chain chain;
        struct StampOnRelease {
            std::optional<DbLease>& lease;
            blocks::Chain& chain;
            ~StampOnRelease() {
                if (lease) chain.stamp(lease->db());
            }
        } stamp_on_release{lease, chain};
        sql::Stmt lookup;
        auto since = std::chrono::steady_clock::now();
        for (const auto& p : batch) {
            if (lease && std::chrono::steady_clock::now() - since >= kLongestHold) {
                lookup = sql::Stmt();
                chain.stamp(lease->db());
                lease.reset();
            }
            if (!lease) {
                auto taken = lease_db();
                if (!taken) return std::move(taken).error();
                lease.emplace(std::move(*taken));
                since = std::chrono::steady_clock::now();
                auto prepared = lease->db().prepare(kLookupStamp);
                if (!prepared) return err(prepared.error().message);
                lookup = std::move(*prepared);
            }
            auto done = write_note(lease->db(), lookup, p, stored, still_current, chain);
            if (!done) return err(done.error().message);
            if (*done) ++written;
        }
        // The statement goes before the lock is let go.
        lookup = sql::Stmt();
    }
    batch.clear();
    if (const auto& between = current_index().between_batches) return between();
    return {};
}

// Removes the notes that have stored passages but are no longer listed, a few per hold of the
// lock; each source's passages and stamp go in one transaction.
Status remove_stale_notes(const StoredPassages& stored, const std::vector<int64_t>& current_ids) {
    const std::unordered_set<int64_t> current(current_ids.begin(), current_ids.end());
    std::vector<int64_t> stale;
    for (int64_t id : stored.ids)
        if (!current.count(id)) stale.push_back(id);
    for (size_t i = 0; i < stale.size(); i += kStaleBatch) {
        auto lease = lease_db();
        if (!lease) return std::move(lease).error();
        sql::Db& db = lease->db();
        for (size_t k = i; k < std::min(stale.size(), i + kStaleBatch); ++k) {
            sql::Tx tx(db);
            if (auto s = tx.begin(); !s) return err(s.error().message);
            blocks::Writer written(db);
            if (auto s = delete_rowids(written, rowids_of(stored, stale[k])); !s) return err(s.error().message);
            if (auto s = db.run("DELETE FROM stamps WHERE key = ?1", {sql::Value("note:" + std::to_string(stale[k]))});
                !s)
                return err(s.error().message);
            if (auto s = written.finish(); !s) return err(s.error().message);
            if (auto s = tx.commit(); !s) return err(s.error().message);
            written.stamp();
        }
    }
    return {};
}

// What earlier refreshes in this process saw of each note's row: a digest of every column of the
// row and of its tags, with what the note's stamp was made of then. The content hash is a function
// of the row and the tags alone, so a row whose digest is the same gives the same hash without
// decoding the note again; the file times are always read afresh.
struct SeenRow {
    std::array<unsigned char, 32> digest{};
    uint64_t hash = 0;
    bool recording = false;
    std::string folder;
};
std::unordered_map<int64_t, SeenRow> g_seen_rows;  // guarded by g_refresh_mutex

void put_bytes(std::string& out, const void* data, size_t n) {
    put_u64(out, n);
    out.append(static_cast<const char*>(data), n);
}

// SHA-256 of every column of the stepped row (its storage class and bytes) and of the tags.
std::optional<std::array<unsigned char, 32>> row_digest(const sql::Stmt& row, const std::vector<std::string>& tags,
                                                        std::string& buf) {
    buf.clear();
    const int n = row.columns();
    for (int c = 0; c < n; ++c) {
        const sql::Type type = row.type(c);
        buf += static_cast<char>(type);
        if (type == sql::Type::Integer) {
            put_u64(buf, static_cast<uint64_t>(row.i64(c)));
        } else if (type == sql::Type::Real) {
            const double d = row.f64(c);
            put_bytes(buf, &d, sizeof d);
        } else if (type == sql::Type::Text || type == sql::Type::Blob) {
            const auto bytes = row.blob_view(c);
            put_bytes(buf, bytes.data(), bytes.size());
        }
    }
    put_u64(buf, tags.size());
    for (const auto& t : tags) put_bytes(buf, t.data(), t.size());
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    if (EVP_Digest(buf.data(), buf.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
        return std::nullopt;
    return out;
}

std::string stamp_of(uint64_t hash, const std::string& folder_text) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(hash));
    std::string out = hex;
    const stdfs::path folder(folder_text);
    for (const char* name : {"summary.md", "transcript.md", "notes.md"}) {
        out += '|';
        out += std::to_string(folder_text.empty() ? 0 : file_mtime_ms(folder / name));
    }
    return out;
}

// The refresh's reads of notes.db share one read transaction until the next batch of notes is
// written, in place of one per statement, so notes.db is not held while those batches are written.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sql::Db& db) : db_(db) {}
    ~ReadSnapshot() { end(); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    // Without it the reads still work, each in a transaction of its own.
    void begin() {
        if (!open_) open_ = db_.begin_read().ok();
    }
    void end() {
        if (open_ && !db_.commit().ok()) db_.rollback();
        open_ = false;
    }

private:
    sql::Db& db_;
    bool open_ = false;
};

// The notes phase. Notes are loaded, stamped and turned into passages without the search.db
// lock; it is held only to read what is stored and to write batches of changed notes. Returns
// the number of notes written anew.
Result<uint64_t> refresh_notes(const stdfs::path& data_folder, Stored& stored) {
    auto notes_db = notes::open_notes_db(data_folder / "notes.db");
    if (!notes_db) return err(notes_db.error().message);
    ReadSnapshot snapshot(**notes_db);
    snapshot.begin();
    auto list = notes::list_notes(**notes_db, notes::NoteListFilter{});
    if (!list) return err(list.error().message);
    std::vector<int64_t> ids;
    ids.reserve(list->size());
    for (const auto& item : *list) ids.push_back(item.id);

    auto stamps = read_stamps("note");
    if (!stamps) return std::move(stamps).error();
    auto scanned = scan_passages();
    if (!scanned) return std::move(scanned).error();
    stored = std::move(*scanned);

    uint64_t written = 0;
    std::vector<PendingNote> batch;
    size_t batch_passages = 0;
    auto row = notes::prepare_note_row(**notes_db);
    if (!row) return err(row.error().message);
    std::string digest_buf;
    // Asked while this pass holds the search.db write lock, when another writer (the other
    // process) stored a version of the note since the pass looked: the row is read afresh, and
    // the note is written only when it and its files are unchanged since the pass read them.
    // Writes then come in the order of the notes.db states they were read from.
    const StillCurrent still_current = [&](const PendingNote& p) {
        if (!p.digest) return true;
        row->reset();
        snapshot.end();
        row->bind(1, p.note.id);
        auto found = row->step();
        bool same = false;
        if (found && *found) {
            auto tags = notes::note_tags(**notes_db, p.note.id);
            std::string buf;
            auto digest = tags ? row_digest(*row, *tags, buf) : std::nullopt;
            same = digest && *digest == *p.digest && stamp_of(p.hash, p.note.folder) == p.stamp;
        }
        row->reset();
        return same;
    };
    std::unordered_map<int64_t, SeenRow> seen_rows;
    seen_rows.reserve(list->size());
    // Whatever ends the phase, the rows seen so far are remembered for the next refresh.
    struct Keep {
        std::unordered_map<int64_t, SeenRow>& rows;
        ~Keep() { g_seen_rows = std::move(rows); }
    } keep{seen_rows};
    for (const auto& item : *list) {
        const int64_t id = item.id;
        row->reset();
        snapshot.begin();
        row->bind(1, id);
        auto found = row->step();
        if (!found) {
            // The notes listed before this one are written before the refresh ends.
            if (auto s = write_batch(batch, stored.notes, written, still_current); !s) return std::move(s).error();
            return err(found.error().message);
        }
        if (!*found) continue;
        auto digest = row_digest(*row, item.tags, digest_buf);
        if (digest) {
            auto it = g_seen_rows.find(id);
            if (it != g_seen_rows.end() && it->second.digest == *digest) {
                // The same row and tags as a note loaded before: its hash, status and folder are known.
                const SeenRow& same = seen_rows.emplace(id, std::move(it->second)).first->second;
                g_seen_rows.erase(it);
                if (same.recording) continue;
                std::string stamp = stamp_of(same.hash, same.folder);
                auto s = stamps->find(id);
                if (s != stamps->end() && s->second == stamp) continue;
            }
        }
        // Loaded in full from the row read above, with its tags read afresh (as load_note does).
        auto note = notes::note_from_row(*row);
        if (!note) {
            if (auto s = write_batch(batch, stored.notes, written, still_current); !s) return std::move(s).error();
            return err(note.error().message);
        }
        auto tags = notes::note_tags(**notes_db, id);
        if (!tags) {
            if (auto s = write_batch(batch, stored.notes, written, still_current); !s) return std::move(s).error();
            return err(tags.error().message);
        }
        note->tags = std::move(*tags);
        // The memory is keyed by the tags the note was loaded with.
        const uint64_t hash = note_content_hash(*note);
        if (note->tags != item.tags) digest = row_digest(*row, note->tags, digest_buf);
        if (digest) seen_rows[id] = SeenRow{*digest, hash, note->status == "recording", note->folder};
        if (note->status == "recording") continue;
        // The stamp is taken before the files are read for the passages: a file rewritten in
        // between leaves a stamp older than the passages, so the next refresh writes the note again.
        std::string stamp = stamp_of(hash, note->folder);
        std::optional<std::string> seen;
        if (auto it = stamps->find(id); it != stamps->end()) seen = it->second;
        if (seen && *seen == stamp) continue;
        auto passages = note_passages(*note);
        batch_passages += passages.size();
        batch.push_back(PendingNote{std::move(*note), std::move(stamp), std::move(seen), std::move(passages), digest, hash});
        if (batch.size() >= kBatchNotes || batch_passages >= kBatchPassages) {
            row->reset();
            snapshot.end();
            if (auto s = write_batch(batch, stored.notes, written, still_current); !s) return std::move(s).error();
            batch_passages = 0;
        }
    }
    row->reset();
    snapshot.end();
    if (auto s = write_batch(batch, stored.notes, written, still_current); !s) return std::move(s).error();
    if (auto s = remove_stale_notes(stored.notes, ids); !s) return std::move(s).error();
    return written;
}

// The dictation phase with what is stored already read.
Status write_dictations(const std::vector<DictationRow>& rows, const StoredPassages& stored, uint64_t& written);

}  // namespace

Status index_dictations(const std::vector<DictationRow>& rows, uint64_t& written) {
    auto stored = scan_passages();
    if (!stored) return std::move(stored).error();
    return write_dictations(rows, stored->dictations, written);
}

namespace {

Status write_dictations(const std::vector<DictationRow>& rows, const StoredPassages& stored, uint64_t& written) {
    // What is stored is read in short holds of the lock and compared without it; the changes
    // are then written in one transaction, so a failure leaves every dictation passage as it was.
    auto stamps = read_stamps("dict");
    if (!stamps) return std::move(stamps).error();

    struct Change {
        const DictationRow* row;
        std::string stamp;
        std::optional<std::string> seen;
    };
    std::vector<Change> changes;
    std::unordered_set<int64_t> current;
    current.reserve(rows.size());
    for (const auto& row : rows) {
        current.insert(row.id);
        if (blank(row.text)) continue;
        std::string stamp = std::to_string(row.text.size());
        std::optional<std::string> seen;
        if (auto it = stamps->find(row.id); it != stamps->end()) seen = it->second;
        if (seen && *seen == stamp) continue;
        changes.push_back(Change{&row, std::move(stamp), std::move(seen)});
    }
    std::vector<int64_t> stale;
    for (int64_t id : stored.ids)
        if (!current.count(id)) stale.push_back(id);
    if (changes.empty() && stale.empty()) return {};

    // The one transaction is written on a connection of this pass's own, without the shared
    // lock: with many dictations it runs for seconds, and searches on the shared connection
    // meanwhile read the index as it was before it (the file's write-ahead log keeps readers
    // apart from the writer). Until it commits no reader sees any of it, and a failure or a
    // kill leaves every dictation passage as it was.
    auto dir = data_dir();
    if (!dir) return err(kStillStarting);
    auto own = open_db(*dir);
    if (!own) return err(own.error().message);
    sql::Db& db = **own;
    sql::Tx tx(db);
    if (auto s = tx.begin(); !s) return err(s.error().message);
    blocks::Writer block_data(db);
    auto ins = db.prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)\n"
        "VALUES (?1, 'Dictation', 'dictation', ?2, 'dictation', NULL, '', ?3, ',,', ',,', '', '')");
    if (!ins) return err(ins.error().message);
    auto upsert = db.prepare(kUpsertStamp);
    if (!upsert) return err(upsert.error().message);
    uint64_t count = 0;
    auto lookup = db.prepare(kLookupStamp);
    if (!lookup) return err(lookup.error().message);
    for (const auto& c : changes) {
        const std::string key = "dict:" + std::to_string(c.row->id);
        auto go = clear_for_write(block_data, *lookup, "dictation", key, c.row->id, c.seen, c.stamp, rowids_of(stored, c.row->id));
        if (!go) return err(go.error().message);
        if (!*go) continue;
        ins->reset();
        ins->bind(1, c.row->text).bind(2, c.row->id).bind(3, c.row->created_at);
        if (auto s = ins->run(); !s) return err(s.error().message);
        if (auto s = block_data.add(db.last_insert_rowid(), c.row->text, blocks::RowFacts{"dictation", c.row->created_at}); !s)
            return err(s.error().message);
        upsert->reset();
        upsert->bind(1, key).bind(2, c.stamp);
        if (auto s = upsert->run(); !s) return err(s.error().message);
        ++count;
    }
    for (int64_t id : stale) {
        if (auto s = delete_rowids(block_data, rowids_of(stored, id)); !s) return err(s.error().message);
        if (auto s = db.run("DELETE FROM stamps WHERE key = ?1", {sql::Value("dict:" + std::to_string(id))}); !s)
            return err(s.error().message);
    }
    if (auto s = block_data.finish(); !s) return err(s.error().message);
    if (auto s = tx.commit(); !s) return err(s.error().message);
    block_data.stamp();
    written += count;
    return {};
}

}  // namespace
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

Result<RefreshResult> refresh(const IndexSources& sources) {
    std::lock_guard one_at_a_time(g_refresh_mutex);
    auto dir = data_dir();
    if (!dir) return err(kStillStarting);
    const auto start = std::chrono::steady_clock::now();
    RefreshResult result;

    Stored stored;
    auto notes = refresh_notes(*dir, stored);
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
    if (auto s = write_dictations(*rows, stored.dictations, result.dictations); !s) return std::move(s).error();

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
