#include <gtest/gtest.h>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "search/db.hpp"
#include "search/ext_notes.hpp"
#include "search/print.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;
using mondrel::testkit::TempDir;

namespace {

class ExtNotes : public ::testing::Test {
protected:
    Installed<search::Index> index;
    void SetUp() override { search::set_data_dir(dir.path()); }

    void insert(const std::string& title, const std::string& created, const std::string& people,
                const std::string& files, const std::string& actions, std::optional<std::string> audio = {}) {
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
        auto st = lease->db().prepare(
            "INSERT INTO ext_notes (root, key, dir, title, created_at, badge, people, tags, files, audio, actions, "
            "stamp) VALUES ('/x/Meetings', ?1, '/x/Meetings/a', ?2, ?3, 'Meetings', ?4, '[\"ops\"]', ?5, ?6, ?7, 's')");
        ASSERT_TRUE(st.ok());
        st->bind(1, title).bind(2, title).bind(3, created).bind(4, people).bind(5, files).bind(6, audio).bind(7, actions);
        ASSERT_TRUE(st->run().ok());
    }
    TempDir dir;
};

TEST_F(ExtNotes, JsonFormsAreCompactInDeclaredOrder) {
    std::vector<Action> actions = {{"Send the deck", "Anna", "", true}, {"Say \"hi\"", "", "Friday", false}};
    EXPECT_EQ(folders::serialize_actions(actions),
              R"([{"task":"Send the deck","owner":"Anna","due":"","done":true},)"
              R"({"task":"Say \"hi\"","owner":"","due":"Friday","done":false}])");
    EXPECT_EQ(folders::serialize_actions({}), "[]");
    EXPECT_EQ(folders::serialize_files({{"summary", "/x/a\\b/summary.md"}, {"doc", "/x/é.md"}}),
              R"([{"role":"summary","path":"/x/a\\b/summary.md"},{"role":"doc","path":"/x/é.md"}])");
    EXPECT_EQ(folders::parse_actions(folders::serialize_actions(actions)), actions);
    // Members in any order, unknown members ignored; a missing member spoils the whole array.
    EXPECT_EQ(folders::parse_actions(R"([{"done":false,"due":"","x":1,"owner":"","task":"t"}])"),
              (std::vector<Action>{{"t", "", "", false}}));
    EXPECT_TRUE(folders::parse_actions(R"([{"task":"t","owner":"","due":""}])").empty());
    EXPECT_TRUE(folders::parse_strings(R"(["a",1])").empty());
    nlohmann::ordered_json reply = {{"id", 3}};
    folders::ext_note_actions(reply, {{"t", "o", "d", false}});
    EXPECT_EQ(reply.dump(), R"({"id":3,"actions":[{"task":"t","owner":"o","due":"d","done":false}]})");
}

TEST_F(ExtNotes, ListIsNewestFirstAndBrokenColumnsReadEmpty) {
    insert("Older", "2024-01-01T09:00:00+01:00", R"(["anna"])", R"([{"role":"summary","path":"/s.md"}])",
           R"([{"task":"t","owner":"","due":"","done":false}])", "/x/a.m4a");
    insert("Newer", "2024-02-01T09:00:00+01:00", R"(["Anna","Bob"])", R"([{"role":"agenda","path":"/a.md"}])",
           "not json");
    auto list = folders::list_ext_notes();
    ASSERT_TRUE(list.ok()) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    const ExtNote& newer = (*list)[0];
    EXPECT_EQ(newer.title, "Newer");
    EXPECT_TRUE(newer.files.empty());
    EXPECT_TRUE(newer.actions.empty());
    EXPECT_EQ(newer.people, (std::vector<std::string>{"Anna", "Bob"}));
    EXPECT_EQ(newer.tags, (std::vector<std::string>{"ops"}));
    EXPECT_EQ(newer.badge, "Meetings");
    EXPECT_EQ(newer.root, "/x/Meetings");
    EXPECT_FALSE(newer.audio);
    const ExtNote& older = (*list)[1];
    EXPECT_EQ(older.files, (std::vector<FileRef>{{"summary", "/s.md"}}));
    EXPECT_EQ(older.audio, std::filesystem::path("/x/a.m4a"));
    EXPECT_EQ(older.actions.size(), 1u);

    EXPECT_EQ(search::folder_people(), (std::vector<std::string>{"Anna", "Bob"}));

    auto one = folders::get_ext_note(older.id);
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(*one);
    EXPECT_EQ((*one)->title, "Older");
    auto gone = folders::get_ext_note(9999);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(*gone);
}

TEST_F(ExtNotes, NullTitleFailsTheWholeCall) {
    Installed<search::Index> fresh;
    {
        auto raw = sql::Db::open(dir / "search.db");
        ASSERT_TRUE(raw.ok());
        ASSERT_TRUE((*raw)->exec("CREATE TABLE ext_notes (id INTEGER PRIMARY KEY, root TEXT, key TEXT, dir TEXT,"
                                 " title TEXT, created_at TEXT, badge TEXT, people TEXT, tags TEXT, files TEXT,"
                                 " audio TEXT, actions TEXT, stamp TEXT, UNIQUE (root, key));"
                                 "INSERT INTO ext_notes VALUES (1, '/r', 'k', '/r/k', NULL, '2024', 'r', '[]', '[]',"
                                 " '[]', NULL, '[]', 's'); PRAGMA user_version = 5;")
                        .ok());
    }
    search::set_data_dir(dir.path());
    auto list = folders::list_ext_notes();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message, "Invalid column type Null at index: 1, name: title");
    EXPECT_TRUE(search::folder_people().empty());
}

TEST_F(ExtNotes, PartTextPicksTheRoleOrTheDocument) {
    testkit::write_text(dir / "doc.md", "---\ntitle: x\n---\nThe body\n");
    testkit::write_text(dir / "transcript.md", "---\na: b\n---\n[0:01] Anna: hi\n");
    std::vector<FileRef> single = {{"doc", dir / "doc.md"}};
    EXPECT_EQ(folders::ext_note_text(single, "summary"), "The body\n");
    EXPECT_EQ(folders::ext_note_text(single, "transcript"), "The body\n");
    EXPECT_EQ(folders::ext_note_text(single, "notes"), std::nullopt);
    std::vector<FileRef> folder = {{"transcript", dir / "transcript.md"}};
    EXPECT_EQ(folders::ext_note_text(folder, "summary"), std::nullopt);
    EXPECT_EQ(folders::ext_note_text(folder, "transcript"), "[0:01] Anna: hi\n");
    std::vector<FileRef> missing = {{"summary", dir / "gone.md"}, {"doc", dir / "doc.md"}};
    EXPECT_EQ(folders::ext_note_text(missing, "anything"), std::nullopt);
}

TEST_F(ExtNotes, CopiedNotesFromTheNotesDatabase) {
    auto notes = sql::Db::open(dir / "notes.db");
    ASSERT_TRUE(notes.ok());
    ASSERT_TRUE((*notes)->exec(
                        "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL,"
                        " title TEXT NOT NULL, imported TEXT);"
                        "INSERT INTO notes VALUES (1, '2024-01-01T10:00:00+01:00', 'Own', NULL);"
                        "INSERT INTO notes VALUES (2, '2024-01-02T10:00:00+01:00', 'Copy',"
                        " '{\"from\":\"/x/Meetings/a.md\",\"at\":\"2024\",\"source_app\":\"x\",\"timed\":false}');"
                        "INSERT INTO notes VALUES (3, '2024-01-03T10:00:00+01:00', 'Broken', '{bad');"
                        "INSERT INTO notes VALUES (4, '2024-01-04T10:00:00+01:00', 'Copy 2',"
                        " '{\"from\":\"/x/Other\",\"at\":\"2024\",\"source_app\":\"\",\"timed\":true}');")
                    .ok());
    EXPECT_EQ(folders::copied_notes(**notes),
              (std::vector<CopiedSource>{{4, "/x/Other"}, {2, "/x/Meetings/a.md"}}));
}

}  // namespace
