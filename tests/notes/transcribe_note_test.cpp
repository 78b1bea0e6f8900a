// A note's final transcript through a cloud service against a fake Deepgram on 127.0.0.1: what
// is sent for each track, what the note holds afterwards, and every way it fails.
#include "notes/tracks/transcribe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "history/history.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "edit_fixture.hpp"
#include "stt/provider.hpp"
#include "testkit/fakes/secret_store.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using testnet::FakeServer;
using testnet::Reply;
namespace stdfs = std::filesystem;

namespace {

// `samples` of a steady tone (or silence) as 16 kHz 16-bit little-endian samples.
std::string tone(size_t samples, int16_t level = 6000) {
    std::string out;
    for (size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<int16_t>((i % 36) < 18 ? level : -level);
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

// The spoken clip as spool bytes.
std::string spoken_clip() {
    std::string out;
    for (float x : speech_test::read_wav(speech_test::audio() / "speech.wav")) {
        const auto v = static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return out;
}

const char* kTwoVoices =
    R"({"results":{"utterances":[{"transcript":"The fine print first.","start":0.5,"end":1.25,"speaker":0},)"
    R"({"transcript":"Agreed.","start":2.0,"end":2.5,"speaker":1}]}})";

struct Fixture {
    FakeServer srv;
    net::Runtime rt{"mondrel-net", 2};
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    notes::testing::Engine env;
    settings::Settings s = settings::Settings::defaults();

    Fixture() {
        stt::Endpoints e;
        e.groq = e.openai = e.deepgram = e.elevenlabs = srv.url("");
        stt::set_endpoints(e);
        (void)keys::set("deepgram", "k");
        s.notes.folder = (env.dir.path() / "Notes").string();
        s.notes.diarize = true;
        s.dictation.language = "de";
        env.engine->services.settings = [this] { return s; };
        env.engine->services.runtime = &rt;
    }
    ~Fixture() { stt::set_endpoints(stt::Endpoints{}); }

    // A processing meeting note with spool files (none for a channel whose text is empty).
    int64_t meeting(const std::string& channels, const std::string& mic, const std::string& them) {
        Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Planning";
        n.status = "processing";
        n.source = "manual";
        n.channels = channels;
        n.template_id = "meeting-notes";
        const int64_t id = env.insert(n);
        const stdfs::path spool = env.dir.path() / "notes-spool" / std::to_string(id);
        stdfs::create_directories(spool);
        if (!mic.empty()) testkit::write_text(spool / "mic.pcm", mic);
        if (!them.empty()) testkit::write_text(spool / "them.pcm", them);
        return id;
    }
};

std::string lines_of(const Note& n) {
    std::string out;
    for (const auto& l : n.segments)
        out += l.speaker + " " + std::to_string(l.start_ms) + "-" + std::to_string(l.end_ms) + " " + l.text + "\n";
    return out;
}

}  // namespace

TEST(TranscribeNote, TheOtherSideIsSeparatedAndASilentMicIsNeverSent) {
    Fixture f;
    f.srv.push(Reply{200, {}, kTwoVoices});
    f.s.dictionary.replacements = {settings::Replacement{"fine print", "small print"}};
    const int64_t id = f.meeting("both", tone(32000, 0), tone(48000));

    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(*r);

    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/v1/listen?model=nova-3&smart_format=true&punctuate=true&utterances=true&mip_opt_out=true"
              "&diarize=true&language=de");
    EXPECT_EQ(reqs[0].header("Authorization"), "Token k");
    EXPECT_EQ(reqs[0].body.rfind("OggS", 0), 0u);

    const Note n = f.env.stored(id);
    EXPECT_EQ(lines_of(n), "s2 500-1250 The small print first.\ns3 2000-2500 Agreed.\n");
    ASSERT_EQ(n.speakers.size(), 3u);
    EXPECT_EQ(n.speakers[0].key, "me");
    EXPECT_EQ(n.speakers[0].number, 1u);
    EXPECT_EQ(n.speakers[1].key, "s2");
    EXPECT_EQ(n.stt, "Deepgram · nova-3");
    EXPECT_EQ(n.stage, "transcribing");
    EXPECT_EQ(n.status, "processing");
    // The upload copies are gone; the spool stays for the next steps.
    const stdfs::path spool = f.env.dir.path() / "notes-spool" / std::to_string(id);
    EXPECT_FALSE(stdfs::exists(spool / "them-up.ogg"));
    EXPECT_TRUE(stdfs::exists(spool / "them.pcm"));
}

TEST(TranscribeNote, BothTracksGoUpAndOnlyTheOtherSideIsSeparated) {
    Fixture f;
    // Both tracks hear the same words: the microphone's line is the other side's echo.
    f.srv.set_default(Reply{200, {}, R"({"results":{"utterances":[)"
                                     R"({"transcript":"Ship the build on Monday.","start":0.5,"end":1.25,"speaker":0}]}})"});
    const int64_t id = f.meeting("both", tone(48000), tone(48000));

    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const size_t separated = (reqs[0].target.find("&diarize=true") != std::string::npos) +
                             (reqs[1].target.find("&diarize=true") != std::string::npos);
    EXPECT_EQ(separated, 1u);
    const Note n = f.env.stored(id);
    EXPECT_EQ(lines_of(n), "s2 500-1250 Ship the build on Monday.\n");
}

TEST(TranscribeNote, TheMicrophoneIsNeverSeparatedAndAutoSendsNoLanguage) {
    Fixture f;
    f.s.dictation.language = "auto";
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t id = f.meeting("mic", tone(48000), "");

    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target,
              "/v1/listen?model=nova-3&smart_format=true&punctuate=true&utterances=true&mip_opt_out=true"
              "&detect_language=true");
    const Note n = f.env.stored(id);
    // Both turns are the user's and close together: one line.
    EXPECT_EQ(lines_of(n), "me 500-2500 The fine print first. Agreed.\n");
}

TEST(TranscribeNote, BothTracksSilentSendNothingAndAnswerNoLines) {
    Fixture f;
    const int64_t id = f.meeting("both", tone(32000, 0), tone(32000, 0));
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(*r);
    EXPECT_TRUE(f.srv.requests().empty());
    const Note n = f.env.stored(id);
    EXPECT_TRUE(n.segments.empty());
    EXPECT_EQ(n.stt, "Deepgram · nova-3");
}

TEST(TranscribeNote, FailuresGiveTheirSentenceAndLeaveOnlyTheStage) {
    struct Case {
        const char* label;
        std::string provider;
        bool key;
        std::optional<int> status;  // the server's answer; none: nothing listens
        bool audio = true;
        std::string error;
    };
    const Case cases[] = {
        {"not for notes", "x", true, 200, true, "x can't transcribe notes (no timestamps); pick Deepgram in Settings › Notes"},
        {"no key", "deepgram", false, 200, true, "Deepgram key missing"},
        {"401", "deepgram", true, 401, true, "Deepgram key rejected"},
        {"429", "deepgram", true, 429, true, "Deepgram rate limit hit"},
        {"500", "deepgram", true, 500, true, "Deepgram error 500"},
        {"closed port", "deepgram", true, std::nullopt, true, "No internet"},
        {"audio gone", "deepgram", true, 200, false, "The audio was removed, so the transcript can't be redone"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.s.notes.engine = c.provider;
        if (!c.key) (void)keys::set("deepgram", "");
        if (c.status) {
            f.srv.set_default(Reply{*c.status, {}, kTwoVoices});
        } else {
            stt::Endpoints e;
            e.deepgram = "http://127.0.0.1:9";
            stt::set_endpoints(e);
        }
        const int64_t id = c.audio ? f.meeting("both", tone(32000), tone(32000)) : f.meeting("both", "", "");
        Note before = f.env.stored(id);
        before.segments = {Segment{0, 900, "s2", "Earlier words.", {}}};
        f.env.save(before);

        auto r = transcribe_note(f.env.e(), id, std::nullopt);
        ASSERT_FALSE(r.ok()) << c.label;
        EXPECT_EQ(r.error().message, c.error) << c.label;
        const Note n = f.env.stored(id);
        EXPECT_EQ(lines_of(n), "s2 0-900 Earlier words.\n") << c.label;
        EXPECT_EQ(n.stt, "") << c.label;
        EXPECT_EQ(n.stage, "transcribing") << c.label;
    }
}

TEST(TranscribeNote, ARedoKeepsTheNamesTheUserGaveAndOtherFieldsSurvive) {
    Fixture f;
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t id = f.meeting("system", "", tone(48000));
    Note before = f.env.stored(id);
    before.speakers = {Speaker{"s1", 1, "Priya", false, "", false}, Speaker{"s2", 2, "", false, "", false}};
    before.segments = {Segment{0, 1300, "s1", "old words", {}}, Segment{1900, 2600, "s2", "old too", {}}};
    before.title = "Renamed by the user";
    f.env.save(before);

    auto r = transcribe_note(f.env.e(), id, TranscribeOptions{"deepgram", "nova-2", false});
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto reqs = f.srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target.find("diarize"), std::string::npos);
    EXPECT_NE(reqs[0].target.find("model=nova-2"), std::string::npos);

    const Note n = f.env.stored(id);
    EXPECT_EQ(lines_of(n), "s1 500-1250 The fine print first.\ns2 2000-2500 Agreed.\n");
    ASSERT_EQ(n.speakers.size(), 2u);
    EXPECT_EQ(n.speakers[0].name, "Priya");
    EXPECT_EQ(n.speakers[1].name, "");
    EXPECT_EQ(n.stt, "Deepgram · nova-2");
    EXPECT_EQ(n.title, "Renamed by the user");
}

TEST(TranscribeNote, AMissingNoteIsNotFound) {
    Fixture f;
    auto r = transcribe_note(f.env.e(), 999, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Note not found");
    EXPECT_TRUE(f.srv.requests().empty());
}

// The program's stop closes the key store and ends the network runtime: the job is cut short
// (the note stays for the next start) and nothing falls back to this PC.
TEST(TranscribeNote, TheProgramsStopCutsItShort) {
    for (const char* step : {"keyring", "network"}) {
        Fixture f;
        f.srv.set_default(Reply{200, {}, kTwoVoices});
        const int64_t id = f.meeting("both", tone(32000), tone(32000));
        if (std::string(step) == "keyring") {
            // A closed keyring answers nothing; the fake one forgets the key to do the same.
            (void)keys::set("deepgram", "");
            keys::close();
        } else {
            ASSERT_TRUE(f.rt.stop(std::chrono::seconds(5)));
        }
        auto r = transcribe_note(f.env.e(), id, std::nullopt);
        ASSERT_FALSE(r.ok()) << step;
        EXPECT_EQ(r.error().message, kCutByStop) << step;
        EXPECT_TRUE(f.srv.requests().empty()) << step;
        EXPECT_TRUE(f.env.stored(id).segments.empty()) << step;
    }
}

// An unreachable service with a local model installed: the note is transcribed on this PC and
// says so; no "not available" text is left anywhere.
TEST(TranscribeNote, AnUnreachableServiceFallsBackToThisPc) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support(true);
    Fixture f;
    f.s.dictation.language = "en";
    stt::Endpoints e;
    e.deepgram = "http://127.0.0.1:9";
    stt::set_endpoints(e);
    const int64_t id = f.meeting("mic", spoken_clip(), "");

    log::Capture logs;
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(*r);
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + ": deepgram unreachable, transcribing on this PC"));
    const Note n = f.env.stored(id);
    ASSERT_FALSE(n.segments.empty());
    for (const auto& l : n.segments) EXPECT_EQ(l.speaker, "me");
    EXPECT_EQ(n.stt, "On this PC · " + local::model_label(*local::find_model("parakeet-v2")));
    EXPECT_EQ(n.stage.value_or("").rfind("local ", 0), 0u);
    EXPECT_FALSE(n.error.has_value());
}

// The same failure without a local model is the network's sentence, and the program's stop
// before the fallback is neither.
TEST(TranscribeNote, WithoutALocalModelOrAfterTheStopThereIsNoFallback) {
    speech_test::ModelsFolder mf;  // empty
    for (const bool stopped : {false, true}) {
        Fixture f;
        stt::Endpoints e;
        e.deepgram = "http://127.0.0.1:9";
        stt::set_endpoints(e);
        f.env.engine->services.jobs = make_channel<NoteJob>();
        if (stopped) {
            mf.install("transducer", "parakeet-v2");
            mf.support(true);
            f.env.engine->services.jobs->close();
        }
        const int64_t id = f.meeting("mic", tone(32000), "");
        auto r = transcribe_note(f.env.e(), id, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, stopped ? kCutByStop : "No internet");
        EXPECT_EQ(f.env.stored(id).stage, "transcribing");
    }
}

TEST(TranscribeNote, TheProgramsStopDuringAnUploadCutsItShort) {
    Fixture f;
    Reply held{200, {}, kTwoVoices};
    held.hold = true;
    f.srv.set_default(held);
    const int64_t id = f.meeting("both", tone(32000), tone(32000));
    std::optional<Result<bool>> r;
    std::thread job([&] { r = transcribe_note(f.env.e(), id, std::nullopt); });
    ASSERT_TRUE(f.srv.wait_requests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(f.rt.stop(std::chrono::seconds(5)));
    job.join();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().message, kCutByStop);
    EXPECT_TRUE(f.env.stored(id).segments.empty());
}

// A dictation made into another program during the meeting: its microphone turn stays out.
TEST(TranscribeNote, ADictationsMicTurnIsLeftOut) {
    Fixture f;
    {
        auto db = history::open_db(f.env.dir.path() / "history.db");
        ASSERT_TRUE(db.ok()) << db.error().message;
        // Stored at 09:00:01.3 after 0.5 s of speaking and no wait: it covers the first turn.
        auto s = (*db)->run("INSERT INTO dictations (created_at, text, raw_text, duration_ms, total_ms, provider, "
                            "model, inserted_via) VALUES ('2026-12-17T09:00:01.300+00:00', 'w', 'w', 500, 0, "
                            "'groq', 'whisper', 'paste')");
        ASSERT_TRUE(s.ok()) << s.error().message;
    }
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t id = f.meeting("mic", tone(48000), "");
    log::Capture logs;
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(lines_of(f.env.stored(id)), "me 2000-2500 Agreed.\n");
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + ": 1 mic turns were dictation, left out"));

    // With the setting off the dictation's turn stays.
    f.s.notes.keep_dictation_out = false;
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t kept = f.meeting("mic", tone(48000), "");
    ASSERT_TRUE(transcribe_note(f.env.e(), kept, std::nullopt).ok());
    EXPECT_EQ(lines_of(f.env.stored(kept)), "me 500-2500 The fine print first. Agreed.\n");
}

TEST(TranscribeNote, ACustomServiceGetsItsHeaderUnlessTheNameIsBlank) {
    for (const char* name : {"X-Team", "   "}) {
        Fixture f;
        f.s.speech.custom = {settings::CustomProvider{"custom-lab", "Lab", f.srv.url("/lab/v1"), "lab-1", name}};
        f.s.notes.engine = "custom-lab";
        f.s.notes.engine_model = "lab-1";
        (void)keys::set("custom-lab#header", "blue");
        f.srv.set_default(Reply{200, {}, R"({"text":"Fine.","segments":[{"start":0.5,"end":1.0,"text":"Fine."}]})"});
        const int64_t id = f.meeting("mic", tone(32000), "");
        auto r = transcribe_note(f.env.e(), id, std::nullopt);
        ASSERT_TRUE(r.ok()) << r.error().message;
        auto reqs = f.srv.requests();
        ASSERT_EQ(reqs.size(), 1u) << name;
        EXPECT_EQ(reqs[0].target, "/lab/v1/audio/transcriptions");
        if (std::string(name) == "X-Team") EXPECT_EQ(reqs[0].header("X-Team"), "blue");
        else EXPECT_EQ(reqs[0].count("X-Team"), 0u);
        EXPECT_EQ(f.env.stored(id).stt, "Lab · lab-1");
    }
}

// The note deleted while its transcript is made: nothing is saved and the job still answers.
TEST(TranscribeNote, ANoteDeletedMidRunSavesNothing) {
    Fixture f;
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t id = f.meeting("mic", tone(48000), "");
    int saves = 0;
    f.env.engine->services.before_save = [&](int64_t at) {
        if (++saves != 2) return;  // the first save is the stage; the second the transcript
        auto g = f.env.core->db_lock.lock();
        ASSERT_TRUE(delete_note_row(***g, at).ok());
    };
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(saves, 2);
    auto g = f.env.core->db_lock.lock();
    auto gone = load_note(***g, id);
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
}

// A transcript that can't be saved is the job's failure, never a success with nothing kept.
TEST(TranscribeNote, ATranscriptThatCannotBeSavedFailsTheJob) {
    Fixture f;
    f.srv.push(Reply{200, {}, kTwoVoices});
    const int64_t id = f.meeting("mic", tone(48000), "");
    int saves = 0;
    f.env.engine->services.before_save = [&](int64_t at) {
        if (++saves < 2) return;  // the first save is the stage; then each try of the transcript's
        Note row = f.env.stored(at);
        row.title = "Changed " + std::to_string(saves);
        auto g = f.env.core->db_lock.lock();
        ASSERT_TRUE(save_note(***g, row).ok());
    };
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The note changed while it was being saved. Try again.");
    EXPECT_TRUE(f.env.stored(id).segments.empty());
}

// A reply slower than the limit is the service's timeout: never a reason to go to this PC.
TEST(TranscribeNote, AReplyPastTheLimitTimesOutWithoutFallback) {
    speech_test::ModelsFolder mf;
    mf.install("transducer", "parakeet-v2");
    mf.support(true);
    Fixture f;
    f.s.dictation.language = "en";
    Reply slow{200, {}, kTwoVoices};
    slow.delay = std::chrono::milliseconds(3000);
    f.srv.set_default(slow);
    const int64_t id = f.meeting("mic", tone(32000), "");
    auto r = transcribe_note(f.env.e(), id, std::nullopt, std::chrono::milliseconds(300));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Deepgram timed out");
    const Note n = f.env.stored(id);
    EXPECT_EQ(n.stage, "transcribing");
    EXPECT_EQ(n.stt, "");
}

// Input the program did not write itself: never a crash; a sentence or a step left out.
TEST(TranscribeNote, OddInputGivesASentenceOrASkippedStep) {
    struct Case {
        const char* label;
        std::string provider;
        std::string base_url;    // of the custom entry "custom-lab"
        std::string created_at;  // of the note
        std::string mic;         // spool bytes
        std::string result;      // "lines: ..." or the error
    };
    const Case cases[] = {
        {"unparsable created_at", "deepgram", "", "yesterday-ish", tone(48000),
         "lines: me 500-2500 The fine print first. Agreed.\n"},
        {"odd spool length", "deepgram", "", "2026-12-17T09:00:00+00:00", tone(48000) + "x",
         "lines: me 500-2500 The fine print first. Agreed.\n"},
        {"custom without base URL", "custom-lab", "", "2026-12-17T09:00:00+00:00", tone(48000), "No internet"},
        {"provider with CR/LF", "custom-lab\r\nX-Evil: 1", "http://127.0.0.1:9", "2026-12-17T09:00:00+00:00",
         tone(48000), "custom-lab\r\nX-Evil: 1 sent a bad reply"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.s.notes.engine = c.provider;
        f.s.speech.custom = {settings::CustomProvider{"custom-lab", "Lab", c.base_url, "lab-1", ""}};
        f.srv.set_default(Reply{200, {}, kTwoVoices});
        const int64_t id = f.meeting("mic", c.mic, "");
        Note n = f.env.stored(id);
        n.created_at = c.created_at;
        f.env.save(n);
        auto r = transcribe_note(f.env.e(), id, std::nullopt);
        const std::string got = r ? "lines: " + lines_of(f.env.stored(id)) : r.error().message;
        EXPECT_EQ(got, c.result) << c.label;
        // Only the lines come from a request; a refused provider or address sends nothing.
        EXPECT_EQ(f.srv.requests().size(), r ? 1u : 0u) << c.label;
    }
}
