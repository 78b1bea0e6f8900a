#pragma once
// A notes engine over a real notes.db and note folders in a temporary folder, with fakes for
// the neighbours the edits call.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/thread.hpp"
#include "notes/db.hpp"
#include "notes/edit.hpp"
#include "notes/engine.hpp"
#include "notes/files.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::notes::testing {

struct FakeUi : NotesUi {
    std::mutex m;
    std::vector<std::string> events;
    int pokes = 0;
    void emit_event(std::string_view name, std::string_view payload) override {
        std::lock_guard g(m);
        events.push_back(std::string(name) + " " + std::string(payload));
    }
    void poke_search() override {
        std::lock_guard g(m);
        ++pokes;
    }
    void refresh_tray() override {}
    // The recording sink's calls, in order: "recbar <json>", "sound <n>", "milestone",
    // "live_window <0|1>", "live <payload>".
    std::vector<std::string> sink;
    void recbar_state(const json::OJson& state) override {
        std::lock_guard g(m);
        sink.push_back("recbar " + json::write(state));
    }
    void play_sound(int tone) override {
        std::lock_guard g(m);
        sink.push_back("sound " + std::to_string(tone));
    }
    void usage_milestone() override {
        std::lock_guard g(m);
        sink.push_back("milestone");
    }
    void live_window(bool show) override {
        std::lock_guard g(m);
        sink.push_back(std::string("live_window ") + (show ? "1" : "0"));
    }
    void live_update(const live::LiveUpdate& u) override {
        std::lock_guard g(m);
        sink.push_back("live " + json::write(live::live_update_json(u)));
    }
};

struct Learned {
    std::string key, name, thread;
    int64_t note_id = 0;
};

struct FakeVoices : VoicesStore {
    bool on = true, model = true, started = true;
    std::mutex m;
    std::vector<std::pair<std::string, int64_t>> people;  // name, id
    std::vector<std::string> events;                      // "person kind detail"
    ChannelPtr<Learned> learned = make_channel<Learned>();
    bool enabled() override { return on; }
    bool model_present() override { return model; }
    bool ready() override { return started; }
    std::string today_label() override { return "16 Dec 2026"; }
    std::optional<int64_t> find_person(const std::string& name) override {
        std::lock_guard g(m);
        for (auto& [n, id] : people)
            if (n == name) return id;
        return std::nullopt;
    }
    Status add_event(int64_t person, const std::string& kind, const std::string& detail) override {
        std::lock_guard g(m);
        events.push_back(std::to_string(person) + " " + kind + " " + detail);
        return {};
    }
    void learn_from_speaker(const std::string& key, const std::string& name, int64_t note_id,
                            std::weak_ptr<NotesCore>) override {
        (void)learned->send(Learned{key, name, current_thread_name(), note_id});
    }
};

struct Engine {
    testkit::TempDir dir;
    std::shared_ptr<NotesCore> core;
    FakeUi ui;
    std::shared_ptr<FakeVoices> voices = std::make_shared<FakeVoices>();
    std::vector<NoteJob> jobs;
    std::vector<int64_t> outbox;
    bool llm = true;
    std::string profile = "Dana Scully";
    std::atomic<int> spawned{0};
    std::shared_ptr<NotesEngine> engine;

    explicit Engine(Clock& clock = real_clock()) {
        auto db = open_notes_db(dir.path() / "notes.db");
        core = std::make_shared<NotesCore>(std::move(db).value(), clock);
        NotesServices s;
        s.settings = [this] {
            auto st = settings::Settings::defaults();
            st.profile.name = profile;
            st.notes.folder = (dir.path() / "Notes").string();
            return st;
        };
        s.ui = &ui;
        s.summaries_available = [this](const settings::Settings&) { return llm; };
        s.queue_note = [this](NoteJob j) { jobs.push_back(j); };
        s.voices = voices;
        s.refresh_outbox = [this](int64_t id) { outbox.push_back(id); };
        s.spawn = [this](const std::string& name, std::function<void()> body) {
            ++spawned;
            spawn_named(name, std::move(body)).detach();
        };
        s.spool_root = dir.path() / "notes-spool";
        engine = std::make_shared<NotesEngine>(core, std::move(s));
    }

    NotesEngine& e() { return *engine; }

    std::filesystem::path folder_of(const std::string& name) { return dir.path() / "Notes" / name; }

    // A finished note with two other speakers, the user's side and four lines.
    static Note sample() {
        Note n;
        n.created_at = "2026-12-16T10:00:00+00:00";
        n.title = "Weekly";
        n.title_source = "user";
        n.status = "ready";
        n.source = "manual";
        n.channels = "both";
        n.template_id = "meeting-notes";
        n.speakers = {Speaker{"me", 1, "", true, "", false}, Speaker{"s2", 2, "", false, "Bob", false},
                      Speaker{"s3", 3, "Carla", false, "", true}};
        n.segments = {Segment{0, 1000, "me", "Hello all.", {}}, Segment{1000, 2000, "s2", "Hi there.", {}},
                      Segment{2000, 3000, "s3", "Morning.", {}}, Segment{3000, 4000, "s2", "Slides next.", {}}};
        return n;
    }

    int64_t insert(Note n) {
        if (n.folder.empty()) n.folder = folder_of("2026-12-16 " + n.title).string();
        auto g = core->db_lock.lock();
        auto id = insert_note(***g, n);
        return id.value();
    }

    Note stored(int64_t id) {
        auto g = core->db_lock.lock();
        auto r = load_note(***g, id);
        return r.value().value();
    }
    std::string row(int64_t id) { return serialize_note(stored(id)); }

    void save(const Note& n) {
        auto g = core->db_lock.lock();
        ASSERT_TRUE(save_note(***g, n).ok());
    }

    bool has_undo(int64_t id) {
        auto g = core->undo_copies.lock();
        return (*g)->count(id) > 0;
    }
    std::optional<Note> undo(int64_t id) {
        auto g = core->undo_copies.lock();
        auto it = (*g)->find(id);
        if (it == (*g)->end()) return std::nullopt;
        return it->second;
    }
    bool written(int64_t id) {
        auto g = core->written_at.lock();
        return (*g)->count(id) > 0;
    }
    size_t events() {
        std::lock_guard g(ui.m);
        return ui.events.size();
    }
};

}  // namespace mondrel::notes::testing
