// The recording commands in the running program: a headless test copy whose meeting devices
// play a test feed, driven over its loopback bridge the way the recording bar and the Notes
// screen drive it.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

using Reply = std::pair<int, std::string>;
const Reply kNull{200, "null"};

uintmax_t size_of(const stdfs::path& p) {
    std::error_code ec;
    auto n = stdfs::file_size(p, ec);
    return ec ? 0 : n;
}

struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    stdfs::path log = data / "logs" / "mondrel.log";
    std::unique_ptr<testkit::HeadlessProgram> run;

    Program() {
        const stdfs::path feed = d / "feed";
        stdfs::create_directories(data);
        stdfs::create_directories(feed);
        // 20 s of a steady, not silent signal on both sides (s16le mono 16 kHz).
        std::string pcm;
        for (int i = 0; i < 16000 * 20; ++i) pcm += (i % 40 < 20) ? std::string("\x10\x27", 2) : std::string("\xf0\xd8", 2);
        testkit::write_text(feed / "mic.pcm", pcm);
        testkit::write_text(feed / "them.pcm", pcm);
        testkit::write_text(data / "settings.json", R"({"schema": 8, "notes": {"live_transcript": false, "folder": ")" +
                                                        (d / "Notes").string() + R"("}})");
        testkit::HeadlessOptions o;
        o.env = {{"MONDREL_FAKE_NOTES", feed.string()}, {"MONDREL_TONES_SILENT", "1"}};
        o.bridge_limit = 20s;
        o.read_limit = 30s;
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path(), o);
    }

    Reply post(const std::string& name, const std::string& body = "{}") {
        auto r = run->post(name, body);
        return {r.status, r.body};
    }
    // The note's row in notes.db: its status, or none without a row.
    std::optional<std::string> status_of(int64_t id) {
        sql::OpenOptions o;
        o.create = false;
        o.wal = false;
        auto db = sql::Db::open(data / "notes.db", o);
        if (!db) return std::nullopt;
        auto v = (*db)->scalar("SELECT status FROM notes WHERE id = " + std::to_string(id));
        if (!v || !*v) return std::nullopt;
        if (auto s = std::get_if<std::string>(&**v)) return *s;
        return std::nullopt;
    }
    int lines(const std::string& what) { return testkit::lines_with(log, what); }
};

}  // namespace

// The bar reports its size with any JSON numbers; a number as text is refused.
TEST(RecordingCommands, TheBarsSizeTakesAnyNumber) {
    Program p;
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    EXPECT_EQ(p.post("notes_bar_resize", R"({"width":300,"height":48.5,"rx":-10,"by":null})"), kNull);
    auto bad = p.post("notes_bar_resize", R"({"width":300,"height":60,"ox":"5"})");
    EXPECT_EQ(bad.first, 400);
    EXPECT_NE(bad.second.find("invalid args `ox`"), std::string::npos) << bad.second;
    EXPECT_EQ(p.post("notes_bar_resize", R"({"height":60})").first, 400);

    // A test copy acts on the bar: the key always, a show only while a recording runs.
    EXPECT_EQ(p.post("notes_bar_test", R"({"action":"key"})"), Reply(200, "true"));
    EXPECT_EQ(p.post("notes_bar_test", R"({"action":"show"})"), Reply(200, "false"));
    EXPECT_EQ(p.post("notes_bar_test", "{}").first, 400);
}

TEST(RecordingCommands, RecordStopDiscardAndTheNextMeeting) {
    Program p;
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    // Before the notes core is up the commands answer that it is starting; then a stop with
    // nothing recording answers null.
    Reply last;
    ASSERT_TRUE(wait_for([&] { return (last = p.post("notes_stop")) != Reply(400, R"("Still starting; try again in a moment")"); }, 20s));
    EXPECT_EQ(last, kNull);

    // The argument is read before anything else; nothing to stop, discard or answer yet.
    auto bad = p.post("notes_back", "{}");
    EXPECT_EQ(bad.first, 400) << bad.second;
    EXPECT_NE(bad.second.find("newMeeting"), std::string::npos) << bad.second;
    EXPECT_EQ(p.post("notes_discard"), kNull);
    EXPECT_EQ(p.post("notes_back", R"({"newMeeting":true})"), kNull);
    EXPECT_EQ(p.post("notes_bar"), Reply(200, R"({"state":"hidden"})"));
    EXPECT_EQ(p.status_of(1), std::nullopt);

    // Recording twice: one recording, its id twice.
    EXPECT_EQ(p.post("notes_record"), Reply(200, "1"));
    EXPECT_EQ(p.post("notes_record"), Reply(200, "1"));
    EXPECT_EQ(p.lines("recording (manual"), 1) << testkit::read_text(p.log);
    EXPECT_EQ(p.status_of(1), "recording");
    auto bar = json::parse(p.post("notes_bar").second);
    ASSERT_TRUE(bar.ok());
    EXPECT_EQ((*bar)["state"], "recording");
    EXPECT_EQ((*bar)["id"], 1);
    const stdfs::path spool = p.data / "notes-spool";
    ASSERT_TRUE(wait_for([&] { return size_of(spool / "1" / "mic.pcm") >= 32000 && size_of(spool / "1" / "them.pcm") >= 32000; }, 20s));

    // Pausing twice and resuming once logs each; a call-back answer with no question asked
    // changes nothing.
    EXPECT_EQ(p.post("notes_pause", R"({"on":true})"), kNull);
    EXPECT_EQ(p.post("notes_pause", R"({"on":true})"), kNull);
    EXPECT_EQ(p.post("notes_pause", R"({"on":false})"), kNull);
    EXPECT_EQ(p.lines("note 1 paused"), 2);
    EXPECT_EQ(p.lines("note 1 resumed"), 1);
    EXPECT_EQ(p.post("notes_back", R"({"newMeeting":false})"), kNull);
    EXPECT_EQ(p.post("notes_keep"), kNull);
    EXPECT_EQ(p.post("notes_set_sources", R"({"mic":"","system":"off"})"), kNull);
    EXPECT_EQ(p.status_of(2), std::nullopt);

    // The next meeting: the first note goes to processing, a second one records.
    EXPECT_EQ(p.post("notes_next"), Reply(200, "2"));
    EXPECT_EQ(p.status_of(2), "recording");
    EXPECT_NE(p.status_of(1), "recording");
    EXPECT_EQ(p.lines("note 1 → 2: next meeting"), 1) << testkit::read_text(p.log);
    ASSERT_TRUE(wait_for([&] { return size_of(spool / "2" / "mic.pcm") >= 32000; }, 20s));

    // Discarding throws the second note away, row and spool.
    EXPECT_EQ(p.post("notes_discard"), Reply(200, "2"));
    EXPECT_EQ(p.status_of(2), std::nullopt);
    EXPECT_FALSE(stdfs::exists(spool / "2"));
    EXPECT_EQ(p.lines("note 2 discarded (no audio kept)"), 1);

    // Nothing recording: next starts one; stop ends it into processing.
    EXPECT_EQ(p.post("notes_next"), Reply(200, "3"));
    EXPECT_EQ(p.post("notes_stop"), Reply(200, "3"));
    auto after = p.status_of(3);
    EXPECT_TRUE(after && *after != "recording") << after.value_or("<gone>");
    EXPECT_EQ(p.lines("note 3 stopped after"), 1) << testkit::read_text(p.log);
    EXPECT_EQ(p.post("notes_stop"), kNull);
}
