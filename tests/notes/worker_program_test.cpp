// The notes worker in the running program (a headless test copy): a meeting an earlier run left
// recording is finished at the start, as far as the parts built so far go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include "audio/opus.hpp"
#include "core/sqlite.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "net/fake_server.hpp"
#include "notes/db.hpp"
#include "notes/files.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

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

}  // namespace

TEST(NotesWorkerProgram, AMeetingLeftRecordingIsTakenUpAtTheStart) {
    testkit::TempDir d;
    const stdfs::path data = d / "data", audio = d / "Audio";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json", R"({"recordings": {"folder": ")" + audio.string() +
                                                    R"("}, "notes": {"folder": ")" + (d / "Notes").string() + R"("}})");
    int64_t id = 0;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes::Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Planning";
        n.status = "recording";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.folder = notes::files::free_folder_path(d / "Notes", n).string();
        id = notes::insert_note(**db, n).value();
    }
    // 3 s reached the microphone's spool before the end, 2.5 s the other side's.
    const stdfs::path spool = data / "notes-spool" / std::to_string(id);
    stdfs::create_directories(spool);
    testkit::write_text(spool / "mic.pcm", tone(48000));
    testkit::write_text(spool / "them.pcm", tone(40000));

    testkit::HeadlessProgram program(data, d.path());
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    const std::string failed = "note " + std::to_string(id) + " processing failed after ";
    ASSERT_TRUE(testkit::wait_for([&] { return testkit::read_text(log).find(failed) != std::string::npos; }, 30s));
    EXPECT_TRUE(program.end());

    const std::string text = testkit::read_text(log);
    EXPECT_NE(text.find("note " + std::to_string(id) + " was left recording; finishing it"), std::string::npos);
    EXPECT_NE(text.find("note " + std::to_string(id) + ": audio saved, "), std::string::npos);
    EXPECT_NE(text.find(failed), std::string::npos);
    // The worker's threads end with the program's stop.
    EXPECT_EQ(text.find("did not end in time"), std::string::npos);
    // The transcript goes to the default service, whose key a test copy has no keyring for: the
    // note waits for a redo with its audio and spool.
    notes::Note n = row(data / "notes.db", id);
    EXPECT_EQ(n.status, "failed");
    EXPECT_EQ(n.error, "Deepgram key missing");
    EXPECT_EQ(n.duration_ms, 96000u / 32);
    ASSERT_TRUE(n.audio_path);
    const stdfs::path ogg = *n.audio_path;
    EXPECT_EQ(ogg.parent_path(), audio / "Notes");
    EXPECT_TRUE(std::regex_match(ogg.filename().string(),
                                 std::regex("qvr-note-\\d{8}-\\d{6}-" + std::to_string(id) + "\\.ogg")));
    auto decoded = audio::opus::decode_mono(ogg);
    ASSERT_TRUE(decoded.ok());
    EXPECT_NEAR(static_cast<double>(decoded->size()), 48000.0, 1000.0);
    EXPECT_TRUE(stdfs::exists(spool / "mic.pcm"));
    EXPECT_FALSE(stdfs::exists(ogg.string() + ".part"));
}

// A custom speech service needs no key, so a test copy reaches it: both tracks go up at once and
// the note ends with the merged transcript, its service's label and (no language model key set up)
// ready without a summary, saying why.
TEST(NotesWorkerProgram, AMeetingLeftRecordingEndsWithItsTranscript) {
    testnet::FakeServer srv;
    // One reply per track; which track gets which depends on the order they arrive in.
    srv.push(testnet::Reply{200, {}, R"({"segments":[{"start":0.2,"end":1.1,"text":" Budget review first. "}]})"});
    srv.push(testnet::Reply{200, {}, R"({"segments":[{"start":1.6,"end":2.4,"text":"Sounds fine by me."}]})"});
    testkit::TempDir d;
    const stdfs::path data = d / "data", audio = d / "Audio";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json",
                        R"({"recordings": {"folder": ")" + audio.string() + R"("}, "notes": {"folder": ")" +
                            (d / "Notes").string() +
                            R"(", "engine": "custom-lab", "engine_model": "lab-1"}, "speech": {"custom": [)"
                            R"({"id": "custom-lab", "name": "Lab", "base_url": ")" +
                            srv.url("/lab/v1") + R"(", "model": "lab-1", "header": ""}]}})");
    int64_t id = 0;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes::Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Planning";
        n.status = "recording";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.folder = notes::files::free_folder_path(d / "Notes", n).string();
        id = notes::insert_note(**db, n).value();
    }
    const stdfs::path spool = data / "notes-spool" / std::to_string(id);
    stdfs::create_directories(spool);
    testkit::write_text(spool / "mic.pcm", tone(48000));
    testkit::write_text(spool / "them.pcm", tone(40000));

    testkit::HeadlessProgram program(data, d.path());
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    const std::string processed = "note " + std::to_string(id) + " processed in ";
    ASSERT_TRUE(testkit::wait_for([&] { return testkit::read_text(log).find(processed) != std::string::npos; }, 30s))
        << testkit::read_text(log);
    EXPECT_TRUE(program.end());

    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        EXPECT_EQ(r.target, "/lab/v1/audio/transcriptions");
        auto parts = testnet::split_multipart(r);
        bool has_file = false;
        for (const auto& p : parts)
            if (p.name == "file") has_file = p.data.rfind("OggS", 0) == 0;
        EXPECT_TRUE(has_file);
    }
    const std::string text = testkit::read_text(log);
    EXPECT_NE(text.find("note " + std::to_string(id) + ": transcribed in "), std::string::npos);
    EXPECT_NE(text.find("(custom-lab lab-1): mic 1 turns, other 1 turns"), std::string::npos);

    notes::Note n = row(data / "notes.db", id);
    EXPECT_EQ(n.status, "ready");
    EXPECT_EQ(n.summary, std::nullopt);
    EXPECT_EQ(n.error, "Add your OpenRouter key in Settings \u203a Language models to get summaries");
    EXPECT_EQ(n.stt, "Lab · lab-1");
    ASSERT_EQ(n.segments.size(), 2u);
    EXPECT_EQ(n.segments[0].text, "Budget review first.");
    EXPECT_EQ(n.segments[0].start_ms, 200u);
    EXPECT_EQ(n.segments[1].text, "Sounds fine by me.");
    EXPECT_EQ(n.segments[1].end_ms, 2400u);
    std::set<std::string> keys{n.segments[0].speaker, n.segments[1].speaker};
    EXPECT_EQ(keys, (std::set<std::string>{"me", "s2"}));
    ASSERT_EQ(n.speakers.size(), 2u);
    EXPECT_EQ(n.speakers[0].key, "me");
    EXPECT_EQ(n.speakers[1].key, "s2");
}

// The notes engine set to a model on this PC (the generated recogniser, Silero in the support
// folder): the meeting is transcribed here without any network and ends ready.
TEST(NotesWorkerProgram, AMeetingLeftRecordingIsTranscribedOnThisPc) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support(true);
    testkit::TempDir d;
    const stdfs::path data = d / "data", audio = d / "Audio";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json",
                        R"({"recordings": {"folder": ")" + audio.string() + R"("}, "notes": {"folder": ")" +
                            (d / "Notes").string() + R"(", "engine": "local:parakeet-v2", "diarize": false}})");
    int64_t id = 0;
    {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        notes::Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Roadmap";
        n.status = "recording";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.folder = notes::files::free_folder_path(d / "Notes", n).string();
        id = notes::insert_note(**db, n).value();
    }
    // The user spoke the clip; the other side stayed silent.
    std::string mic;
    for (float x : speech_test::read_wav(speech_test::audio() / "speech.wav")) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        mic.push_back(static_cast<char>(v & 0xff));
        mic.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    const stdfs::path spool = data / "notes-spool" / std::to_string(id);
    stdfs::create_directories(spool);
    testkit::write_text(spool / "mic.pcm", mic);
    testkit::write_text(spool / "them.pcm", std::string(mic.size(), '\0'));

    testkit::HeadlessOptions o;
    o.env["MONDREL_MODELS_DIR"] = mf.path().string();
    testkit::HeadlessProgram program(data, d.path(), o);
    ASSERT_TRUE(program.ready()) << program.error();
    const stdfs::path log = data / "logs" / "mondrel.log";
    const std::string processed = "note " + std::to_string(id) + " processed in ";
    ASSERT_TRUE(testkit::wait_for([&] { return testkit::read_text(log).find(processed) != std::string::npos; }, 60s))
        << testkit::read_text(log);
    EXPECT_TRUE(program.end());

    const std::string text = testkit::read_text(log);
    EXPECT_NE(text.find("(local:parakeet-v2 parakeet-v2): mic "), std::string::npos) << text;
    EXPECT_NE(text.find(" turns, other 0 turns"), std::string::npos) << text;
    notes::Note n = row(data / "notes.db", id);
    EXPECT_EQ(n.status, "ready");
    EXPECT_EQ(n.stage, std::nullopt);
    EXPECT_EQ(n.stt, "On this PC \u00b7 " + local::model_label(*local::find_model("parakeet-v2")));
    ASSERT_FALSE(n.segments.empty());
    for (const auto& l : n.segments) {
        EXPECT_EQ(l.speaker, "me");
        EXPECT_FALSE(l.text.empty());
        EXPECT_GE(l.start_ms, 700u);  // after the clip's first second of silence, less the detector's margin
        EXPECT_LE(l.end_ms, mic.size() / 32);
    }
    ASSERT_EQ(n.speakers.size(), 1u);
    EXPECT_EQ(n.speakers[0].key, "me");
}
