// The known voices in the running program: a headless test copy leaving out a speaker named by
// voice records the person's "excluded" event in voices.db, a first use creates the file, and
// naming a speaker teaches voices.db that person's voice.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.hpp"
#include "local/speech_fixture.hpp"
#include "core/sqlite.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"
#include "voices/db.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// A finished note in the data folder's notes.db whose speaker s3 was named Carla by voice.
int64_t write_note(const stdfs::path& data, const stdfs::path& notes_root) {
    stdfs::create_directories(data);
    auto db = notes::open_notes_db(data / "notes.db");
    EXPECT_TRUE(db.ok());
    notes::Note n;
    n.created_at = "2026-12-16T10:00:00+00:00";
    n.title = "Weekly";
    n.status = "ready";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "meeting-notes";
    n.speakers = {notes::Speaker{"me", 1, "", true, "", false}, notes::Speaker{"s2", 2, "", false, "", false},
                  notes::Speaker{"s3", 3, "Carla", false, "", true}};
    n.segments = {notes::Segment{0, 1000, "me", "Hello all.", {}}, notes::Segment{1000, 2000, "s2", "Hi there.", {}},
                  notes::Segment{2000, 3000, "s3", "Morning.", {}}};
    n.folder = notes::files::free_folder_path(notes_root, n).string();
    n.id = notes::insert_note(**db, n).value();
    auto written = notes::files::write_note_folder(n, {});
    EXPECT_TRUE(written.ok());
    n.folder = written->string();
    EXPECT_TRUE(notes::save_note(**db, n).ok());
    return n.id;
}

// Every event in voices.db as "name kind detail", or the reason it can't be read (no file yet,
// its tables not made yet, the program writing it).
Result<std::vector<std::string>> read_events(const stdfs::path& data) {
    auto db = sql::Db::open(data / "voices.db", sql::OpenOptions{.create = false, .wal = false});
    if (!db) return err(db.error().message);
    auto st = (*db)->prepare("SELECT p.name, e.kind, e.detail FROM events e JOIN people p ON p.id = e.person_id");
    if (!st) return err(st.error().message);
    std::vector<std::string> out;
    auto read = st->each([&](const sql::Stmt& r) { out.push_back(r.text(0) + " " + r.text(1) + " " + r.text(2)); });
    if (!read) return err(read.error().message);
    return out;
}

// The events once the program is done with voices.db.
std::vector<std::string> events_of(const stdfs::path& data) {
    auto events = read_events(data);
    EXPECT_TRUE(events.ok()) << events.error().message;
    return events ? *events : std::vector<std::string>{};
}

}  // namespace

TEST(VoicesRunning, LeavingOutAVoiceNamedSpeakerRecordsItsEvent) {
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "Carla is known" : "no voices.db yet");
        testkit::TempDir d;
        const stdfs::path data = d / "data", notes_root = d / "Notes";
        const int64_t id = write_note(data, notes_root);
        if (known) {
            auto db = voices::open_db(data);
            ASSERT_TRUE(db.ok());
            ASSERT_TRUE(voices::insert_person(**db, "Bob", voices::Print(192, 0.5f)).ok());
            ASSERT_TRUE(voices::insert_person(**db, "carla", voices::Print(192, 0.25f)).ok());
        }
        testkit::write_text(data / "settings.json", json::Json{{"notes", {{"folder", notes_root.string()}}}}.dump());
        testkit::HeadlessProgram p(data, d.path());
        ASSERT_TRUE(p.ready()) << p.error();

        const std::string before = voices::today_label(std::chrono::system_clock::now());
        auto left = p.post("notes_leave_out", json::Json{{"id", id}, {"speaker", "s3"}}.dump());
        ASSERT_EQ(left.status, 200) << left.body;
        const std::string after = voices::today_label(std::chrono::system_clock::now());

        // The edit's reply comes after the event was written: no wait needed.
        ASSERT_TRUE(stdfs::exists(data / "voices.db"));
        auto events = events_of(data);
        if (known) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_TRUE(events[0] == "carla excluded Excluded from a note on " + before ||
                        events[0] == "carla excluded Excluded from a note on " + after)
                << events[0];
        } else {
            // The first use created the file with both tables; nobody to record.
            EXPECT_TRUE(events.empty());
            auto db = sql::Db::open(data / "voices.db", sql::OpenOptions{.create = false, .wal = false});
            ASSERT_TRUE(db.ok());
            EXPECT_EQ(std::get<int64_t>((*(*db)->scalar("PRAGMA user_version")).value()), 1);
        }
        EXPECT_TRUE(p.end());
    }
}

TEST(VoicesRunning, NamingASpeakerLearnsTheVoice) {
    testkit::TempDir d;
    const stdfs::path data = d / "data", notes_root = d / "Notes", models = d / "models";
    // The generated speaker model, verified, in a models folder of the test's own.
    stdfs::create_directories(models / "voice");
    stdfs::copy_file(speech_test::models() / "voice" / "qvr-voice-ecapa-1.onnx",
                     models / "voice" / "qvr-voice-ecapa-1.onnx");
    testkit::write_text(models / "voice" / "qvr.json", R"({"verified": true})");

    const int64_t id = write_note(data, notes_root);
    // s2 talks alone for 14 s (a 200 Hz tone stands for the voice).
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        auto n = notes::load_note(**db, id);
        ASSERT_TRUE(n.ok() && *n);
        notes::Note note = **n;
        note.segments = {notes::Segment{0, 14000, "s2", "A long answer.", {}},
                         notes::Segment{14000, 15000, "s3", "Morning.", {}}};
        ASSERT_TRUE(notes::save_note(**db, note).ok());
    }
    const stdfs::path spool = data / "notes-spool" / std::to_string(id);
    stdfs::create_directories(spool);
    std::string them;
    for (size_t i = 0; i < 15 * 16000; ++i) {
        const auto v = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 200 * double(i) / 16000)));
        them.push_back(char(uint16_t(v) & 0xff));
        them.push_back(char(uint16_t(v) >> 8));
    }
    testkit::write_text(spool / "them.pcm", them);
    testkit::write_text(spool / "mic.pcm", std::string(15 * 32000, '\0'));

    testkit::write_text(data / "settings.json",
                        json::Json{{"notes", {{"folder", notes_root.string()}}}, {"voices", {{"enabled", true}}}}.dump());
    testkit::HeadlessOptions o;
    o.env["MONDREL_MODELS_DIR"] = models.string();
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();

    auto named = p.post("notes_speaker", json::Json{{"id", id}, {"key", "s2"}, {"name", " Nora "}}.dump());
    ASSERT_EQ(named.status, 200) << named.body;
    // Learning runs on its own thread after the answer.
    std::vector<std::string> events;
    EXPECT_TRUE(testkit::wait_for(
        [&] {
            // The program may be making the file or writing it as it is read: read again.
            auto read = read_events(data);
            if (read) events = *read;
            return !events.empty();
        },
        std::chrono::seconds(20)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Nora learned Learned from naming a speaker on ", 0), 0u) << events[0];
    auto db = sql::Db::open(data / "voices.db", sql::OpenOptions{.create = false, .wal = false});
    ASSERT_TRUE(db.ok());
    auto size = (*db)->scalar("SELECT length(print) FROM people WHERE name = 'Nora'");
    ASSERT_TRUE(size.ok() && *size);
    EXPECT_EQ(std::get<int64_t>(**size), 768);
    EXPECT_TRUE(p.end());
}
