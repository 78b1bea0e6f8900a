// A note's files and the summary copy in the running program: a headless test copy on a private
// X server, driven over its loopback bridge.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "hotkey/xtestkit.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using testkit::wait_for;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\nwhiteboard", 18);

notes::Note meeting(const std::string& title, const stdfs::path& folder) {
    notes::Note n;
    n.created_at = "2026-12-16T10:00:00+00:00";
    n.duration_ms = 125'000;
    n.title = title;
    n.title_source = "user";
    n.status = "ready";
    n.source = "manual";
    n.channels = "both";
    n.template_id = "meeting-notes";
    n.folder = folder.string();
    n.speakers = {notes::Speaker{"s1", 1, "Ana", true, "", false}, notes::Speaker{"s2", 2, "Bob", false, "", false}};
    n.segments = {notes::Segment{0, 1000, "s1", "Hello.", {}}, notes::Segment{1000, 2000, "s2", "Hi.", {}}};
    return n;
}

// Listens to the program's event stream from its own thread until stopped.
class EventTap {
public:
    explicit EventTap(testkit::HeadlessProgram& p) {
        t_ = std::thread([this, port = p.port(), h = p.auth()] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(30s);
            c.Get("/events", h, [this](const char* data, size_t n) {
                std::lock_guard g(m_);
                text_.append(data, n);
                return !stop_.load();
            });
        });
        wait_for([&] { return !seen().empty(); }, 5s);  // ": connected"
    }
    ~EventTap() {
        stop_ = true;
        t_.join();
    }
    std::string seen() {
        std::lock_guard g(m_);
        return text_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string text_;
    std::thread t_;
};

}  // namespace

TEST(NoteFilesProgram, PicturesRecordingSummaryCopyAndTheMainWindowsPages) {
    xtest::Xvfb x;
    ASSERT_TRUE(x.ok());
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    const stdfs::path notes_dir = d / "Notes";
    const stdfs::path audio = d / "qvr-note-1.ogg";
    testkit::write_text(audio, "OggS a recorded meeting");
    int64_t id = 0, plain = 0;
    {
        stdfs::create_directories(data);
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes::Note n = meeting("Weekly", notes_dir / "2026-12-16 Weekly");
        n.audio_path = audio.string();
        n.summary = "Speaker 2 will send the slides. Speaker 22 stays.";
        n.summary_names = {{"s2", "Speaker 2"}};
        id = notes::insert_note(**db, n).value();
        plain = notes::insert_note(**db, meeting("Plain", notes_dir / "2026-12-16 Plain")).value();
    }

    testkit::HeadlessOptions o;
    o.unset = {"MONDREL_TEST_HANDOFF", "MONDREL_PILL_DEMO"};
    o.read_limit = 20s;
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    const std::string one = R"({"id":)" + std::to_string(id) + "}";
    ASSERT_TRUE(wait_for([&] { return p.post("notes_audio", one).status == 200; }, 20s));
    auto error = [&](const std::string& name, const std::string& body) {
        auto r = p.post(name, body);
        EXPECT_EQ(r.status, 400) << name << ": " << r.body;
        return r.body;
    };

    // The recording and a new picture, as raw bytes.
    auto rec = p.post("notes_audio", one);
    EXPECT_EQ(rec.type, "application/octet-stream");
    EXPECT_EQ(rec.body, "OggS a recorded meeting");
    std::string bytes = "[";
    for (unsigned char ch : kPng) bytes += (bytes.size() > 1 ? "," : "") + std::to_string(ch);
    bytes += "]";
    auto added = p.post("notes_image_add", R"({"id":)" + std::to_string(id) + R"(,"bytes":)" + bytes +
                                               R"(,"offsetMs":187000,"source":"paste"})");
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(added.body, R"("1003 at 3m07s.png")");
    auto stored = p.post("notes_image_bytes", R"({"id":)" + std::to_string(id) + R"(,"file":"1003 at 3m07s.png"})");
    EXPECT_EQ(stored.type, "application/octet-stream");
    EXPECT_EQ(stored.body, kPng);
    EXPECT_EQ(testkit::read_text(notes_dir / "2026-12-16 Weekly" / "images" / "1003 at 3m07s.png"), kPng);
    EXPECT_EQ(error("notes_image_bytes", R"({"id":)" + std::to_string(id) + R"(,"file":"../notes.db"})"),
              R"("Image not found")");

    // The summary as Markdown on the X clipboard, the speaker's label replaced by the name.
    EXPECT_EQ(p.post("notes_copy_summary", one).body, "null");
    EXPECT_EQ(xtest::xclip({"-o", "-selection", "clipboard"}),
              std::optional<std::string>("# Weekly\n2026-12-16 10:00 \u00b7 2 min \u00b7 Ana, Bob\n\n"
                                         "Bob will send the slides. Speaker 22 stays."));
    EXPECT_EQ(p.post("notes_copy_summary", R"({"id":)" + std::to_string(plain) + "}").body, "null");
    EXPECT_EQ(xtest::xclip({"-o", "-selection", "clipboard"}),
              std::optional<std::string>("# Plain\n2026-12-16 10:00 \u00b7 2 min \u00b7 Ana, Bob\n\n"));

    // Any window can send the main window to a note or a Notes page.
    EventTap tap(p);
    EXPECT_EQ(p.post("notes_open", R"({"id":7})").body, "null");
    EXPECT_EQ(p.post("notes_open_settings", R"({"section":"general"})").body, "null");
    EXPECT_TRUE(wait_for([&] { return tap.seen().find("notes-settings") != std::string::npos; }, 5s)) << tap.seen();
    const std::string seen = tap.seen();
    const size_t note = seen.find("\"note:7\"");
    EXPECT_NE(note, std::string::npos) << seen;
    EXPECT_LT(note, seen.find("\"notes-settings\"")) << seen;
    EXPECT_NE(seen.find("navigate"), std::string::npos) << seen;

    // Deleting the note takes its row, recording and the program's files.
    auto deleted = p.post("notes_delete", one);
    EXPECT_EQ(deleted.body, "null");
    EXPECT_FALSE(stdfs::exists(audio));
    EXPECT_FALSE(stdfs::exists(notes_dir / "2026-12-16 Weekly"));
    EXPECT_EQ(error("notes_audio", one), R"("Note not found")");
    EXPECT_TRUE(p.end());
}
