// The MCP tools over a real notes.db, note folders and search.db in a temporary data folder.
#include <gtest/gtest.h>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "core/fs.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/db.hpp"
#include "search/mcp.hpp"
#include "search/mcp_tools.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;
using json::Json;
namespace stdfs = std::filesystem;

namespace {

struct Data {
    Installed<search::Index> index;
    testkit::TempDir dir;
    int64_t weekly = 0, design = 0, excluded = 0;

    Data() {
        search::set_data_dir(dir.path());
        auto db = notes::open_notes_db(dir / "notes.db");
        EXPECT_TRUE(db.ok());
        weekly = add(**db, "Weekly sync", "2026-03-01T10:00:00+01:00", {"Design"}, "Joanna", 125'000);
        design = add(**db, "Design review", "2026-02-28T09:00:00+01:00", {"ops"}, "Bob", 3'723'000);
        excluded = add(**db, "Left out", "2026-01-10T09:00:00+01:00", {}, "Eve", 1000, true);
        auto sdb = search::open_db(dir.path());
        EXPECT_TRUE(sdb.ok());
        // One note from an added folder.
        stdfs::create_directories(dir / "ext");
        testkit::write_text(dir / "ext" / "summary.md", "---\ntitle: Old\n---\nThe old summary.\n");
        auto ins = (*sdb)->run(
            "INSERT INTO ext_notes (id, root, key, dir, title, created_at, badge, people, tags, files, audio, actions, stamp)"
            " VALUES (1, '/r', 'k', ?1, 'Old planning', '2026-02-15T08:00:00Z', 'Brindlemoss', '[\"Ann Lee\"]', '[\"design\"]', ?2,"
            " NULL, '[{\"task\":\"Ship it\",\"owner\":\"Ann\",\"due\":\"\",\"done\":false},"
            "{\"task\":\"Done thing\",\"owner\":\"Ann\",\"due\":\"\",\"done\":true}]', 's')",
            {(dir / "ext").string(),
             "[{\"role\":\"summary\",\"path\":\"" + (dir / "ext" / "summary.md").string() + "\"}]"});
        EXPECT_TRUE(ins.ok()) << ins.error().message;
    }

    int64_t add(sql::Db& db, const std::string& title, const std::string& created, std::vector<std::string> tags,
                const std::string& speaker, uint64_t duration, bool left_out = false) {
        notes::Note n;
        n.title = title;
        n.created_at = created;
        n.duration_ms = duration;
        n.tags = std::move(tags);
        n.folder = (dir / title).string();
        n.source = "manual";
        n.channels = "both";
        n.status = "ready";
        n.speakers = {{"s1", 1, speaker, false, "", false}};
        n.segments = {{65'000, 70'000, "s1", "  Hello there ", std::nullopt}};
        n.summary = "Summary of " + title;
        n.action_items = {{"Send the budget", speaker, "Friday", false}, {"Book a room", speaker, "", false}};
        if (left_out) n.exclusions.pending = "excluded";
        stdfs::create_directories(n.folder);
        testkit::write_text(stdfs::path(n.folder) / "summary.md", "# " + title + "\n\n- [x] Book a room\n- [ ] Send the budget\n");
        auto id = notes::insert_note(db, n);
        EXPECT_TRUE(id.ok());
        return *id;
    }

    Result<Json> call(const std::string& name, const Json& args) { return mcp::call_tool(dir.path(), name, args); }
    int64_t log_count() {
        auto lease = search::lease_db();
        auto v = lease->db().scalar("SELECT count(*) FROM calls");
        return std::get<int64_t>(**v);
    }
};

std::vector<std::string> titles(const Json& items) {
    std::vector<std::string> out;
    for (auto& i : items) out.push_back(i.contains("title") ? i["title"] : i["note"]);
    return out;
}

}  // namespace

TEST(McpTools, ListNotesMergesAddedFoldersNewestFirst) {
    Data d;
    auto all = d.call("list_notes", Json::object());
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_EQ(titles(*all), (std::vector<std::string>{"Weekly sync", "Design review", "Old planning", "Left out"}));
    EXPECT_EQ((*all)[0].dump(),
              R"({"date":"2026-03-01","from":"Quevra Voice","id":1,"length":"2 min","people":["Joanna"],"tags":["design"],"title":"Weekly sync"})");
    EXPECT_EQ((*all)[2]["id"], 1000000001);
    EXPECT_EQ((*all)[2]["from"], "Brindlemoss");
    EXPECT_FALSE((*all)[2].contains("length"));

    struct Case {
        Json args;
        std::vector<std::string> titles;
    } cases[] = {
        {{{"limit", 0}}, {"Weekly sync"}},
        {{{"tag", " DESIGN "}}, {"Weekly sync", "Old planning"}},
        {{{"person", "ann"}}, {"Weekly sync", "Old planning"}},
        {{{"since", "2026-03-01"}}, {"Weekly sync"}},
        {{{"limit", "7"}, {"since", "2026-02-28"}}, {"Weekly sync", "Design review"}},
    };
    for (auto& c : cases) {
        auto r = d.call("list_notes", c.args);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(titles(*r), c.titles) << c.args.dump();
    }
}

TEST(McpTools, ReadNotePartsAndIds) {
    Data d;
    auto summary = d.call("read_note", {{"id", d.weekly}});
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ((*summary)["summary"], "# Weekly sync\n\n- [x] Book a room\n- [ ] Send the budget\n");
    auto transcript = d.call("read_note", {{"id", d.weekly}, {"part", "transcript"}});
    EXPECT_EQ((*transcript)["transcript"], "[01:05] Joanna: Hello there");  // no transcript.md: built from segments
    auto capital = d.call("read_note", {{"id", d.weekly}, {"part", "Transcript"}});
    EXPECT_EQ((*capital)["Transcript"], (*summary)["summary"]);
    stdfs::remove(d.dir / "Left out" / "summary.md");
    auto left = d.call("read_note", {{"id", d.excluded}});
    EXPECT_EQ((*left)["summary"], "The summary is being redone after a speaker was left out of this note.");
    auto ext = d.call("read_note", {{"id", 1000000001}});
    ASSERT_TRUE(ext.ok()) << ext.error().message;
    EXPECT_EQ((*ext)["id"], 1000000001);
    EXPECT_EQ((*ext)["from"], "Brindlemoss");
    EXPECT_EQ((*ext)["summary"], "The old summary.\n");
    auto ext_notes = d.call("read_note", {{"id", 1000000001}, {"part", "notes"}});
    EXPECT_EQ((*ext_notes)["notes"], "No typed notes.");

    struct Bad {
        Json args;
        const char* text;
    } bad[] = {{{{"id", "12"}}, "id is required"},
               {{{"id", 12.5}}, "id is required"},
               {Json::parse(R"({"id": 9223372036854775808})"), "id is required"},
               {{{"id", -1}}, "No note with that id"},
               {{{"id", 1000000099}}, "No note with that id"}};
    for (auto& b : bad) {
        auto r = d.call("read_note", b.args);
        ASSERT_FALSE(r.ok()) << b.args.dump();
        EXPECT_EQ(r.error().message, b.text);
    }
}

TEST(McpTools, ActionItemsSkipTickedAndExcluded) {
    Data d;
    auto open = d.call("get_action_items", Json::object());
    ASSERT_TRUE(open.ok());
    // Weekly and Design (Book a room is ticked in summary.md), the added folder's open item; the
    // excluded note gives nothing.
    std::vector<std::string> tasks;
    for (auto& i : *open) tasks.push_back(i["task"].get<std::string>() + "@" + i["note"].get<std::string>());
    EXPECT_EQ(tasks, (std::vector<std::string>{"Send the budget@Weekly sync", "Send the budget@Design review",
                                               "Ship it@Old planning"}));
    EXPECT_FALSE((*open)[0].contains("from"));
    EXPECT_EQ((*open)[2]["from"], "Brindlemoss");
    EXPECT_EQ((*open)[2]["note_id"], 1000000001);
    auto as_string = d.call("get_action_items", {{"open_only", "false"}});
    EXPECT_EQ(as_string->size(), 3u);
    auto everything = d.call("get_action_items", {{"open_only", false}, {"person", "JOANNA"}});
    ASSERT_EQ(everything->size(), 2u);
    EXPECT_EQ((*everything)[1]["task"], "Book a room");
    EXPECT_EQ((*everything)[1]["done"], true);
}

TEST(McpTools, ErrorsAndTheCallLog) {
    Data d;
    EXPECT_EQ(d.call("delete_note", Json::object()).error().message, "Unknown tool delete_note");
    EXPECT_EQ(d.call("search_notes", {{"query", "   "}}).error().message, "query is required");
    EXPECT_EQ(d.call("read_note", {{"id", "1"}}).error().message, "id is required");
    EXPECT_EQ(d.log_count(), 0);  // argument errors and unknown names are not logged
    EXPECT_EQ(d.call("read_note", {{"id", -1}}).error().message, "No note with that id");
    EXPECT_EQ(d.log_count(), 1);  // logged before the lookup
    for (int i = 0; i < 205; ++i) (void)d.call("list_notes", {{"limit", 1}});
    EXPECT_EQ(d.log_count(), 200);
    auto lease = search::lease_db();
    auto min_id = lease->db().scalar("SELECT min(id) FROM calls");
    EXPECT_EQ(std::get<int64_t>(**min_id), 7);
    auto what = lease->db().scalar("SELECT what || '|' || tool FROM calls ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(std::get<std::string>(**what), "|list_notes");
}

TEST(McpTools, NotesDatabaseThatIsAFolder) {
    testkit::TempDir d;
    stdfs::create_directories(d / "notes.db");
    for (auto name : {"list_notes", "read_note", "get_action_items", "search_notes", "delete_note"}) {
        auto r = mcp::call_tool(d.path(), name, Json::object());
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("unable to open"), std::string::npos) << name << ": " << r.error().message;
    }
}
