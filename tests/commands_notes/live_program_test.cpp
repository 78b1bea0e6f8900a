// The live window's commands in the running program: a headless test copy whose meeting devices
// play a test feed, asked over its loopback bridge the way the live window asks. With a keyring
// of its own and Deepgram pointed at a WebSocket server on 127.0.0.1, the live transcript runs
// and the naming steps change it.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "../notes/live_fake_ws.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

using Reply = std::pair<int, std::string>;

struct Program {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    stdfs::path log = data / "logs" / "mondrel.log";
    std::unique_ptr<testkit::HeadlessProgram> run;

    explicit Program(bool live, std::vector<std::pair<std::string, std::string>> env = {}) {
        const stdfs::path feed = d / "feed";
        stdfs::create_directories(data);
        stdfs::create_directories(feed);
        // 20 s of a steady, not silent signal on both sides (s16le mono 16 kHz).
        std::string pcm;
        for (int i = 0; i < 16000 * 20; ++i) pcm += (i % 40 < 20) ? std::string("\x10\x27", 2) : std::string("\xf0\xd8", 2);
        testkit::write_text(feed / "mic.pcm", pcm);
        testkit::write_text(feed / "them.pcm", pcm);
        testkit::write_text(data / "settings.json", std::string(R"({"schema": 8, "notes": {"live_transcript": )") +
                                                        (live ? "true" : "false") + R"(, "live_docked": false, "folder": ")" +
                                                        (d / "Notes").string() + R"("}})");
        testkit::HeadlessOptions o;
        o.env = {{"MONDREL_FAKE_NOTES", feed.string()}, {"MONDREL_TONES_SILENT", "1"}};
        for (auto& e : env) o.env[e.first] = e.second;
        o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
        o.bridge_limit = 20s;
        o.read_limit = 30s;
        run = std::make_unique<testkit::HeadlessProgram>(data, d.path(), o);
    }

    Reply post(const std::string& name, const std::string& body = "{}") {
        auto r = run->post(name, body);
        return {r.status, r.body};
    }
    json::Json value(const std::string& name, const std::string& body = "{}") {
        auto r = post(name, body);
        EXPECT_EQ(r.first, 200) << name << " " << r.second;
        auto v = json::parse(r.second);
        return v ? *v : json::Json();
    }
    // Waits until the notes core answers.
    bool notes_up() {
        return wait_for([&] { return post("live_state") != Reply(400, R"("Still starting; try again in a moment")"); }, 20s);
    }
    std::string typed_column(int64_t id) {
        sql::OpenOptions o;
        o.create = false;
        o.wal = false;
        auto db = sql::Db::open(data / "notes.db", o);
        if (!db) return "";
        auto v = (*db)->scalar("SELECT typed FROM notes WHERE id = " + std::to_string(id));
        if (!v || !*v) return "";
        if (auto s = std::get_if<std::string>(&**v)) return *s;
        return "";
    }
};

}  // namespace

TEST(LiveProgram, AManualRecordingWithTheLiveTranscriptOff) {
    Program p(false);
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    // The window's own commands answer from the start.
    EXPECT_EQ(p.post("live_docked"), Reply(200, "false"));
    ASSERT_TRUE(p.notes_up());
    EXPECT_EQ(p.post("live_state"), Reply(200, "null"));
    EXPECT_EQ(p.post("live_marker", R"({"kind":"decision","text":"x"})"), Reply(400, R"("Not recording")"));
    EXPECT_EQ(p.post("live_ask", R"({"question":"q","model":""})"), Reply(400, R"("Not recording")"));

    ASSERT_EQ(p.post("notes_record"), Reply(200, "1"));
    json::Json s = p.value("live_state");
    EXPECT_EQ(s["id"], 1);
    EXPECT_EQ(s["kind"], "Manual recording");
    EXPECT_EQ(s["lines"], json::Json::array());
    EXPECT_EQ(s["error"], "Live transcript is off (Settings › Notes)");
    EXPECT_EQ(p.post("live_name", R"({"key":"s2","name":"Ana"})"), Reply(400, R"("No live transcript")"));
    EXPECT_EQ(p.post("live_lock"), Reply(400, R"("No live transcript")"));
    EXPECT_EQ(p.post("live_ask", R"({"question":"q","model":""})"), Reply(400, R"("Nothing has been transcribed yet")"));

    // A marker goes into the note's row.
    json::Json m = p.value("live_marker", R"({"kind":"decision","text":" Ship Friday "})");
    EXPECT_EQ(m["text"], "Ship Friday");
    EXPECT_NE(p.typed_column(1).find(R"("text":"Ship Friday","kind":"decision")"), std::string::npos) << p.typed_column(1);
    EXPECT_EQ(p.value("live_state")["typed"].size(), 1u);

    // Docking and pinning keep their settings.
    EXPECT_EQ(p.post("live_dock"), Reply(200, "null"));
    EXPECT_EQ(p.post("live_docked"), Reply(200, "true"));
    EXPECT_EQ(p.post("live_pin", R"({"on":false})"), Reply(200, "null"));
    EXPECT_EQ(p.value("live_state")["pin"], false);
    auto saved = json::parse(testkit::read_text(p.data / "settings.json"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ((*saved)["notes"]["live_docked"], true);
    EXPECT_EQ((*saved)["notes"]["live_pin"], false);
    EXPECT_EQ(p.post("notes_stop"), Reply(200, "1"));
    EXPECT_EQ(p.post("live_state"), Reply(200, "null"));
}

TEST(LiveProgram, NamingTheSpeakerOfARunningLiveTranscript) {
    if (!std::getenv("MONDREL_KEYRING_SESSION")) GTEST_SKIP() << "needs keyring_session.sh";
    using Server = testlive::FakeWsServer;
    Server server;
    std::mutex m;
    std::set<size_t> answered;
    // Each side's stream gets one final word on its first sound.
    server.on_frame = [&](Server::Peer& peer, const Server::Frame& f) {
        if (f.text || f.data.empty()) return;
        {
            std::lock_guard<std::mutex> g(m);
            if (!answered.insert(peer.index).second) return;
        }
        peer.send_text(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"words":[{"word":"marrowfield","punctuated_word":"Marrowfield.","start":0.1,"end":0.6}]}]}})");
    };
    Program p(true, {{"MONDREL_TEST_PROVIDERS_URL", server.host()}, {"MONDREL_KEYS_SERVICE", "com.example.live-cmds"}});
    ASSERT_TRUE(p.run->ready()) << p.run->error();
    ASSERT_TRUE(p.notes_up());
    ASSERT_EQ(p.post("set_key", R"({"provider": "deepgram", "key": "dg-test-5512"})").first, 200);
    ASSERT_EQ(p.post("notes_record"), Reply(200, "1"));

    // Both sides' words reach the live picture: the user's and Speaker 2's.
    json::Json s;
    ASSERT_TRUE(wait_for([&] { return (s = p.value("live_state"))["lines"].size() == 2; }, 20s))
        << s.dump() << testkit::read_text(p.log);
    EXPECT_TRUE(s["error"].is_null());
    std::set<std::string> speakers;
    for (const auto& l : s["lines"]) speakers.insert(l["speaker"].get<std::string>());
    EXPECT_EQ(speakers, (std::set<std::string>{"me", "s2"}));

    json::Json lock = p.value("live_lock");
    EXPECT_EQ(lock["key"], "s2");
    EXPECT_EQ(lock["label"], "Speaker 2");
    EXPECT_EQ(p.post("live_name", R"({"key":"s2","name":" Ana  Lee "})"),
              Reply(200, R"({"status":"named","token":1,"text":"Named Speaker 2 → Ana Lee"})"));
    EXPECT_EQ(p.value("live_state")["names"], (json::Json{{"s2", "Ana Lee"}}));
    EXPECT_EQ(p.value("live_people")["recent"], json::Json::array({"Ana Lee"}));
    EXPECT_EQ(testkit::lines_with(p.log, "live: speakers named"), 1);
    EXPECT_EQ(p.post("live_undo", R"({"token":1})"), Reply(200, R"("Undone")"));
    EXPECT_EQ(p.value("live_state")["names"], json::Json::object());
    EXPECT_EQ(p.post("live_undo", R"({"token":1})"), Reply(400, R"("Too late to undo that one.")"));

    // The whole speaker of a line, named from the line; the user's line can't be.
    int64_t theirs = 0, mine = 0;
    const json::Json lines = p.value("live_state")["lines"];
    for (const auto& l : lines) (l["speaker"] == "me" ? mine : theirs) = l["id"].get<int64_t>();
    EXPECT_EQ(p.post("live_fix", R"({"line":)" + std::to_string(theirs) + R"(,"whole":true,"kind":"name","value":"Bo"})"),
              Reply(200, R"({"status":"named","token":2,"text":"Named Speaker 2 → Bo"})"));
    EXPECT_EQ(p.post("live_fix", R"({"line":)" + std::to_string(mine) + R"(,"whole":true,"kind":"name","value":"Bo"})"),
              Reply(400, R"("Everything on your channel can't be renamed. Fix its lines one by one.")"));
    EXPECT_EQ(p.post("live_name", R"({"key":"s2","name":"bo"})"),
              Reply(200, R"({"status":"named","token":3,"text":"Named Bo → bo"})"));
    EXPECT_EQ(p.value("live_state")["names"], (json::Json{{"s2", "bo"}}));
    EXPECT_EQ(testkit::lines_with(p.log, "live: speakers named"), 3);
    EXPECT_EQ(p.post("notes_stop"), Reply(200, "1"));
    EXPECT_TRUE(p.run->end(10s));
}
