// One take from samples to text: trimming, the speech check, the request, the filter, insertion,
// the history row and the pill.
#include "core/installed.hpp"
#include "dictation/process.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/dsp.hpp"
#include "core/log.hpp"
#include "dictation/speech.hpp"
#include "dictation_fixture.hpp"
#include "history/rows.hpp"
#include "keys/keys.hpp"
#include "net/fake_server.hpp"
#include "platform/secrets.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/clipboard.hpp"
#include "testkit/fakes/key_injector.hpp"
#include "testkit/fakes/secret_store.hpp"

namespace mondrel::dictation {
namespace {

using namespace std::chrono_literals;
using platform::FakeClipboard;

class FakeFocus : public platform::WindowFocus {
public:
    platform::ForegroundWindow fg{77, 200};
    std::vector<uint64_t> activated;
    platform::ForegroundWindow foreground() override { return fg; }
    bool activate(uint64_t w) override {
        activated.push_back(w);
        fg = {w, 200};
        return true;
    }
};

// Silence, a tone burst and silence at 48 kHz.
std::vector<float> spoken(double quiet_s = 0.5, double tone_s = 1.0, float amplitude = 0.3f) {
    const int rate = 48000;
    std::vector<float> out(static_cast<size_t>(quiet_s * rate), 0.0f);
    for (int i = 0; i < tone_s * rate; ++i) out.push_back(amplitude * static_cast<float>(std::sin(i * 0.0576)));
    out.resize(out.size() + static_cast<size_t>(quiet_s * rate), 0.0f);
    return out;
}

struct Process : testing::EngineFixture {
    std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeFocus> focus = std::make_shared<FakeFocus>();
    insert::TargetProbe probe;
    platform::FakeKeyInjector keys;
    ProcessDeps deps;
    std::vector<stt::AudioClip> requests;
    Result<Transcription, PillError> answer = ok_answer();
    static Transcription ok_answer() {
        Transcription t;
        t.result = {"hello world", "groq", "whisper-large-v3", 120};
        return t;
    }
    int mute_checks = 0;
    uint8_t muted = 0;
    std::optional<std::string> saved_path;
    std::optional<std::string> gpu;
    std::vector<uint64_t> watchdogs;

    static std::shared_ptr<insert::clipboard::ClipboardWorker> worker_for(std::shared_ptr<FakeClipboard> c) {
        return insert::clipboard::spawn_worker([c] { return c->backend(); });
    }
    Process() : EngineFixture(std::nullopt, nullptr) {
        **engine->clipboard.lock() = worker_for(clip);
        auto db = history::open_db(dir.path() / "history.db");
        EXPECT_TRUE(db);
        **engine->history->lock() = std::move(*db);
        probe.focus = focus;
        probe.own_pid = [] { return 100u; };
        probe.own_euid = [] { return 1000u; };
        probe.euid_of = [](uint32_t) { return std::optional<uint32_t>(1000); };
        probe.exe_path = [](uint32_t) { return std::optional<std::string>("/opt/Target"); };
        deps.transcribe = [this](const settings::Settings&, stt::AudioClip a) {
            requests.push_back(std::move(a));
            return answer;
        };
        deps.check_muted = [this](const std::optional<std::string>&) {
            ++mute_checks;
            return muted;
        };
        deps.find_unmuted = [](const std::optional<std::string>&) {
            return std::optional<audio::capture::InputDevice>(audio::capture::InputDevice{"pulse:usb", "USB mic"});
        };
        deps.save_audio = [this](const settings::Settings&, std::span<const float>) { return saved_path; };
        deps.gpu_note = [this] { return std::exchange(gpu, std::nullopt); };
        deps.probe = [this]() -> insert::TargetProbe& { return probe; };
        deps.keys = [this] { return &keys; };
        deps.start_watchdog = [this](std::shared_ptr<DictationUi>, uint64_t n) { watchdogs.push_back(n); };
    }
    ~Process() {
        clip->block(false);
        if (auto w = **engine->clipboard.lock()) insert::clipboard::quit(*w);
    }
    Take take_of(std::vector<float> samples, uint32_t rate = 48000) {
        Take t;
        t.samples = std::move(samples);
        t.sample_rate = rate;
        t.start_lag_ms = 30;
        t.released_at = clock.now();
        clock.advance(25ms);
        t.captured_at = clock.now();
        t.target_window_id = 77;
        return t;
    }
    void run(Take t) {
        engine->take_sent();
        process_take(*engine, std::move(t), deps);
    }
    std::vector<history::HistoryRow> rows() {
        auto g = engine->history->lock();
        auto r = history::search(***g, "", 50, 0);
        return r ? *r : std::vector<history::HistoryRow>{};
    }
    std::string clipboard_text() {
        for (const auto& e : clip->content())
            if (e.format == FakeClipboard::kText) return e.data;
        return "";
    }
};

TEST(ProcessTake, SpeechIsTranscribedInsertedAndStored) {
    Process p;
    log::Capture logs;
    p.run(p.take_of(spoken()));
    ASSERT_EQ(p.requests.size(), 1u);
    const auto& req = p.requests[0];
    EXPECT_EQ(req.file_name, "audio.wav");
    EXPECT_EQ(req.mime, "audio/wav");
    auto wav = audio::dsp::parse_wav(std::span(reinterpret_cast<const uint8_t*>(req.bytes.data()), req.bytes.size()));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 16000u);
    // Only the kept stretch: 1 s of tone, 240 ms before it, 360 ms after its last frame start.
    EXPECT_LT(wav->samples.size(), 32000u);
    EXPECT_GT(wav->samples.size(), 16000u);

    auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& r = rows[0];
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.text, "hello world");
    EXPECT_EQ(r.raw_text, "hello world");
    EXPECT_EQ(r.inserted_via, "paste");
    EXPECT_EQ(r.target_app, "target");
    EXPECT_EQ(r.provider, "groq");
    EXPECT_EQ(r.request_ms, 120);
    EXPECT_EQ(r.stop_ms, 25);
    EXPECT_EQ(r.start_lag_ms, 30);
    EXPECT_EQ(r.duration_ms, 2000);
    EXPECT_TRUE(r.total_ms && r.insert_ms && r.encode_ms);
    ASSERT_EQ(p.ui->rows.size(), 1u);
    EXPECT_EQ(p.ui->rows[0].id, r.id);
    EXPECT_NE(r.id, 0);
    EXPECT_EQ(p.clipboard_text(), "hello world ");  // pasted with the trailing blank
    EXPECT_EQ(p.keys.batches.size(), 1u);
    auto* done = std::get_if<pill::Done>(&p.ui->pills.back());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->via, "paste");
    EXPECT_FALSE(done->note);
    EXPECT_TRUE(p.ui->tones.empty());
    EXPECT_EQ(p.engine->pending_takes, 0u);
    EXPECT_FALSE(p.engine->busy);
    EXPECT_TRUE(logs.contains("inserted via paste into target: 11 chars"));
    EXPECT_EQ(p.watchdogs.size(), 1u);
    EXPECT_EQ(last_finished_take(), p.watchdogs[0]);
}

TEST(ProcessTake, SilenceMakesNoRequest) {
    for (bool is_short : {false, true}) {
        Process p;
        auto t = p.take_of(std::vector<float>(48000, 0.0001f));
        t.is_short = is_short;
        p.run(std::move(t));
        EXPECT_TRUE(p.requests.empty());
        EXPECT_EQ(p.mute_checks, 1);
        EXPECT_EQ(p.ui->last(), is_short ? PillState(pill::Hidden{}) : PillState(pill::NothingHeard{}));
        EXPECT_TRUE(p.rows().empty());
        EXPECT_FALSE(p.engine->busy);
    }
}

TEST(ProcessTake, MutedMicrophone) {
    struct Case {
        size_t samples;  // of zeros at 48 kHz
        uint8_t probe_says;
        int probes;
        bool muted;
    };
    const std::vector<Case> cases = {
        {14400, 0, 0, true},  // 300 ms of exact zeros: muted without asking
        {9600, 0, 1, false},  // 200 ms: the system is asked
        {9600, 1, 1, true},
        {9600, 2, 1, false},  // unknown
        {0, 0, 1, false},
    };
    for (const auto& c : cases) {
        Process p;
        p.muted = c.probe_says;
        p.run(p.take_of(std::vector<float>(c.samples, 0.0f)));
        EXPECT_EQ(p.mute_checks, c.probes) << c.samples;
        if (c.muted) {
            EXPECT_EQ(p.ui->last(), PillState(pill::MicMuted{pill::Microphone{"pulse:usb", "USB mic"}})) << c.samples;
            EXPECT_EQ(p.ui->tones, (std::vector<int>{3}));
        } else {
            EXPECT_EQ(p.ui->last(), PillState(pill::NothingHeard{})) << c.samples;
            EXPECT_TRUE(p.ui->tones.empty());
        }
    }
}

TEST(ProcessTake, FailedRequestKeepsTheRecordingWhenSavingIsOn) {
    for (bool saving : {true, false}) {
        Process p;
        p.answer = PillError{"Groq didn't answer", "speech"};
        if (saving) p.saved_path = (p.dir.path() / "qvr-1.ogg").string();
        p.run(p.take_of(spoken()));
        EXPECT_EQ(p.ui->last(), PillState(pill::Error{"Groq didn't answer", "speech"}));
        EXPECT_EQ(p.ui->tones, (std::vector<int>{3}));
        auto rows = p.rows();
        if (!saving) {
            EXPECT_TRUE(rows.empty());
            EXPECT_TRUE(p.ui->rows.empty());
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].status, "failed");
        EXPECT_EQ(rows[0].inserted_via, "copied");
        EXPECT_EQ(rows[0].audio_path, p.saved_path);
        EXPECT_EQ(rows[0].text, "");
        EXPECT_FALSE(rows[0].request_ms);
        ASSERT_EQ(p.ui->rows.size(), 1u);
        EXPECT_EQ(p.ui->rows[0].id, rows[0].id);
        EXPECT_TRUE(p.clip->writes().empty());
    }
}

TEST(ProcessTake, LikelyHallucinationIsDropped) {
    Process p;
    (*p.answer).result.text = "...";
    p.run(p.take_of(spoken()));
    EXPECT_EQ(p.ui->last(), PillState(pill::NothingHeard{}));
    EXPECT_TRUE(p.rows().empty());
    EXPECT_TRUE(p.keys.batches.empty());
}

TEST(ProcessTake, PillNoteOrder) {
    struct Case {
        bool mic_fallback;
        std::optional<std::string> gpu;
        bool offline;
        std::optional<std::string> fallback_from;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {true, "Graphics card unavailable, used the processor", true, "groq",
         "chosen mic missing: used system default"},
        {false, "Graphics card unavailable, used the processor", true, "groq",
         "Graphics card unavailable, used the processor"},
        {false, std::nullopt, true, "groq", "offline"},
        {false, std::nullopt, false, "groq", "via Deepgram"},
        {false, std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Process p;
        p.gpu = c.gpu;
        auto& t = *p.answer;
        t.answered_offline = c.offline;
        t.fallback_from = c.fallback_from;
        if (c.fallback_from) t.result.provider = "deepgram";
        auto take = p.take_of(spoken());
        take.mic_fallback = c.mic_fallback;
        p.run(std::move(take));
        auto* done = std::get_if<pill::Done>(&p.ui->pills.back());
        ASSERT_TRUE(done);
        EXPECT_EQ(done->note, c.note);
        EXPECT_FALSE(p.gpu);  // read and cleared
    }
}

TEST(ProcessTake, NoInsertTestModeOnlyStores) {
    Process p;
    p.deps.no_insert = true;
    p.run(p.take_of(spoken()));
    EXPECT_TRUE(p.keys.batches.empty());
    EXPECT_TRUE(p.clip->writes().empty());
    auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].inserted_via, "copied");
    auto* done = std::get_if<pill::Done>(&p.ui->pills.back());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->via, "copied");
}

TEST(ProcessTake, PillInFrontGivesTheFocusBack) {
    Process p;
    p.engine->pill_window_id = 5;
    p.focus->fg = {5, 100};  // our pill
    p.run(p.take_of(spoken()));
    EXPECT_EQ(p.focus->activated, (std::vector<uint64_t>{77}));
    EXPECT_EQ(p.rows().at(0).inserted_via, "paste");
}

TEST(ProcessTake, SlowSnapshotMeansNoRestore) {
    Process p;
    auto t = p.take_of(spoken());
    t.clipboard_snapshot = std::make_shared<SnapshotTask>();  // never finishes
    log::Capture logs;
    p.run(std::move(t));
    EXPECT_TRUE(logs.contains("clipboard snapshot still busy; not restoring it"));
    EXPECT_EQ(p.rows().at(0).inserted_via, "paste");
}

TEST(ProcessTake, WithoutAClipboardWorkerNothingIsReportedCopied) {
    Process p;
    if (auto w = std::exchange(**p.engine->clipboard.lock(), nullptr)) insert::clipboard::quit(*w);
    const PillState busy = pill::Notice{insert::kNoticeClipboardBusy};

    p.keys.refuse = true;
    p.run(p.take_of(spoken()));
    auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "hello world");
    EXPECT_EQ(rows[0].inserted_via, "copied");
    EXPECT_EQ(p.ui->last(), busy);

    p.keys.refuse = false;  // a paste without a clipboard is typed instead
    p.run(p.take_of(spoken()));
    EXPECT_EQ(p.rows().at(0).inserted_via, "type");

    p.focus->fg = {7, 100};  // our own window: only a copy would do, and there is no clipboard
    paste_last(*p.engine, "again", p.settings->snapshot(), p.probe, &p.keys);
    EXPECT_EQ(p.ui->last(), busy);
    EXPECT_TRUE(p.clip->writes().empty());
}

TEST(ProcessTake, ThroughAnOpenAiCompatibleServer) {
    platform::FakeSecretStore store;
    Installed<keys::KeyStore> key_store(&store);
    Installed<OfflineMemory> offline;
    testnet::FakeServer srv;
    srv.set_default(testnet::Reply{200, {}, R"({"text":"Dictated by the server."})"});
    Process p;
    p.set([&](settings::Settings& s) {
        s.speech.custom = {settings::CustomProvider{"custom-test", "Test", srv.url("/v1"), "m1", ""}};
        s.speech.primary = "custom-test";
        s.speech.fallback = std::nullopt;
    });
    p.deps.transcribe = default_process_deps(*p.engine).transcribe;
    p.run(p.take_of(spoken()));
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    std::optional<testnet::FormPart> file;
    for (auto& part : testnet::split_multipart(reqs[0]))
        if (part.file_name) file = part;
    ASSERT_TRUE(file);
    EXPECT_EQ(file->file_name, "audio.wav");
    auto wav = audio::dsp::parse_wav(std::span(reinterpret_cast<const uint8_t*>(file->data.data()), file->data.size()));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 16000u);
    auto rows = p.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Dictated by the server.");
    EXPECT_EQ(rows[0].provider, "custom-test");
    EXPECT_EQ(p.clipboard_text(), "Dictated by the server. ");
}

TEST(Watchdog, ShowsTheTimeOutOnlyForAnUnfinishedTake) {
    auto ui = std::make_shared<testing::RecordingUi>();
    FakeClock clock;
    watchdog(ui, last_finished_take() + 1, clock);
    EXPECT_EQ(clock.elapsed(), 15000ms);
    EXPECT_EQ(ui->last(), PillState(pill::Error{"Timed out after 15 s. Nothing was pasted", "speech"}));
    auto quiet = std::make_shared<testing::RecordingUi>();
    watchdog(quiet, last_finished_take(), clock);
    EXPECT_TRUE(quiet->pills.empty());
}

}  // namespace
}  // namespace mondrel::dictation
