#pragma once
// A meeting recording over a real notes.db and note folders, with the capture and the live
// transcript replaced by a scripted stand-in: the parts, a sink that keeps every call in order,
// and the engine on a fake clock.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "edit_fixture.hpp"
#include "notes/recording.hpp"
#include "testkit/fake_clock.hpp"

namespace mondrel::notes::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The capture and live sides as a test scripts them.
struct FakeParts : RecordingParts {
    enum class Capture { Runs, Fails, Silent, Gone };
    Capture capture = Capture::Runs;
    std::string device_error = "No microphone found";
    std::optional<std::string> key;
    std::set<std::string> fast;  // live_ok models
    std::optional<std::string> for_language;

    std::mutex m;
    std::vector<std::string> calls;  // "deepgram <side> <language> <diarize>", "local <side> <model>"
    std::vector<capture::WriterStart> writers;
    std::vector<capture::AudioStart> audios;
    std::vector<std::string> voices;  // them.pcm paths given to the live voices

    // The real spool writer, and a capture that hands it one second of the microphone and ends.
    bool real_writer = false;

    std::optional<std::string> deepgram_key() override { return key; }
    bool live_ok(const std::string& id) override { return fast.count(id) > 0; }
    std::optional<std::string> model_for_language(const std::string&) override { return for_language; }
    void start_writer(NotesEngine& engine, capture::WriterStart w) override {
        if (real_writer) return capture::spawn_writer(engine, std::move(w));
        std::lock_guard g(m);
        writers.push_back(std::move(w));
    }
    void start_audio(NotesEngine&, capture::AudioStart a) override {
        if (capture == Capture::Runs) a.report.send(std::nullopt);
        if (capture == Capture::Fails) a.report.send(device_error);
        if (capture == Capture::Gone) return;
        if (real_writer) {
            std::vector<float> second(16000);
            for (size_t i = 0; i < second.size(); ++i) second[i] = float(i % 100) / 200.0f;
            a.chunks.send(capture::CaptureChunk{second, a.start + 1s, 0, 16000, capture::CaptureSide::Mic});
            a.chunks.reset();
        }
        std::lock_guard g(m);
        audios.push_back(std::move(a));
    }
    void start_deepgram(NotesEngine&, live::StreamSetup s) override {
        std::lock_guard g(m);
        calls.push_back("deepgram " + std::to_string(s.track.side) + " " + s.language.value_or("-") + " " +
                        (s.diarize ? "diarize" : "plain") + " " + s.model);
    }
    void start_local_live(NotesEngine&, live::LocalSetup s) override {
        std::lock_guard g(m);
        calls.push_back("local " + std::to_string(s.track.side) + " " + s.model);
    }
    void start_live_voices(NotesEngine&, const fs::path& them_pcm, const std::string&,
                           std::weak_ptr<live::LiveState>) override {
        std::lock_guard g(m);
        voices.push_back(them_pcm.string());
    }
    void start_clipboard(NotesEngine&, std::shared_ptr<std::atomic<bool>>) override {}

    // The writer of the n-th recording reports its sample count.
    void writer_reports(size_t n, uint64_t samples) {
        std::lock_guard g(m);
        writers.at(n).done.send(samples);
    }
};

// Every call of the sink in one list: the note events and the recording's calls.
struct OrderUi : FakeUi {
    std::vector<std::string> all;
    void emit_event(std::string_view name, std::string_view payload) override {
        FakeUi::emit_event(name, payload);
        std::lock_guard g(m);
        all.push_back(std::string(name) + " " + std::string(payload));
    }
    void recbar_state(const json::OJson& state) override {
        FakeUi::recbar_state(state);
        std::lock_guard g(m);
        all.push_back("recbar " + state.value("state", std::string()));
    }
    void play_sound(int tone) override {
        FakeUi::play_sound(tone);
        std::lock_guard g(m);
        all.push_back("sound " + std::to_string(tone));
    }
    void live_window(bool show) override {
        FakeUi::live_window(show);
        std::lock_guard g(m);
        all.push_back(std::string("live_window ") + (show ? "1" : "0"));
    }
    std::vector<std::string> take() {
        std::lock_guard g(m);
        return std::exchange(all, {});
    }
    std::string last_bar() {
        std::lock_guard g(m);
        return sink.empty() ? std::string() : sink.back();
    }
};

struct Rec {
    FakeClock clock;
    Engine f;
    OrderUi ui;
    std::shared_ptr<FakeParts> parts = std::make_shared<FakeParts>();
    settings::Settings s = settings::Settings::defaults();

    // On the fake clock unless the test needs real threads to answer in time.
    explicit Rec(bool real_time = false) : f(real_time ? real_clock() : clock) {
        s.profile.name = "Dana Scully";
        s.notes.folder = (f.dir.path() / "Notes").string();
        s.notes.live_transcript = false;
        f.e().services.settings = [this] { return s; };
        f.e().services.ui = &ui;
        f.e().services.recording_parts = parts;
    }
    NotesEngine& e() { return f.e(); }
    NotesCore& core() { return *f.core; }

    int64_t start(std::optional<platform::AppKind> app = std::nullopt) {
        std::optional<Started> st;
        {
            auto g = core().recording.lock();
            auto r = start_recording(e(), **g, app);
            EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
            if (!r) return 0;
            st = *r;
        }
        announce_start(e(), *st);
        return st->note_id;
    }
    std::shared_ptr<RecordingSession> session() {
        auto g = core().recording.lock();
        return **g;
    }
    std::optional<Note> row(int64_t id) {
        auto g = core().db_lock.lock();
        auto n = load_note(***g, id);
        return n.ok() ? *n : std::nullopt;
    }
    fs::path spool(int64_t id) { return f.dir.path() / "notes-spool" / std::to_string(id); }
    std::optional<Toast> shown_toast() { return core().toasts.current(clock.now()); }
};

}  // namespace mondrel::notes::testing
