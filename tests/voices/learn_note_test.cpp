// Learning a voice from a finished note after its speaker was named: the store's entry over a
// real notes.db, the note's spool audio (tones standing for voices), the generated speaker model
// and a real voices.db.
#include <gtest/gtest.h>

#include <cmath>

#include "core/installed.hpp"
#include "core/log.hpp"
#include "local/models.hpp"
#include "local/speech_fixture.hpp"
#include "notes/edit_fixture.hpp"
#include "notes/tracks/sources.hpp"
#include "testkit/testkit.hpp"
#include "voices/learn_note.hpp"
#include "voices/naming.hpp"
#include "voices/speaker_model.hpp"
#include "voices/store.hpp"

namespace mondrel::voices {
namespace {

using notes::Segment;
using notes::Speaker;

// 16-bit little-endian samples of a tone for [from_ms, to_ms) of a spool file.
void put_tone(std::string& pcm, uint64_t from_ms, uint64_t to_ms, double hz) {
    const size_t end = to_ms * 16 * 2;
    if (pcm.size() < end) pcm.resize(end, '\0');
    for (size_t i = from_ms * 16; i < to_ms * 16; ++i) {
        const auto v = static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * hz * double(i) / 16000)));
        pcm[2 * i] = char(uint16_t(v) & 0xff);
        pcm[2 * i + 1] = char(uint16_t(v) >> 8);
    }
}

struct Place {
    notes::testing::Engine engine;
    Installed<VoicesDb> cell;
    speech_test::ModelsFolder models;
    Installed<model::ModelCache> cache;
    Place() {
        set_data_dir(engine.dir.path());  // voices.db and notes-spool side by side, as in the program
        stdfs::create_directories(local::voice_dir());
        stdfs::copy_file(speech_test::models() / "voice" / "qvr-voice-ecapa-1.onnx", model_path());
        testkit::write_text(local::voice_dir() / "qvr.json", R"({"verified": true})");
    }
    // A meeting where s2 talks 0-14 s over a 200 Hz tone and s3 14-20 s over 1,000 Hz.
    int64_t note(const std::function<void(notes::Note&)>& change = {}) {
        notes::Note n = notes::testing::Engine::sample();
        n.speakers = {Speaker{"me", 1, "", true, "", false}, Speaker{"s2", 2, "", false, "", false},
                      Speaker{"s3", 3, "", false, "", false}};
        n.segments = {Segment{0, 7000, "s2", "First half.", {}}, Segment{7000, 14000, "s2", "Second half.", {}},
                      Segment{14000, 20000, "s3", "Another voice.", {}}, Segment{20000, 21000, "me", "Thanks.", {}}};
        if (change) change(n);
        const int64_t id = engine.insert(n);
        const auto folder = notes::spool_folder(engine.e().services.spool_root, id);
        stdfs::create_directories(folder);
        std::string them;
        put_tone(them, 0, 14000, 200);
        put_tone(them, 14000, 20000, 1000);
        testkit::write_text(folder / "them.pcm", them);
        testkit::write_text(folder / "mic.pcm", std::string(21000 * 32, '\0'));
        return id;
    }
    std::vector<Person> people() {
        auto l = lock_db();
        EXPECT_TRUE(l.ok());
        return l ? load_people(l->db()).value_or({}) : std::vector<Person>{};
    }
};

TEST(VoiceLearnFromNote, NamingASpeakerLearnsItsVoiceFromTheNotesAudio) {
    Place p;
    const int64_t id = p.note();
    Store store([] { return true; });
    log::Capture logs;
    store.learn_from_speaker("s2", "Nora", id, p.engine.core);
    auto people = p.people();
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].name, "Nora");
    ASSERT_EQ(people[0].print.size(), 192u);
    EXPECT_TRUE(logs.contains("voices: new person (14 s of speech, from naming a speaker)"));

    // The print is s2's tone, not s3's: the 1,000 Hz stretch of the same note is far from it.
    auto m = model::load();
    ASSERT_TRUE(m.ok());
    std::vector<float> samples = notes::load_note_audio(p.engine.e().services.spool_root, p.engine.stored(id)).value();
    const std::vector<Span> s3 = {{14000 * 16, 20000 * 16}};
    auto other = model::embed(**m, samples, s3);
    ASSERT_TRUE(other.ok() && other->has_value());
    EXPECT_LT(similarity(people[0].print, (*other)->print), 0.5f);

    // Naming s2 again strengthens the same person.
    store.learn_from_speaker("s2", "nora", id, p.engine.core);
    EXPECT_EQ(p.people().at(0).samples, 2u);
}

TEST(VoiceLearnFromNote, ImportedLeftOutMissingOrShortSpeakersTeachNothing) {
    Place p;
    const auto spool = p.engine.e().services.spool_root;
    {
        const int64_t id = p.note([](notes::Note& n) { n.imported = notes::Imported{"Otterly", "2026-12-01", "", true}; });
        log::Capture logs;
        learn_from_note(spool, id, "s2", "Nora", p.engine.core);
        EXPECT_TRUE(logs.lines().empty());
    }
    {
        const int64_t id = p.note([](notes::Note& n) {
            n.exclusions.items.push_back(notes::Exclusion{"s2", "Speaker 2", true, {}});
        });
        log::Capture logs;
        learn_from_note(spool, id, "s2", "Nora", p.engine.core);
        EXPECT_TRUE(logs.contains("note " + std::to_string(id) + ": a speaker left out of the note isn't learned"));
    }
    {
        // s2 speaks only a second: no print at all.
        const int64_t id = p.note([](notes::Note& n) { n.segments = {Segment{0, 1000, "s2", "Hi.", {}}}; });
        log::Capture logs;
        learn_from_note(spool, id, "s2", "Nora", p.engine.core);
        EXPECT_TRUE(logs.contains("voices: Not learned: not enough clear speech"));
    }
    {
        // The notes core gone: the thread ends quietly.
        const int64_t id = p.note();
        std::weak_ptr<notes::NotesCore> gone;
        learn_from_note(spool, id, "s2", "Nora", gone);
    }
    EXPECT_TRUE(p.people().empty());
}

}  // namespace
}  // namespace mondrel::voices
