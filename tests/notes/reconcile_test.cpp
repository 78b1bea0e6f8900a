#include "notes/reconcile.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include "edit_fixture.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::testing;
namespace stdfs = std::filesystem;

namespace {

// A folder as the program leaves it: the marker (naming `id`, or the older marker without an
// id for 0) and a summary with the date line of `created_at`.
stdfs::path marked(Engine& f, const std::string& name, int64_t id, const std::string& created_at, time_t mtime = 0) {
    stdfs::path p = f.folder_of(name);
    stdfs::create_directories(p / "images");
    testkit::write_text(p / ".quevravoice", files::marker_text(id));
    testkit::write_text(p / "summary.md", "---\ntitle: \"x\"\ndate: " + created_at + "\n---\n");
    testkit::write_text(p / "images" / "pic.png", "png");
    if (mtime != 0) {
        struct utimbuf times {mtime, mtime};
        ::utime((p / "summary.md").c_str(), &times);
    }
    return p;
}

int64_t insert_at(Engine& f, const std::string& folder, const std::string& created_at) {
    Note n = Engine::sample();
    n.created_at = created_at;
    n.folder = f.folder_of(folder).string();
    return f.insert(n);
}

}  // namespace

TEST(ReconcileFolders, RowsNamingMissingFoldersFindTheirFolderAndNothingIsDeleted) {
    Engine f;
    const std::string t1 = "2026-12-16T10:00:00+00:00", t2 = "2026-12-16T11:00:00+00:00",
                      t3 = "2026-12-16T12:00:00+00:00", t4 = "2026-12-16T13:00:00+00:00";
    // Renamed, then the process ended before the row was saved.
    int64_t renamed = insert_at(f, "2026-12-16 Old", t1);
    marked(f, "2026-12-16 New", renamed, t1);
    // A folder whose marker names the note but whose summary is another note's is passed over.
    marked(f, "2026-12-16 Stale id", renamed, t4);
    // Older markers without an id: the most recently written folder with the note's date wins.
    int64_t legacy = insert_at(f, "2026-12-16 Lost", t2);
    marked(f, "2026-12-16 Copy a", 0, t2, 1'700'000'000);
    marked(f, "2026-12-16 Copy b", 0, t2, 1'700'000'100);
    // The only candidate is another note's folder: left as it is.
    int64_t owner = insert_at(f, "2026-12-16 Shared", t3);
    marked(f, "2026-12-16 Shared", 0, t3);
    int64_t orphan = insert_at(f, "2026-12-16 Nowhere", t3);
    // A note whose folder is there keeps it, even beside a duplicate that names it.
    int64_t kept = insert_at(f, "2026-12-16 Kept", t4);
    marked(f, "2026-12-16 Kept", kept, t4);
    marked(f, "2026-12-16 Kept copy", kept, t4);

    EXPECT_EQ(reconcile_note_folders(*f.core), 2u);
    EXPECT_EQ(f.stored(renamed).folder, f.folder_of("2026-12-16 New").string());
    EXPECT_EQ(f.stored(legacy).folder, f.folder_of("2026-12-16 Copy b").string());
    EXPECT_EQ(f.stored(owner).folder, f.folder_of("2026-12-16 Shared").string());
    EXPECT_EQ(f.stored(orphan).folder, f.folder_of("2026-12-16 Nowhere").string());
    EXPECT_EQ(f.stored(kept).folder, f.folder_of("2026-12-16 Kept").string());
    for (const char* name : {"2026-12-16 New", "2026-12-16 Stale id", "2026-12-16 Copy a", "2026-12-16 Copy b",
                             "2026-12-16 Shared", "2026-12-16 Kept", "2026-12-16 Kept copy"})
        EXPECT_TRUE(stdfs::exists(f.folder_of(name) / "images" / "pic.png")) << name;

    // A second pass finds nothing more to do.
    EXPECT_EQ(reconcile_note_folders(*f.core), 0u);
}
