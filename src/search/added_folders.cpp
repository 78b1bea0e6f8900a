#include "search/added_folders.hpp"

#include <mutex>
#include <unordered_set>

#include "core/log.hpp"
#include "core/try.hpp"
#include "search/ext_notes.hpp"
#include "search/index.hpp"
#include "search/scan.hpp"

namespace mondrel::search {

namespace {

constexpr const char* kLogTarget = "mondrel_lib::search";

// Passes from different threads run one at a time, so two of them never interleave their
// writes of the same note. Taken after the skip test, always before the search.db lock.
std::mutex& pass_mutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string> read_copied_sources_from_notes_db() {
    auto dir = data_dir();
    if (!dir) return {};
    sql::OpenOptions opts;
    opts.create = false;
    opts.read_only = true;
    opts.wal = false;
    opts.foreign_keys = false;
    auto db = sql::Db::open(*dir / "notes.db", opts);
    if (!db) return {};
    std::vector<std::string> out;
    for (auto& c : folders::copied_notes(**db)) out.push_back(std::move(c.from));
    return out;
}

std::vector<std::string> copied_sources() {
    CopiedSourceReader r;
    {
        Index& ix = current_index();
        std::lock_guard lk(ix.reader_m);
        r = ix.copied_reader;
    }
    return r ? r() : read_copied_sources_from_notes_db();
}

}  // namespace

PoisonMutex<FolderPassState>& folder_pass_state() { return current_index().passes; }

void mark_folders_changed() {
    if (auto g = folder_pass_state().lock()) (*g)->changed = true;
}

void set_copied_source_reader(CopiedSourceReader reader) {
    Index& ix = current_index();
    std::lock_guard lk(ix.reader_m);
    ix.copied_reader = std::move(reader);
}

sql::DbResult<uint64_t> prune_folders(sql::Db& db, const std::vector<std::string>& folders) {
    std::unordered_set<std::string> listed(folders.begin(), folders.end());
    sql::Tx tx(db);
    std::vector<int64_t> orphans;
    {
        TRY(auto st, db.prepare("SELECT id, root FROM ext_notes"));
        for (;;) {
            TRY(auto row, st.step());
            if (!row) break;
            if (!listed.count(st.text(1))) orphans.push_back(st.i64(0));
        }
    }
    TRY_OK(tx.begin());
    // Deleting no passages needs no block data written.
    std::optional<blocks::Writer> written;
    if (!orphans.empty()) written.emplace(db);
    if (written) TRY_OK(folders::delete_ext_passages(*written, orphans));
    {
        TRY(auto del, db.prepare("DELETE FROM ext_notes WHERE id = ?1"));
        for (int64_t id : orphans) {
            del.reset();
            del.bind(1, id);
            TRY_OK(del.run());
        }
        std::vector<std::string> gone_roots;
        TRY(auto roots, db.prepare("SELECT root FROM ext_roots"));
        for (;;) {
            TRY(auto row, roots.step());
            if (!row) break;
            if (!listed.count(roots.text(0))) gone_roots.push_back(roots.text(0));
        }
        roots.reset();
        TRY(auto del_root, db.prepare("DELETE FROM ext_roots WHERE root = ?1"));
        for (const auto& r : gone_roots) {
            del_root.reset();
            del_root.bind(1, r);
            TRY_OK(del_root.run());
        }
    }
    if (written) TRY_OK(written->finish());
    TRY_OK(tx.commit());
    if (written) written->stamp();
    return static_cast<uint64_t>(orphans.size());
}

Status write_row_error(const std::string& folder, const std::string& message) {
    {
        ++current_index().db_steps;
        TRY(auto lease, lease_db());
        sql::Db& db = lease.db();
        std::vector<int64_t> ids;
        {
            auto st = db.prepare("SELECT id FROM ext_notes WHERE root = ?1");
            if (!st) return err(st.error().message);
            st->bind(1, folder);
            for (;;) {
                auto row = st->step();
                if (!row) return err(row.error().message);
                if (!*row) break;
                ids.push_back(st->i64(0));
            }
        }
        sql::Tx tx(db);
        if (auto s = tx.begin(); !s) return err(s.error().message);
        std::optional<blocks::Writer> written;
        if (!ids.empty()) written.emplace(db);
        if (written)
            if (auto s = folders::delete_ext_passages(*written, ids); !s) return err(s.error().message);
        {
            auto del = db.prepare("DELETE FROM ext_notes WHERE id = ?1");
            if (!del) return err(del.error().message);
            for (int64_t id : ids) {
                del->reset();
                del->bind(1, id);
                if (auto s = del->run(); !s) return err(s.error().message);
            }
        }
        if (written)
            if (auto s = written->finish(); !s) return err(s.error().message);
        if (auto s = tx.commit(); !s) return err(s.error().message);
        if (written) written->stamp();
    }
    return folders::write_root_error(folder, message);
}

Result<uint64_t> refresh_folders(const IndexSources& sources, bool force) {
    return refresh_folders(sources, force, real_clock());
}

Result<uint64_t> refresh_folders(const IndexSources& sources, bool force, Clock& clock) {
    {
        auto g = folder_pass_state().lock();
        if (!g) return err(kPoisonedText);
        FolderPassState& st = **g;
        auto now = clock.now();
        bool skip = !force && !st.changed && st.folders == sources.folders && st.last_pass &&
                    now - *st.last_pass <= kFullPassEvery;
        if (skip) return uint64_t{0};
        st.changed = false;
        st.last_pass = now;
        st.folders = sources.folders;
    }
    std::lock_guard pass(pass_mutex());
    if (!data_dir()) return err(kStillStarting);
    {
        ++current_index().db_steps;
        TRY(auto lease, lease_db());
        auto pruned = prune_folders(lease.db(), sources.folders);
        if (!pruned) return err(pruned.error().message);
    }
    std::vector<std::string> copied = copied_sources();
    uint64_t total = 0;
    const auto& list = sources.folders;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& f = list[i];
        std::optional<std::string> row_error;
        if (folders::path_within(f, sources.notes_folder)) {
            row_error = kInsideNotesFolder;
        } else {
            for (size_t k = 0; k < i; ++k)
                if (folders::same_path(list[k], f)) {
                    row_error = kListedTwice;
                    break;
                }
        }
        if (row_error) {
            if (auto s = write_row_error(f, *row_error); !s)
                log::warn(kLogTarget, "search: an added folder failed to update: " + s.error().message);
            continue;
        }
        std::vector<std::filesystem::path> excluded = {sources.notes_folder};
        for (const auto& q : list)
            if (!folders::same_path(q, f) && folders::path_within(q, f)) excluded.emplace_back(q);
        auto n = folders::scan_folder(f, excluded, copied);
        if (!n) {
            log::warn(kLogTarget, "search: an added folder failed to index: " + n.error().message);
            continue;
        }
        total += *n;
    }
    return total;
}

}  // namespace mondrel::search
