// The record key through the running program: under a private X server the user presses the
// notes key, the meeting devices play the test feed, the note records into its spool files, the
// key again ends it into processing, and quitting leaves a recording note for the next start.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/sqlite.hpp"
#include "hotkey/xtestkit.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

using testkit::wait_for;

std::optional<std::string> note_status(const stdfs::path& db_path, int64_t id) {
    if (!stdfs::exists(db_path)) return std::nullopt;
    sql::OpenOptions o;
    o.create = false;
    o.wal = false;
    auto db = sql::Db::open(db_path, o);
    if (!db) return std::nullopt;
    auto v = (*db)->scalar("SELECT status FROM notes WHERE id = " + std::to_string(id));
    if (!v || !*v) return std::nullopt;
    if (auto s = std::get_if<std::string>(&**v)) return *s;
    return std::nullopt;
}

void write_tone(const stdfs::path& p, double step, int seconds) {
    std::vector<int16_t> v(size_t(seconds) * 16000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(6000.0 * std::sin(double(i) * step));
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 2));
}

uintmax_t size_of(const stdfs::path& p) {
    std::error_code ec;
    auto n = stdfs::file_size(p, ec);
    return ec ? 0 : n;
}

void press_notes_key(xtest::Client& user) {
    user.press("Control_L");
    user.press("Alt_L");
    user.press("n");
    user.release("n");
    user.release("Alt_L");
    user.release("Control_L");
}

}  // namespace

TEST(RecordingRoad, TheRecordKeyStartsAndStopsAMeetingNote) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir d;
    const stdfs::path data = d / "data", feed = d / "feed";
    stdfs::create_directories(data);
    stdfs::create_directories(feed);
    write_tone(feed / "mic.pcm", 0.02, 30);
    write_tone(feed / "them.pcm", 0.03, 30);
    testkit::write_text(data / "settings.json", R"({"schema": 8, "notes": {"live_transcript": false, "folder": ")" +
                                                    (d / "Notes").string() + R"("}})");

    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_FAKE_NOTES", feed.string()},
             {"MONDREL_TONES_SILENT", "1"},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-bus").string()}};
    o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};  // DISPLAY stays: the keys need it
    o.bridge_limit = 20s;
    testkit::HeadlessProgram program(data, d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);

    press_notes_key(user);
    ASSERT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 1 recording (manual, both)") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_EQ(note_status(data / "notes.db", 1), "recording");
    const stdfs::path spool = data / "notes-spool" / "1";
    EXPECT_TRUE(wait_for([&] { return size_of(spool / "mic.pcm") >= 32000 && size_of(spool / "them.pcm") >= 32000; },
                         20s));

    press_notes_key(user);
    // Stopped: out of "recording" (the notes worker takes it on from "processing" at once).
    ASSERT_TRUE(wait_for([&] { return note_status(data / "notes.db", 1).value_or("recording") != "recording"; }, 20s))
        << testkit::read_text(log);
    EXPECT_EQ(testkit::lines_with(log, "note 1 stopped after"), 1);

    // Quitting while a note records ends the program in time and leaves the note recording, for
    // the next start to finish.
    press_notes_key(user);
    ASSERT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 2 recording (manual, both)") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_TRUE(program.end(10s));
    EXPECT_EQ(note_status(data / "notes.db", 2), "recording");
    EXPECT_EQ(testkit::lines_with(log, "did not end in time"), 0) << testkit::read_text(log);
}

// The update hand-off saves a note being recorded the ordinary way before it lets go of the
// devices.
TEST(RecordingRoad, TheHandOffSavesTheRecordingNote) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir d;
    const stdfs::path data = d / "data", feed = d / "feed";
    stdfs::create_directories(data);
    stdfs::create_directories(feed);
    write_tone(feed / "mic.pcm", 0.02, 30);
    write_tone(feed / "them.pcm", 0.03, 30);
    testkit::write_text(data / "settings.json", R"({"schema": 8, "notes": {"live_transcript": false, "folder": ")" +
                                                    (d / "Notes").string() + R"("}})");
    testkit::HeadlessOptions o;
    // The drill runs 6 s after the start: time enough for the keys to register and the note to start.
    o.env = {{"MONDREL_FAKE_NOTES", feed.string()},
             {"MONDREL_TONES_SILENT", "1"},
             {"MONDREL_TEST_HANDOFF", "6"},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (d / "no-bus").string()}};
    o.unset = {"MONDREL_PILL_DEMO"};
    o.bridge_limit = 20s;
    testkit::HeadlessProgram program(data, d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    xtest::Client user;
    ASSERT_TRUE(user.ok());
    ASSERT_TRUE(testkit::wait_dictation_key(log, 20s)) << testkit::read_text(log);
    press_notes_key(user);
    ASSERT_TRUE(wait_for([&] { return testkit::lines_with(log, "note 1 recording (manual, both)") == 1; }, 20s))
        << testkit::read_text(log);
    EXPECT_EQ(testkit::lines_with(log, "hand-off drill: starting"), 0) << "the drill came before the note started";

    const auto status = program.ended_within(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(testkit::lines_with(log, "update hand-off: a note was recording; saving it"), 1) << testkit::read_text(log);
    EXPECT_EQ(testkit::lines_with(log, "note 1 stopped after"), 1);
    // Saved: out of "recording", and the notes worker may already have taken it further.
    const std::string saved = note_status(data / "notes.db", 1).value_or("");
    EXPECT_TRUE(saved == "processing" || saved == "failed" || saved == "ready") << saved;
}
