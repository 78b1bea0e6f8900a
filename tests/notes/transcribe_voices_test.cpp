// The voices step of a note's final transcript, through transcribe_note with a fake Deepgram on
// 127.0.0.1, the generated speaker model and a real voices.db: unnamed speakers named by their
// voices, and a tag's voice learned. Tones stand for voices.
#include <gtest/gtest.h>

#include <cmath>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "edit_fixture.hpp"
#include "keys/keys.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "net/fake_server.hpp"
#include "net/runtime.hpp"
#include "notes/tracks/transcribe.hpp"
#include "stt/provider.hpp"
#include "testkit/fakes/secret_store.hpp"
#include "voices/db.hpp"
#include "voices/speaker_model.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using testnet::FakeServer;
using testnet::Reply;
namespace stdfs = std::filesystem;

namespace {

std::vector<float> sine(double hz, size_t n, double amplitude) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / 16000));
    return x;
}

std::string pcm(const std::vector<float>& x) {
    std::string out;
    for (float v : x) {
        const auto s = static_cast<int16_t>(std::lround(v * 32767));
        out.push_back(char(uint16_t(s) & 0xff));
        out.push_back(char(uint16_t(s) >> 8));
    }
    return out;
}

// s2 (voice 0) talks 0-6 s over 200 Hz, s3 (voice 1) 6-12 s over 1,000 Hz.
const char* kTwoVoices =
    R"({"results":{"utterances":[{"transcript":"Budget first.","start":0.0,"end":6.0,"speaker":0},)"
    R"({"transcript":"Then the roadmap.","start":6.0,"end":12.0,"speaker":1}]}})";

struct Fixture {
    FakeServer srv;
    net::Runtime rt{"mondrel-net", 2};
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store{&store};
    notes::testing::Engine env;
    settings::Settings s = settings::Settings::defaults();
    Installed<voices::VoicesDb> cell;
    speech_test::ModelsFolder models;
    Installed<voices::model::ModelCache> cache;

    Fixture() {
        stt::Endpoints e;
        e.deepgram = srv.url("");
        stt::set_endpoints(e);
        (void)keys::set("deepgram", "k");
        s.notes.folder = (env.dir.path() / "Notes").string();
        s.notes.diarize = true;
        s.voices.enabled = true;
        s.profile.name = "Dana Scully";
        env.engine->services.settings = [this] { return s; };
        env.engine->services.runtime = &rt;
        voices::set_data_dir(env.dir.path());
        stdfs::create_directories(local::voice_dir());
        stdfs::copy_file(speech_test::models() / "voice" / "qvr-voice-ecapa-1.onnx", voices::model_path());
        testkit::write_text(local::voice_dir() / "qvr.json", R"({"verified": true})");
        srv.set_default(Reply{200, {}, kTwoVoices});
    }
    ~Fixture() { stt::set_endpoints(stt::Endpoints{}); }

    voices::Print print_of(const std::vector<float>& x) {
        auto m = voices::model::load();
        EXPECT_TRUE(m.ok());
        const std::vector<voices::Span> all = {{0, x.size()}};
        auto e = voices::model::embed(**m, x, all);
        EXPECT_TRUE(e.ok() && e->has_value());
        return e && *e ? (*e)->print : voices::Print{};
    }
    void know(const std::string& name, const voices::Print& print) {
        auto l = voices::lock_db();
        ASSERT_TRUE(l.ok());
        ASSERT_TRUE(voices::insert_person(l->db(), name, print).ok());
    }
    std::vector<voices::Person> people() {
        auto l = voices::lock_db();
        return l ? voices::load_people(l->db()).value_or({}) : std::vector<voices::Person>{};
    }

    int64_t meeting(std::vector<VoiceTag> tags = {}) {
        Note n;
        n.created_at = "2026-12-17T09:00:00+00:00";
        n.title = "Planning";
        n.status = "processing";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.voice_tags = std::move(tags);
        const int64_t id = env.insert(n);
        const stdfs::path spool = env.dir.path() / "notes-spool" / std::to_string(id);
        stdfs::create_directories(spool);
        std::vector<float> them = sine(200, 6 * 16000, 0.3);
        const auto high = sine(1000, 6 * 16000, 0.3);
        them.insert(them.end(), high.begin(), high.end());
        testkit::write_text(spool / "them.pcm", pcm(them));
        testkit::write_text(spool / "mic.pcm", std::string(12 * 32000, '\0'));
        return id;
    }
    const Speaker& speaker(const Note& n, const std::string& key) {
        for (const auto& sp : n.speakers)
            if (sp.key == key) return sp;
        static Speaker none;
        ADD_FAILURE() << "no speaker " << key;
        return none;
    }
};

}  // namespace

TEST(TranscribeVoices, UnnamedSpeakersAreNamedByTheirVoicesAndMarkedHeard) {
    Fixture f;
    f.know("Nora", f.print_of(sine(200, 64'000, 0.5)));
    f.know("Pia", f.print_of(sine(1000, 64'000, 0.2)));
    const int64_t id = f.meeting();
    log::Capture logs;
    auto r = transcribe_note(f.env.e(), id, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;

    const Note n = f.env.stored(id);
    EXPECT_EQ(f.speaker(n, "s2").name, "Nora");
    EXPECT_TRUE(f.speaker(n, "s2").by_voice);
    EXPECT_EQ(f.speaker(n, "s3").name, "Pia");
    EXPECT_TRUE(logs.contains("voices: 2 speakers, 2 named, 0 suggested"));
    EXPECT_TRUE(logs.contains("note " + std::to_string(id) + ": voices in "));
    for (const auto& p : f.people()) EXPECT_EQ(p.meetings, 1u) << p.name;

    // A redo names them again without counting another meeting.
    auto again = transcribe_note(f.env.e(), id, TranscribeOptions{"deepgram", "", true});
    ASSERT_TRUE(again.ok());
    for (const auto& p : f.people()) EXPECT_EQ(p.meetings, 1u) << p.name;

    // With voice recognition off nothing is matched.
    f.s.voices.enabled = false;
    const int64_t off = f.meeting();
    ASSERT_TRUE(transcribe_note(f.env.e(), off, std::nullopt).ok());
    EXPECT_EQ(f.speaker(f.env.stored(off), "s2").name, "");
}

TEST(TranscribeVoices, ATaggedVoiceIsLearnedOrMovedToTheKnownPerson) {
    {
        Fixture f;
        // A tag on s2's time names a person voices.db doesn't know yet: learned from the tag.
        const int64_t id = f.meeting({VoiceTag{"Quinn", 0, 6000, true}});
        ASSERT_TRUE(transcribe_note(f.env.e(), id, std::nullopt).ok());
        const Note n = f.env.stored(id);
        EXPECT_EQ(f.speaker(n, "s2").name, "Quinn");
        EXPECT_FALSE(f.speaker(n, "s2").by_voice);
        auto people = f.people();
        ASSERT_EQ(people.size(), 0u) << "6 s of speech is under the 12 s a new person needs";
    }
    {
        Fixture f;
        // Quinn is known with another voice, and s2's voice is clearly Nora's: the tag moves.
        f.know("Quinn", f.print_of(sine(3000, 64'000, 0.3)));
        f.know("Nora", f.print_of(sine(200, 64'000, 0.5)));
        const int64_t id = f.meeting({VoiceTag{"Quinn", 0, 6000, true}});
        log::Capture logs;
        ASSERT_TRUE(transcribe_note(f.env.e(), id, std::nullopt).ok());
        const Note n = f.env.stored(id);
        EXPECT_EQ(f.speaker(n, "s2").name, "Nora");
        EXPECT_TRUE(f.speaker(n, "s2").by_voice);
        EXPECT_TRUE(logs.contains("note " + std::to_string(id) + ": a tag landed on another person's voice; named by voice"));
    }
}
