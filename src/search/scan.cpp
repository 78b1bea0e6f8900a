#include "search/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unordered_set>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"
#include "search/index.hpp"
#include "search/markdown_note.hpp"

namespace mondrel::search::folders {

namespace {

constexpr const char* kLogTarget = "mondrel_lib::search::folders";

std::string lossy(const std::string& s) { return text::is_utf8(s) ? s : text::to_utf8_lossy(s); }

// Takes the shared connection for one step of the scan.
Result<DbLease> step_lease() {
    ++current_index().db_steps;
    return lease_db();
}

bool is_audio_ext(std::string_view lower_name) {
    size_t dot = lower_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = lower_name.substr(dot + 1);
    for (std::string_view a : {"ogg", "mp3", "m4a", "wav", "aac", "opus", "webm", "flac"})
        if (ext == a) return true;
    return false;
}

struct Entry {
    std::string lower;  // lower-cased name
    stdfs::path path;
};

}  // namespace

std::string normalize_path(const stdfs::path& p) {
    std::string s = lossy(p.string());
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string prefix_key(const stdfs::path& p) {
    std::string k = normalize_path(p);
    if (k != "/") k += '/';
    return k;
}

bool same_path(const stdfs::path& a, const stdfs::path& b) { return normalize_path(a) == normalize_path(b); }

bool path_within(const stdfs::path& a, const stdfs::path& b) { return prefix_key(a).starts_with(prefix_key(b)); }

std::string relative_path(const stdfs::path& base, const stdfs::path& path) {
    stdfs::path rel = path.lexically_relative(base);
    std::string s = lossy(rel.generic_string());
    if (s.empty() || s == ".." || s.starts_with("../")) return ".";
    return s;
}

std::string badge_of(const std::string& root) {
    std::string k = normalize_path(root);
    if (k == "/") return lossy(root);
    size_t slash = k.rfind('/');
    std::string last = slash == std::string::npos ? k : k.substr(slash + 1);
    return last.empty() ? lossy(root) : last;
}

void walk(const stdfs::path& root, const stdfs::path& folder, int depth, const std::vector<stdfs::path>& excluded,
          std::vector<ExtCandidate>& out) {
    if (depth >= kMaxWalkDepth || out.size() >= kMaxNotes) return;
    for (const auto& ex : excluded)
        if (same_path(folder, ex)) return;
    ++current_index().walks;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<Entry> files;
    std::vector<stdfs::path> subfolders;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = lossy(it->path().filename().string());
        if (name == ".quevravoice") return;
        if (name.starts_with(".") || name.starts_with("~")) continue;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec) continue;
        stdfs::path path = folder / it->path().filename();
        if (st.type() == stdfs::file_type::directory) subfolders.push_back(path);
        else if (st.type() == stdfs::file_type::regular) files.push_back(Entry{text::to_lower(name), path});
    }
    std::sort(files.begin(), files.end(),
              [](const Entry& a, const Entry& b) { return a.lower != b.lower ? a.lower < b.lower : a.path < b.path; });
    std::sort(subfolders.begin(), subfolders.end());

    std::vector<const Entry*> docs;
    for (const auto& f : files)
        if (f.lower.ends_with(".md") || f.lower.ends_with(".txt")) docs.push_back(&f);
    auto stem = [](const Entry* e) { return std::string_view(e->lower).substr(0, e->lower.rfind('.')); };
    auto first_with_stem = [&](std::string_view s) -> const Entry* {
        for (auto* d : docs)
            if (stem(d) == s) return d;
        return nullptr;
    };
    const Entry* summary = first_with_stem("summary");
    const Entry* transcript = first_with_stem("transcript");
    if (!transcript)
        for (auto* d : docs)
            if (d->lower.starts_with("transcript")) {
                transcript = d;
                break;
            }
    if (summary || transcript) {
        ExtCandidate c;
        c.key = relative_path(root, folder);
        c.dir = folder;
        if (summary) c.files.push_back(FileRef{"summary", summary->path});
        if (transcript) c.files.push_back(FileRef{"transcript", transcript->path});
        if (const Entry* notes = first_with_stem("notes")) c.files.push_back(FileRef{"notes", notes->path});
        for (const auto& f : files)
            if (is_audio_ext(f.lower)) {
                c.audio = f.path;
                break;
            }
        out.push_back(std::move(c));
        return;
    }
    for (auto* d : docs) {
        if (out.size() >= kMaxNotes) return;
        out.push_back(ExtCandidate{relative_path(root, d->path), folder, {FileRef{"doc", d->path}}, std::nullopt});
    }
    for (const auto& sub : subfolders) walk(root, sub, depth + 1, excluded, out);
}

std::string change_stamp(const ExtCandidate& c) {
    std::string out;
    for (const auto& f : c.files) {
        struct stat st {};
        int64_t size = 0, ms = 0;
        if (::lstat(f.path.c_str(), &st) == 0) {
            size = static_cast<int64_t>(st.st_size);
            ms = st.st_mtim.tv_sec < 0 ? 0 : static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
        }
        out += relative_path(c.dir, f.path) + ":" + std::to_string(size) + ":" + std::to_string(ms) + ";";
    }
    if (c.audio) out += "a";
    return out;
}

bool probe_readable(const stdfs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxNoteFileBytes)
        return false;
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat again {};
    bool ok = ::fstat(fd, &again) == 0 && S_ISREG(again.st_mode) &&
              static_cast<uint64_t>(again.st_size) <= kMaxNoteFileBytes;
    ::close(fd);
    return ok;
}

sql::DbStatus delete_ext_passages(blocks::Writer& written, const std::vector<int64_t>& ids) {
    for (size_t i = 0; i < ids.size(); i += kDeleteChunk) {
        std::string sql = "SELECT rowid FROM passages WHERE kind = 'ext' AND ref_id IN (";
        for (size_t k = i; k < std::min(ids.size(), i + kDeleteChunk); ++k) {
            if (k > i) sql += ',';
            sql += std::to_string(ids[k]);
        }
        sql += ')';
        if (auto s = written.remove_selected(sql); !s) return s;
    }
    return {};
}

Status write_root_status(const std::string& root, const RootFigures& f) {
    TRY(auto lease, step_lease());
    auto now = std::chrono::system_clock::now();
    std::string at = timefmt::rfc3339_local(now).value_or(timefmt::rfc3339(now));
    auto s = lease.db().run(
        "INSERT INTO ext_roots (root, scanned_at, ms, error, found, copied, unreadable) "
        "VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6) "
        "ON CONFLICT(root) DO UPDATE SET scanned_at = excluded.scanned_at, ms = excluded.ms, "
        "error = NULL, found = excluded.found, copied = excluded.copied, "
        "unreadable = excluded.unreadable",
        {root, at, f.ms, f.found, f.copied, f.unreadable});
    if (!s) return err(s.error().message);
    return {};
}

Status write_root_error(const std::string& root, const std::string& message) {
    TRY(auto lease, step_lease());
    auto s = lease.db().run(
        "INSERT INTO ext_roots (root, error) VALUES (?1, ?2) ON CONFLICT(root) DO UPDATE SET error = excluded.error",
        {root, message});
    if (!s) return err(s.error().message);
    return {};
}

namespace {

struct Stored {
    int64_t id;
    std::string stamp;
};

struct Changed {
    const ExtCandidate* cand;
    std::string stamp;
};

sql::DbStatus write_note(sql::Db& db, sql::Stmt& upsert, sql::Stmt& id_of, sql::Stmt& insert, blocks::Writer& blocks,
                         const std::string& root,
                         const std::string& badge, const Changed& c, const MarkdownNote& note) {
    upsert.reset();
    upsert.bind(1, root)
        .bind(2, c.cand->key)
        .bind(3, lossy(c.cand->dir.string()))
        .bind(4, note.title)
        .bind(5, note.created_at)
        .bind(6, badge)
        .bind(7, serialize_strings(note.people))
        .bind(8, serialize_strings(note.tags));
    std::vector<FileRef> files;
    for (const auto& f : c.cand->files) files.push_back(FileRef{f.role, lossy(f.path.string())});
    upsert.bind(9, serialize_files(files));
    if (c.cand->audio) upsert.bind(10, lossy(c.cand->audio->string()));
    else upsert.bind(10, nullptr);
    upsert.bind(11, serialize_actions(note.actions)).bind(12, c.stamp);
    if (auto s = upsert.run(); !s) return s;
    id_of.reset();
    id_of.bind(1, root).bind(2, c.cand->key);
    auto row = id_of.step();
    if (!row) return std::move(row).error();
    if (!*row) return sql::DbError{SQLITE_ERROR, "the note's row is missing after it was written"};
    int64_t id = id_of.i64(0);
    id_of.reset();
    std::string tags = list_key(note.tags);
    std::string people = list_key(note.people);
    for (const auto& p : note.passages) {
        insert.reset();
        insert.bind(1, p.text).bind(2, note.title).bind(3, id).bind(4, p.part).bind(5, p.ms).bind(6, p.speaker);
        insert.bind(7, note.created_at).bind(8, tags).bind(9, people).bind(10, badge);
        if (auto s = insert.run(); !s) return s;
        if (auto s = blocks.add(db.last_insert_rowid(), p.text, blocks::RowFacts{"ext", note.created_at}); !s) return s;
    }
    (void)db;
    return {};
}

}  // namespace

Result<uint64_t> scan_folder(const std::string& root, const std::vector<stdfs::path>& excluded,
                             const std::vector<std::string>& copied_sources) {
    auto start = std::chrono::steady_clock::now();
    const stdfs::path root_path(root);
    {
        std::error_code ec;
        stdfs::directory_iterator probe(root_path, ec);
        if (ec) {
            TRY_OK(write_root_error(root, kCantOpenFolder));
            return uint64_t{0};
        }
    }

    std::vector<ExtCandidate> walked;
    walk(root_path, root_path, 0, excluded, walked);

    // Readability and the copied test.
    std::unordered_set<std::string> copied_keys;
    for (const auto& c : copied_sources) copied_keys.insert(normalize_path(c));
    RootFigures fig;
    std::vector<std::string> unreadable;
    std::vector<const ExtCandidate*> notes;
    for (const auto& c : walked) {
        bool any = false;
        for (const auto& f : c.files) {
            if (probe_readable(f.path)) any = true;
            else unreadable.push_back(relative_path(root_path, f.path));
        }
        if (!any) continue;
        ++fig.found;
        const stdfs::path* origin = &c.dir;
        for (const auto& f : c.files)
            if (f.role == "doc") {
                origin = &f.path;
                break;
            }
        if (copied_keys.count(normalize_path(*origin))) {
            ++fig.copied;
            continue;
        }
        notes.push_back(&c);
    }
    fig.unreadable = static_cast<int64_t>(unreadable.size());
    if (!unreadable.empty()) {
        std::string names;
        for (size_t i = 0; i < unreadable.size() && i < 10; ++i) names += (i ? ", " : "") + unreadable[i];
        log::warn(kLogTarget, "search: " + std::to_string(unreadable.size()) +
                                  " file(s) in an added folder couldn't be read (over 20 MB, in use or no access): " +
                                  names);
    }

    // Stored rows of this root.
    std::map<std::string, Stored> stored;
    {
        TRY(auto lease, step_lease());
        auto st = lease.db().prepare("SELECT key, id, stamp FROM ext_notes WHERE root = ?1");
        if (!st) return err(st.error().message);
        st->bind(1, root);
        for (;;) {
            auto row = st->step();
            if (!row) return err(row.error().message);
            if (!*row) break;
            stored[st->text(0)] = Stored{st->i64(1), st->text(2)};
        }
    }

    // Change stamps, without the lock.
    std::vector<Changed> changed;
    std::vector<int64_t> changed_ids;
    for (const auto* c : notes) {
        std::string stamp = change_stamp(*c);
        auto it = stored.find(c->key);
        if (it != stored.end() && it->second.stamp == stamp) continue;
        if (it != stored.end()) changed_ids.push_back(it->second.id);
        changed.push_back(Changed{c, std::move(stamp)});
    }
    if (!changed_ids.empty()) {
        TRY(auto lease, step_lease());
        sql::Db& db = lease.db();
        sql::Tx tx(db);
        if (auto s = tx.begin(); !s) return err(s.error().message);
        blocks::Writer written(db);
        if (auto s = delete_ext_passages(written, changed_ids); !s) return err(s.error().message);
        if (auto s = written.finish(); !s) return err(s.error().message);
        if (auto s = tx.commit(); !s) return err(s.error().message);
        written.stamp();
    }

    const std::string badge = badge_of(root);
    for (size_t b = 0; b < changed.size(); b += kBatchSize) {
        size_t end = std::min(changed.size(), b + kBatchSize);
        std::vector<MarkdownNote> read;
        for (size_t i = b; i < end; ++i) read.push_back(read_markdown_note(changed[i].cand->dir, changed[i].cand->files));
        TRY(auto lease, step_lease());
        sql::Db& db = lease.db();
        sql::Tx tx(db);
        if (auto s = tx.begin(); !s) return err(s.error().message);
        auto upsert = db.prepare(
            "INSERT INTO ext_notes (root, key, dir, title, created_at, badge, people, tags, files, audio, actions, stamp) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
            "ON CONFLICT(root, key) DO UPDATE SET dir = excluded.dir, title = excluded.title, "
            "created_at = excluded.created_at, badge = excluded.badge, people = excluded.people, "
            "tags = excluded.tags, files = excluded.files, audio = excluded.audio, "
            "actions = excluded.actions, stamp = excluded.stamp");
        if (!upsert) return err(upsert.error().message);
        auto id_of = db.prepare("SELECT id FROM ext_notes WHERE root = ?1 AND key = ?2");
        if (!id_of) return err(id_of.error().message);
        auto insert = db.prepare(
            "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, "
            "source) VALUES (?1, ?2, 'ext', ?3, ?4, ?5, ?6, ?7, ?8, ?9, '', ?10)");
        if (!insert) return err(insert.error().message);
        blocks::Writer written(db);
        for (size_t i = b; i < end; ++i)
            if (auto s = write_note(db, *upsert, *id_of, *insert, written, root, badge, changed[i], read[i - b]); !s)
                return err(s.error().message);
        if (auto s = written.finish(); !s) return err(s.error().message);
        if (auto s = tx.commit(); !s) return err(s.error().message);
        written.stamp();
    }

    // Vanished notes: stored rows whose key is not among the kept notes.
    std::unordered_set<std::string> kept;
    for (const auto* c : notes) kept.insert(c->key);
    std::vector<int64_t> vanished;
    for (const auto& [key, row] : stored)
        if (!kept.count(key)) vanished.push_back(row.id);
    if (!vanished.empty()) {
        TRY(auto lease, step_lease());
        sql::Db& db = lease.db();
        sql::Tx tx(db);
        if (auto s = tx.begin(); !s) return err(s.error().message);
        blocks::Writer written(db);
        if (auto s = delete_ext_passages(written, vanished); !s) return err(s.error().message);
        auto del = db.prepare("DELETE FROM ext_notes WHERE id = ?1");
        if (!del) return err(del.error().message);
        for (int64_t id : vanished) {
            del->reset();
            del->bind(1, id);
            if (auto s = del->run(); !s) return err(s.error().message);
        }
        if (auto s = written.finish(); !s) return err(s.error().message);
        if (auto s = tx.commit(); !s) return err(s.error().message);
        written.stamp();
    }

    fig.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    TRY_OK(write_root_status(root, fig));
    if (!changed.empty() || !vanished.empty())
        log::info(kLogTarget, "search: added folder: " + std::to_string(changed.size()) + " of " +
                                  std::to_string(notes.size()) + " notes indexed, " + std::to_string(vanished.size()) +
                                  " dropped, " + std::to_string(fig.ms) + " ms");
    return static_cast<uint64_t>(changed.size());
}

}  // namespace mondrel::search::folders
