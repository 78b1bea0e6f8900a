// Exporting a note and redoing its transcript in the running program: a headless test copy over
// a notes.db with a recorded meeting, scripted save dialogs (MONDREL_FAKE_DIALOGS) and a fake
// speech service on 127.0.0.1, driven over its loopback bridge.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/opus.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "net/fake_server.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using json::Json;

namespace {

// `samples` of a steady tone as 16 kHz 16-bit little-endian samples.
std::string tone(size_t samples) {
    std::string out;
    for (size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<int16_t>((i % 36) < 18 ? 6000 : -6000);
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

notes::Note row(const stdfs::path& db_path, int64_t id) {
    auto db = sql::Db::open(db_path);
    return notes::load_note(**db, id).value().value();
}

struct Meeting {
    testkit::TempDir d;
    stdfs::path data = d / "data";
    stdfs::path ogg = d / "Audio" / "qvr-note-1.ogg";
    stdfs::path answers = d / "dialogs.json";
    int64_t id = 0;

    explicit Meeting(const std::string& settings) {
        stdfs::create_directories(data);
        stdfs::create_directories(ogg.parent_path());
        testkit::write_text(d / "mic.pcm", tone(32000));
        EXPECT_TRUE(audio::opus::write_spools({d / "mic.pcm"}, ogg).ok());
        testkit::write_text(data / "settings.json", settings);
        auto db = notes::open_notes_db(data / "notes.db");
        EXPECT_TRUE(db.ok());
        notes::Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Weekly sync";
        n.title_source = "user";
        n.status = "ready";
        n.source = "manual";
        n.channels = "mic";
        n.template_id = "meeting-notes";
        n.duration_ms = 2000;
        n.audio_path = ogg.string();
        n.summary = "## Summary\nThe budget is agreed.";
        n.speakers = {notes::Speaker{"me", 1, "", true, "", false}};
        n.segments = {notes::Segment{200, 1800, "me", "Budget is agreed.", {}}};
        n.folder = notes::files::free_folder_path(d / "Notes", n).string();
        id = notes::insert_note(**db, n).value();
    }
    testkit::HeadlessOptions options() {
        testkit::HeadlessOptions o;
        o.env["MONDREL_FAKE_DIALOGS"] = answers.string();
        o.env["MONDREL_MODELS_DIR"] = (d / "models").string();
        o.env["PULSE_SERVER"] = "unix:" + (d / "no-sound-server").string();
        o.read_limit = 30s;
        return o;
    }
    std::string args(const std::string& what, const std::string& format, Json extra = Json::object()) const {
        Json a = {{"id", id}, {"what", what}, {"format", format}, {"opts", Json::object()}};
        a.update(extra);
        return a.dump();
    }
};

}  // namespace

TEST(ExportProgram, FilesDialogsAndPreviewsOfTheRunningProgram) {
    Meeting m("{}");
    testkit::write_text(m.data / "settings.json", R"({"notes": {"folder": ")" + (m.d / "Notes").string() + R"("}})");
    const stdfs::path out = m.d / "out";
    stdfs::create_directories(out);
    testkit::write_text(m.answers, Json::array({(out / "picked.docx").string(), nullptr}).dump());
    testkit::HeadlessProgram p(m.data, m.d.path(), m.options());
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(testkit::wait_for([&] { return p.post("notes_get", Json{{"id", m.id}}.dump()).status == 200; }, 20s));

    // A test copy takes "to" in place of the dialog.
    for (const char* f : {"md", "srt"}) {
        const std::string what = std::string(f) == "md" ? "summary" : "transcript";
        const std::string to = (out / (what + "." + f)).string();
        auto r = p.post("notes_export", m.args(what, f, {{"to", to}}));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.body, Json(to).dump());
    }
    auto preview = p.post("notes_export_preview", m.args("transcript", "srt"));
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_EQ(Json::parse(preview.body).get<std::string>(), testkit::read_text(out / "transcript.srt"));
    EXPECT_NE(testkit::read_text(out / "summary.md").find("The budget is agreed."), std::string::npos);
    auto opus = p.post("notes_export", m.args("audio", "opus", {{"to", (out / "copy.ogg").string()}}));
    ASSERT_EQ(opus.status, 200) << opus.body;
    EXPECT_EQ(testkit::read_text(out / "copy.ogg"), testkit::read_text(m.ogg));

    // Without "to", the scripted dialog answers: a path, then a cancel.
    auto word = p.post("notes_export", m.args("summary", "docx"));
    ASSERT_EQ(word.status, 200) << word.body;
    EXPECT_EQ(word.body, Json((out / "picked.docx").string()).dump());
    EXPECT_EQ(testkit::read_text(out / "picked.docx").substr(0, 2), "PK");
    auto cancelled = p.post("notes_export", m.args("summary", "html", {{"html", "<p>x</p>"}}));
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.body, "null");
    auto refused = p.post("notes_export", m.args("summary", "srt"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"("That format isn't available for this")");
    std::vector<Json> shown;
    std::ifstream log(m.answers.string() + ".log");
    for (std::string line; std::getline(log, line);) shown.push_back(Json::parse(line));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]["proposed_name"], "Weekly sync summary.docx");
    EXPECT_EQ(shown[1]["proposed_name"], "Weekly sync summary.html");

    // A repeated key in the options is the bridge's argument error.
    auto twice = p.post("notes_export", R"({"id":)" + std::to_string(m.id) +
                                            R"(,"what":"summary","format":"md","opts":{"title":true,"title":false}})");
    EXPECT_EQ(twice.status, 400) << twice.body;

    auto library = p.post("templates_library");
    ASSERT_EQ(library.status, 200) << library.body;
    EXPECT_EQ(Json::parse(library.body).size(), 4u);
    auto in_call = p.post("notes_in_call");
    EXPECT_EQ(in_call.status, 200);
    EXPECT_EQ(in_call.body, "[]");
    auto engines = p.post("notes_engines");
    ASSERT_EQ(engines.status, 200) << engines.body;
    EXPECT_EQ(Json::parse(engines.body).size(), 4u) << engines.body;
    EXPECT_TRUE(p.end());
}

// A transcript redo with a custom speech service: the note shows "processing" at once, the
// worker sends the recording to the service and the note ends with the new transcript.
TEST(ExportProgram, ATranscriptRedoRunsThroughTheWorker) {
    testnet::FakeServer srv;
    srv.push(testnet::Reply{200, {}, R"({"segments":[{"start":0.3,"end":1.7,"text":" Budget is signed off. "}]})", 1500ms});
    Meeting m("{}");
    testkit::write_text(m.data / "settings.json",
                        R"({"notes": {"folder": ")" + (m.d / "Notes").string() +
                            R"("}, "speech": {"custom": [{"id": "custom-lab", "name": "Lab", "base_url": ")" +
                            srv.url("/lab/v1") + R"(", "model": "lab-1", "header": ""}]}})");
    testkit::HeadlessProgram p(m.data, m.d.path(), m.options());
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(testkit::wait_for([&] { return p.post("notes_get", Json{{"id", m.id}}.dump()).status == 200; }, 20s));

    auto engines = p.post("notes_engines");
    ASSERT_EQ(engines.status, 200) << engines.body;
    EXPECT_NE(engines.body.find(R"({"id":"custom-lab","name":"Lab","diarize":false,"configured":true,"models":[["lab-1","lab-1"]]})"),
              std::string::npos)
        << engines.body;

    auto redo = p.post("notes_regen_transcript",
                       Json{{"id", m.id}, {"engine", "custom-lab"}, {"model", "lab-1"}, {"diarize", false}}.dump());
    ASSERT_EQ(redo.status, 200) << redo.body;
    EXPECT_EQ(redo.body, "null");
    auto now = Json::parse(p.post("notes_get", Json{{"id", m.id}}.dump()).body);
    EXPECT_EQ(now["status"], "processing");
    EXPECT_EQ(now["stage"], "transcribing");
    auto missing = p.post("notes_regen_transcript",
                          Json{{"id", m.id + 50}, {"engine", "custom-lab"}, {"model", ""}, {"diarize", false}}.dump());
    EXPECT_EQ(missing.body, R"("Note not found")");

    const stdfs::path log = m.data / "logs" / "mondrel.log";
    const std::string processed = "note " + std::to_string(m.id) + " processed in ";
    ASSERT_TRUE(testkit::wait_for([&] { return testkit::read_text(log).find(processed) != std::string::npos; }, 30s))
        << testkit::read_text(log);
    EXPECT_TRUE(p.end());
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].target, "/lab/v1/audio/transcriptions");
    notes::Note n = row(m.data / "notes.db", m.id);
    EXPECT_EQ(n.status, "ready");
    ASSERT_EQ(n.segments.size(), 1u);
    EXPECT_EQ(n.segments[0].text, "Budget is signed off.");
}

// A summary redo with a chosen provider and model: the note shows "summarizing" at once and ends
// with the fake chat service's summary, asked for with that model.
TEST(ExportProgram, ASummaryRedoAsksTheChosenModel) {
    testnet::FakeServer chat;
    const Json content = {{"title", "Weekly sync"}, {"summary_md", "## Summary\nThe budget is signed off."}};
    const Json reply = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content.dump()}}}}})}};
    chat.push(testnet::Reply{200, {}, reply.dump(), 1500ms});
    Meeting m("{}");
    testkit::write_text(m.data / "settings.json",
                        R"({"notes": {"folder": ")" + (m.d / "Notes").string() +
                            R"("}, "llm": {"custom": [{"id": "llm-custom-lab", "name": "Lab model", "base_url": ")" +
                            chat.url("/v1") + R"(", "model": "m-1", "header": ""}]}})");
    testkit::HeadlessProgram p(m.data, m.d.path(), m.options());
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(testkit::wait_for([&] { return p.post("notes_get", Json{{"id", m.id}}.dump()).status == 200; }, 20s));

    auto redo = p.post("notes_regen_summary", Json{{"id", m.id}, {"template", "meeting-notes"},
                                                   {"llm", "llm-custom-lab"}, {"model", "m-7"}}.dump());
    ASSERT_EQ(redo.status, 200) << redo.body;
    EXPECT_EQ(redo.body, "null");
    auto now = Json::parse(p.post("notes_get", Json{{"id", m.id}}.dump()).body);
    EXPECT_EQ(now["status"], "processing");
    EXPECT_EQ(now["stage"], "summarizing");

    ASSERT_TRUE(testkit::wait_for(
        [&] { return Json::parse(p.post("notes_get", Json{{"id", m.id}}.dump()).body)["status"] == "ready"; }, 30s));
    EXPECT_TRUE(p.end());
    ASSERT_EQ(chat.requests().size(), 1u);
    const Json asked = Json::parse(chat.requests()[0].body);
    EXPECT_EQ(asked["model"], "m-7");
    EXPECT_NE(asked.dump().find("Budget is agreed."), std::string::npos);
    notes::Note n = row(m.data / "notes.db", m.id);
    ASSERT_TRUE(n.summary);
    EXPECT_NE(n.summary->find("The budget is signed off."), std::string::npos) << *n.summary;
}
