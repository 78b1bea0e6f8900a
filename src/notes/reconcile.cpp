#include "notes/reconcile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "notes/files.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";
namespace stdfs = std::filesystem;

struct FolderRow {
    int64_t id = 0;
    std::string folder;
    std::string created_at;
};

bool present(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Modification time of the folder's newest Markdown file (0 without any).
int64_t written_at(const stdfs::path& folder) {
    int64_t best = 0;
    for (const char* f : {"summary.md", "transcript.md"}) {
        struct stat st {};
        if (::stat((folder / f).c_str(), &st) == 0)
            best = std::max<int64_t>(best, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
    }
    return best;
}

std::optional<stdfs::path> pick(const std::vector<files::MarkedFolder>& marked, const FolderRow& row,
                                const std::set<std::string>& taken) {
    auto free = [&](const files::MarkedFolder& m) { return !taken.count(platform::display_path(m.path)); };
    for (const auto& m : marked)
        if (m.note_id == row.id && free(m) && files::folder_shows_note(m.path, row.created_at)) return m.path;
    std::optional<stdfs::path> legacy;
    int64_t legacy_time = -1;
    for (const auto& m : marked) {
        if (m.note_id || !free(m) || !files::has_date_line(m.path, row.created_at)) continue;
        if (int64_t t = written_at(m.path); t > legacy_time) {
            legacy = m.path;
            legacy_time = t;
        }
    }
    return legacy;
}

}  // namespace

size_t reconcile_note_folders(NotesCore& core) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return 0;
    sql::Db& db = ***g;

    std::vector<FolderRow> rows;
    auto st = db.prepare("SELECT id, folder, created_at FROM notes ORDER BY id");
    if (!st) {
        log::warn(kTarget, "note folders not checked: " + st.error().message);
        return 0;
    }
    for (;;) {
        auto more = st->step();
        if (!more) {
            log::warn(kTarget, "note folders not checked: " + more.error().message);
            return 0;
        }
        if (!*more) break;
        rows.push_back({st->i64(0), st->text(1), st->text(2)});
    }

    std::set<std::string> taken;
    for (const auto& r : rows) taken.insert(r.folder);
    std::map<stdfs::path, std::vector<files::MarkedFolder>> scanned;
    size_t relinked = 0;
    for (const auto& row : rows) {
        if (row.folder.empty()) continue;
        stdfs::path folder(row.folder);
        if (present(folder)) continue;
        stdfs::path parent = files::parent_folder(folder);
        if (parent.empty()) continue;
        auto it = scanned.find(parent);
        if (it == scanned.end()) it = scanned.emplace(parent, files::marked_folders(parent)).first;
        auto found = pick(it->second, row, taken);
        if (!found) continue;
        std::string text = platform::display_path(*found);
        if (auto s = db.run("UPDATE notes SET folder = ?1 WHERE id = ?2 AND folder = ?3", {text, row.id, row.folder});
            !s) {
            log::warn(kTarget, "note " + std::to_string(row.id) + " folder not relinked: " + s.error().message);
            continue;
        }
        taken.insert(text);
        ++relinked;
        log::info(kTarget, "note " + std::to_string(row.id) + " relinked to its folder after an interrupted rename");
    }
    return relinked;
}

}  // namespace mondrel::notes
