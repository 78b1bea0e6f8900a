#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "core/installed.hpp"
#include "testkit/fake_ports.hpp"
#include "core/log.hpp"
#include "core/thread.hpp"
#include "core/sqlite.hpp"
#include "keys/keys.hpp"
#include "lib/core_start.hpp"
#include "lib/setup.hpp"
#include "lib/updates.hpp"
#include "lib/wiring.hpp"
#include "notes/store.hpp"
#include "llm/store.hpp"
#include "local/gpu_state.hpp"
#include "settings/settings.hpp"
#include "notices/notices.hpp"
#include "notes/engine.hpp"
#include "platform/pulse_backend.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/fakes/audio_backend.hpp"
#include "testkit/fakes/clipboard.hpp"
#include "testkit/fakes/hotkeys.hpp"
#include "testkit/held_secrets.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::lib {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

int64_t user_version(const stdfs::path& p) {
    auto db = sql::Db::open(p);
    if (!db) return -1;
    auto v = (*db)->user_version();
    return v ? *v : -1;
}

class CoreStart : public ::testing::Test {
protected:
    Installed<NoticeList> notices;
    void SetUp() override {
        events.keep_history(true);
        platform::FakeAudioBackend::Device mic;
        mic.info.id = "mic-1";
        mic.info.name = "Desk mic";
        mic.info.input = true;
        audio->add(mic);
        audio->set_default_input("mic-1");
    }
    std::shared_ptr<state::AppState> make_state(bool keep_mic_ready) {
        settings::Settings s;
        s.audio.keep_mic_ready = keep_mic_ready;
        s.audio.input_device = "mic-1";
        return std::make_shared<state::AppState>(dir.path(), s);
    }
    CoreParts parts(hotkey::BackendFactory hk = {}) {
        CoreParts p;
        p.engine.audio.backend = audio;
        p.engine.clipboard = [c = clipboard] { return c->backend(); };
        p.hotkeys = hk ? hk : [] { return std::unique_ptr<platform::HotkeyBackend>(new platform::FakeHotkeys()); };
        p.threads = &owner.threads;
        Owner* o = &owner;
        p.at_stop = [o](std::function<void()> stop) { o->stops.push_back(std::move(stop)); };
        return p;
    }
    testkit::TempDir dir;
    shell::Events events;
    testkit::FakePorts fake;
    testkit::FakePorts::Members& on = fake.on;
    std::shared_ptr<platform::FakeAudioBackend> audio = std::make_shared<platform::FakeAudioBackend>();
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    // A clock a test hands to the start; it outlives the start's threads.
    FakeClock fake_clock;
    // The threads the start makes, ended as the program's stop ends them, before the rest of the
    // fixture (and the test's clock) goes: they use the ports, the events and the clock.
    struct Owner {
        std::vector<std::function<void()>> stops;
        OwnedThreads threads;
        ~Owner() {
            // The hotkey thread is left running: the process-wide control handle (the first
            // start's) keeps its fake's waker, which must not outlive the fake. It touches
            // nothing of the fixture's.
            for (auto& stop : stops) stop();
            threads.request_stop();
            (void)threads.join_for(std::chrono::milliseconds(500));
            // The jobs the start left (the model-list refresh reads keys on one) end here: a job
            // still ending as the process exits races the crypto library's own clean-up.
            (void)background_jobs().join_for(std::chrono::seconds(5));
        }
    } owner;
};

TEST_F(CoreStart, FreshFolderCreatesBothDatabasesAndPublishesEngines) {
    auto st = make_state(false);
    int trays = 0;
    std::shared_ptr<notes::NotesEngine> worker_got;
    on.refresh_tray = [&] { ++trays; };
    on.notes_worker_start = [&](std::shared_ptr<notes::NotesEngine> e) {
        worker_got = e;
        // The engine is in the state before its worker starts.
        EXPECT_TRUE(st->notes_engine().ok());
    };
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    EXPECT_EQ(user_version(dir.path() / "history.db"), 3);
    EXPECT_EQ(user_version(dir.path() / "notes.db"), 8);
    EXPECT_TRUE(st->dictation_engine().ok());
    ASSERT_TRUE(st->notes_engine().ok());
    EXPECT_EQ(worker_got, *st->notes_engine());
    EXPECT_EQ(trays, 1);
    EXPECT_EQ((*st->notes_engine())->services.spool_root, dir.path() / "notes-spool");
    EXPECT_FALSE(stdfs::exists(dir.path() / "notes-spool"));
    // keep_mic_ready off: the microphone is left alone.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(audio->opens(), 0);
    ASSERT_TRUE(emit_core_ready(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}).ok());
    auto h = events.history();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back().name, "core-ready");
    EXPECT_EQ(h.back().payload, "null");
}

// A note job a command sends after the core is published but before the worker runs waits in
// the queue, and the program's end closes the queue.
TEST_F(CoreStart, AJobSentBeforeTheNotesWorkerStartsRunsOnceItDoes) {
    auto st = make_state(false);
    std::shared_ptr<notes::NotesEngine> engine;
    on.notes_worker_start = [&](std::shared_ptr<notes::NotesEngine> e) { engine = e; };
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    ASSERT_TRUE(engine);
    notes::Note n;
    n.created_at = "2026-12-17T09:00:00+00:00";
    n.title = "Review";
    n.status = "ready";
    n.template_id = "meeting-notes";
    int64_t id = 0;
    {
        auto g = engine->core->db_lock.lock();
        id = notes::insert_note(***g, n).value();
    }
    notes::NoteJob job{notes::NoteJob::Kind::RedoSummary, id, "meeting-notes"};
    job.asked = true;
    engine->services.queue_note(job);

    NotesWorker worker(owner.threads);
    worker.notes_worker_start(engine);
    // No language model is set up: the job ran and the note, still ready, says why it has no
    // summary.
    ASSERT_TRUE(wait_for([&] {
        auto note = notes::get_note(*engine->core, id);
        return note && note->error.has_value();
    }));
    const auto done = notes::get_note(*engine->core, id);
    EXPECT_EQ(done->status, "ready");
    EXPECT_NE(done->error->find("key"), std::string::npos) << *done->error;

    EXPECT_FALSE(engine->services.jobs->closed());
    for (auto& stop : owner.stops) stop();
    EXPECT_TRUE(engine->services.jobs->closed());
}

// An update waits for note jobs as it waits for a recording.
TEST_F(CoreStart, NoteJobsQueuedOrRunningHoldAnUpdateBack) {
    auto st = make_state(false);
    std::shared_ptr<notes::NotesEngine> engine;
    on.notes_worker_start = [&](std::shared_ptr<notes::NotesEngine> e) { engine = e; };
    ports::RecordingState recording = ports::RecordingState::None;
    on.recording_state = [&] { return recording; };
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    ports::RecordingPort& port = *fake.ports().recording;
    EXPECT_FALSE(notes_busy(port, nullptr));
    EXPECT_FALSE(notes_busy(port, engine));
    recording = ports::RecordingState::Paused;
    EXPECT_TRUE(notes_busy(port, nullptr));
    recording = ports::RecordingState::None;

    engine->services.queue_note(notes::NoteJob{notes::NoteJob::Kind::Finish, 5});
    EXPECT_TRUE(notes_busy(port, engine));
    NotesWorker worker(owner.threads);
    worker.notes_worker_start(engine);
    EXPECT_TRUE(wait_for([&] { return !notes_busy(port, engine); }));
}

TEST_F(CoreStart, DictationEventsFromTheStateReachTheDictationThread) {
    auto st = make_state(false);
    std::mutex m;
    std::vector<uint32_t> kinds;
    on.run_keys = [&](ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine>) {
        while (auto ev = events->recv()) {
            std::lock_guard lk(m);
            kinds.push_back(ev->kind);
        }
    };
    st->send_dictation_event(hotkey::KeyEvent{hotkey::Escape, {}});  // before the start: dropped
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    st->send_dictation_event(hotkey::KeyEvent{hotkey::PasteLast, {}});
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lk(m);
        return !kinds.empty();
    }));
    std::lock_guard lk(m);
    EXPECT_EQ(kinds, std::vector<uint32_t>{hotkey::PasteLast});
}

TEST_F(CoreStart, KeepMicReadyOpensTheMicrophoneOnce) {
    auto st = make_state(true);
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    EXPECT_TRUE(wait_for([&] { return audio->opens() >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(audio->opens(), 1);
}

TEST_F(CoreStart, CommandsWaitWhileTheHotkeyThreadStarts) {
    auto st = make_state(false);
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::promise<void> reached;
    auto hk = [gate, &reached] {
        reached.set_value();
        gate.wait();
        return std::unique_ptr<platform::HotkeyBackend>(new platform::FakeHotkeys());
    };
    std::thread t([&] { (void)start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts(hk)); });
    reached.get_future().wait();
    auto e = st->dictation_engine();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Still starting; try again in a moment");
    go.set_value();
    t.join();
    EXPECT_TRUE(st->dictation_engine().ok());
}

TEST_F(CoreStart, DamagedHistoryIsRecoveredAndStartGoesOn) {
    testkit::write_text(dir.path() / "history.db", std::string(4096, 'x'));
    auto st = make_state(false);
    ASSERT_TRUE(start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts()).ok());
    EXPECT_EQ(user_version(dir.path() / "history.db"), 3);
    bool damaged_copy = false;
    for (auto& e : stdfs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("history.db.damaged-", 0) == 0) damaged_copy = true;
    EXPECT_TRUE(damaged_copy);
    EXPECT_TRUE(st->dictation_engine().ok());
}

TEST_F(CoreStart, NotesDatabaseThatCantOpenFailsAfterDictationStarted) {
    stdfs::create_directories(dir.path() / "notes.db");  // a folder: neither opened nor recovered
    auto st = make_state(false);
    auto s = start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()}, parts());
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(s.error().message.empty());
    EXPECT_TRUE(stdfs::exists(dir.path() / "history.db"));
    EXPECT_FALSE(st->notes_engine().ok());
    EXPECT_FALSE(st->dictation_engine().ok());
}

TEST_F(CoreStart, IdlePillShownOnlyWhenAsked) {
    for (bool shown : {false, true}) {
        settings::Settings s;
        s.general.show_idle_pill = shown;
        auto settings = std::make_shared<state::SharedSettings>(dir.path(), s);
        int hides = 0;
        on.pill_exists = [] { return true; };
        on.pill_hide = [&] { ++hides; };
        show_idle_pill(AppHandle{&events, &fake.ports(), settings, nullptr});
        EXPECT_EQ(hides, shown ? 1 : 0);
    }
}

}  // namespace
}  // namespace mondrel::lib

namespace mondrel::lib {
namespace {

// The whole setup in this process (it registers the process-wide state, so once per test).
class WholeSetup : public CoreStart {
protected:
    struct Seen {
        std::mutex m;
        std::vector<std::string> calls;
        std::optional<uint64_t> drill;
        void add(const std::string& c) {
            std::lock_guard lk(m);
            calls.push_back(c);
        }
        bool has(const std::string& c) {
            std::lock_guard lk(m);
            return std::find(calls.begin(), calls.end(), c) != calls.end();
        }
    };
    // A test copy (MONDREL_DATA_DIR) with the pill demo asked for, or an installed copy whose
    // data folder comes from XDG_DATA_HOME, without the demo.
    void run_setup(const std::string& handoff, Clock* clock = nullptr, bool write_settings = true,
                   bool test_copy = true) {
        settings::Settings s;
        s.notes.engine_check_pending = engine_check;
        s.general.show_idle_pill = true;
        s.speech.use_gpu = false;
        s.speech.gpu_card = settings::GpuCardChoice{"+1A2b", "Card A"};
        const stdfs::path folder = test_copy ? dir.path() : dir.path() / "com.fenwarp.mondrel";
        if (write_settings) {
            stdfs::create_directories(folder);
            ASSERT_TRUE(settings::save(folder, s).ok());
        }
        testkit::ScopedEnv data("MONDREL_DATA_DIR",
                                test_copy ? std::optional<std::string>(dir.path().string()) : std::nullopt);
        testkit::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
        testkit::ScopedEnv demo("MONDREL_PILL_DEMO", test_copy ? std::optional<std::string>("") : std::nullopt);
        testkit::ScopedEnv drill("MONDREL_TEST_HANDOFF", handoff);
        on.pill_exists = [] { return true; };
        on.pill_hide = [this] {
            const auto h = events.history();
            seen.add(!h.empty() && h.back().name == "core-ready" ? "hide after core-ready" : "hide");
        };
        on.pill_demo = [this] { seen.add("demo"); };
        on.updater_start = [this] { seen.add("updater"); };
        on.handoff_drill = [this](uint64_t d) {
            std::lock_guard lk(seen.m);
            seen.drill = d;
        };
        SetupOptions o;
        o.args = {"mondrel"};
        o.events = &events;
        o.ports = &fake.ports();
        o.core = parts();
        on.title_ticker = [this](std::stop_token) { seen.add("ticker"); };
        o.windows_and_tray = [this] {
            seen.add(seen.has("ticker") ? "windows after ticker" : "windows");
            return Status{};
        };
        // The ticker runs on its own thread: it must have been started before the overlays.
        o.overlay_windows = [this] {
            seen.add(wait_for([&] { return seen.has("ticker"); }) ? "overlays after ticker" : "overlays");
            return overlays;
        };
        o.show_main = [this] { seen.add("show main"); };
        o.clock = clock;
        o.on_step = [this](std::string_view name) { seen.add("step: " + std::string(name)); };
        outcome = setup(o);
        if (overlays) {
            ASSERT_TRUE(outcome.ok()) << outcome.error().message;
        }
    }
    // The steps the setup ran and what they did on its thread, one a line in order; what other
    // threads add (the ticker, the demo) is left out.
    std::string in_order() {
        static const std::set<std::string> from_setup{
            "windows", "windows after ticker", "overlays", "overlays after ticker", "hide", "hide after core-ready",
            "updater", "sign-in entry on",     "show main"};
        std::lock_guard lk(seen.m);
        std::string out;
        for (const auto& c : seen.calls)
            if (c.rfind("step: ", 0) == 0 || from_setup.count(c)) out += c + "\n";
        return out;
    }
    Seen seen;
    bool engine_check = false;  // notes.engine_check_pending in the saved settings
    Status overlays;            // what opening the pill and the recording bar gives
    Status outcome;             // what the setup gave
};

// Each step relies on what the ones before it made (the core on the registered state, the idle
// pill on the core, the main window's rule on the update marker), and the windows open, the idle
// pill hides and the main window shows at their own steps. Swapping two steps fails here.
TEST_F(WholeSetup, StepsRunInTheStartOrder) {
    on.set_autostart = [this](bool on) { seen.add(on ? "sign-in entry on" : "sign-in entry off"); };
    run_setup("", nullptr, true, false);  // an installed copy: the updater starts
    const std::string want =
        "step: data folder\n"
        "step: private data folder\n"
        "step: process-wide folders\n"
        "step: model-list cache\n"
        "step: application state\n"
        "step: state registered\n"
        "step: model-list refresh\n"
        "step: engine reports\n"
        "step: start line\n"
        "step: early log lines\n"
        "step: start settings\n"
        "step: graphics card\n"
        "step: sign-in entry\n"
        "sign-in entry on\n"
        "step: notes engine check\n"
        "step: main window and tray\n"
        "windows\n"
        "step: title ticker\n"
        "step: pill and recording bar\n"
        "overlays after ticker\n"
        "step: local speech\n"
        "step: core\n"
        "step: search index\n"
        "step: core ready\n"
        "step: idle pill\n"
        "hide after core-ready\n"
        "step: pill demo\n"
        "step: updater\n"
        "updater\n"
        "step: recordings clean-up\n"
        "step: start-up notices\n"
        "step: update marker\n"
        "step: hand-off drill\n"
        "step: null port members\n"
        "step: main window\n"
        "show main\n";
    EXPECT_EQ(in_order(), want);
}

// A step that fails ends the start there: its error comes back, the core never starts and the
// main window is never shown.
TEST_F(WholeSetup, AFailedStepEndsTheStartThere) {
    overlays = Error("the pill window did not open");
    run_setup("");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "the pill window did not open");
    const std::string order = in_order();
    const std::string last = "step: pill and recording bar\noverlays after ticker\n";
    ASSERT_GE(order.size(), last.size());
    EXPECT_EQ(order.substr(order.size() - last.size()), last);
    EXPECT_FALSE(state::get().dictation_engine().ok());
    EXPECT_FALSE(seen.has("show main"));
}

TEST_F(WholeSetup, StepsOfATestCopy) {
    run_setup("+12");
    EXPECT_TRUE(wait_for([&] { return seen.has("demo"); }));
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard lk(seen.m);
        return seen.drill == 12u;
    }));
    // Main window and tray, then the title ticker, then the pill and recording bar.
    EXPECT_TRUE(seen.has("windows"));
    EXPECT_TRUE(seen.has("overlays after ticker"));
    EXPECT_TRUE(seen.has("hide after core-ready"));
    EXPECT_FALSE(seen.has("hide"));
    EXPECT_FALSE(seen.has("updater"));  // never in a test copy
    EXPECT_TRUE(seen.has("show main"));  // onboarding not completed
    // The local speech engine got the graphics-card settings.
    EXPECT_FALSE(local::gpu::enabled());
    EXPECT_EQ(local::gpu::card(), (local::gpu::CardChoice{"Card A", 0x1a2b}));
    EXPECT_TRUE(state::managed());
    EXPECT_TRUE(state::get().dictation_engine().ok());
    EXPECT_TRUE(stdfs::exists(dir.path() / "settings.json"));
}

// The notes-engine check reads a key; a keyring waiting for its unlock prompt holds the check, not
// the start.
TEST_F(WholeSetup, TheNotesEngineCheckWaitsForTheKeyringOffTheMainThread) {
    testkit::HeldSecretStore store;
    Installed<keys::KeyStore> key_store(&store);
    engine_check = true;
    auto started = std::async(std::launch::async, [&] { run_setup(""); });
    const bool returned = started.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the setup waited for the keyring";
    EXPECT_TRUE(wait_for([&] { return store.calls() > 0; }));
    if (returned) {
        EXPECT_TRUE(state::get().settings().notes.engine_check_pending);
    }
    store.let_go();
    started.get();
    EXPECT_TRUE(wait_for([&] { return !state::get().settings().notes.engine_check_pending; }));
}

TEST_F(WholeSetup, DamagedSettingsAndGarbageModelListsStillStart) {
    testkit::write_text(dir.path() / "settings.json", "{\"general\": [");
    testkit::write_text(dir.path() / "llm-models.json", "\x01 not json");
    on.pill_set_state = [this](const dictation::PillState& s) {
        if (auto n = std::get_if<dictation::pill::Notice>(&s)) seen.add("notice: " + n->message);
    };
    run_setup("", &fake_clock, false);
    EXPECT_TRUE(wait_for([&] { return seen.has("notice: Settings were damaged and reset; the old file is kept beside them"); }));
    bool kept = false;
    for (auto& e : stdfs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0)
            kept = testkit::read_text(e.path()) == "{\"general\": [";
    EXPECT_TRUE(kept);
    // The damaged model lists count as an empty cache; the start went on to the end.
    EXPECT_TRUE(llm::models::is_loaded());
    EXPECT_FALSE(llm::models::listing("openai"));
    EXPECT_TRUE(seen.has("show main"));
    EXPECT_TRUE(state::get().notes_engine().ok());
}

TEST_F(WholeSetup, AnInstalledCopyStartsTheUpdaterButNeverTheDrill) {
    run_setup("+12", nullptr, true, false);
    EXPECT_TRUE(wait_for([&] { return seen.has("updater"); }));
    EXPECT_EQ(state::get().data_dir(), dir.path() / "com.fenwarp.mondrel");
    EXPECT_TRUE(seen.has("show main"));
    std::lock_guard lk(seen.m);
    EXPECT_FALSE(seen.drill);
    EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "demo"), 0);
}

TEST_F(CoreStart, AHotkeyThreadThatDiesBeforeItsIdStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto st = make_state(false);
    EXPECT_DEATH((void)start_core(AppHandle{&events, &fake.ports(), st->settings_handle(), st.get()},
                                  parts([] { return std::unique_ptr<platform::HotkeyBackend>(); })),
                 "hotkey thread id");
}

TEST_F(WholeSetup, InvalidDrillDelayStartsNoDrill) {
    run_setup("12a");
    EXPECT_TRUE(wait_for([&] { return seen.has("demo"); }));
    std::lock_guard lk(seen.m);
    EXPECT_FALSE(seen.drill);
}

}  // namespace
}  // namespace mondrel::lib
