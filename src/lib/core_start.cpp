#include "lib/core_start.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/once.hpp"
#include "core/thread.hpp"
#include "dbguard/dbguard.hpp"
#include "history/history.hpp"
#include "hotkey/forward.hpp"
#include "hotkey/register.hpp"
#include "llm/providers.hpp"
#include "net/runtime.hpp"
#include "notes/db.hpp"
#include "notes/engine.hpp"
#include "notes/recording.hpp"
#include "notes/reconcile.hpp"
#include "notes/worker.hpp"
#include "platform/snip.hpp"
#include "shell/events.hpp"
#include "tray/menu.hpp"
#include "voices/store.hpp"
#include "webhooks/outbox.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;

void stop_with(const std::string& text) {
    log::error("mondrel_lib", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    fs::remove_run_files();
    std::abort();
}

namespace {

OnceCell<std::weak_ptr<notes::NotesEngine>>& weak_notes() {
    static auto* cell = new OnceCell<std::weak_ptr<notes::NotesEngine>>();
    return *cell;
}

// The sinks live as long as the process: the engines keep plain pointers to them.
OnceCell<std::shared_ptr<AppNotesUi>>& notes_ui_cell() {
    static auto* cell = new OnceCell<std::shared_ptr<AppNotesUi>>();
    return *cell;
}

// Starts a named thread that must exist; a failure ends the program with `what`.
void must_spawn(OwnedThreads& threads, const std::string& name, const std::string& what, OwnedThreads::Body body) {
    try {
        threads.start(name, std::move(body));
    } catch (const std::system_error&) {
        stop_with(what);
    }
}

class AppKeyActions final : public KeyActions {
public:
    explicit AppKeyActions(const ports::Ports& p) : p_(p) {}
    void record_key() override { p_.recording->record_key(); }
    std::optional<int64_t> recording_note_id() override { return p_.recording->recording_note_id(); }
    std::optional<std::string> open_snipping_tool() override {
        if (auto s = platform::start_snip_tool(); !s) return s.error().message;
        return std::nullopt;
    }
    bool run_on_main(std::function<void()> task) override { return p_.program->run_on_main(std::move(task)); }
    void toggle_bar_from_key() override { p_.recbar->toggle_bar(); }

private:
    const ports::Ports& p_;
};

}  // namespace

OwnedThreads& threads_of(const CoreParts& parts) {
    if (parts.threads) return *parts.threads;
    // Starts made by tests have no owner of their own; their threads end with the test process.
    static auto* shared = new OwnedThreads();
    return *shared;
}

std::weak_ptr<notes::NotesEngine> notes_engine_weak() {
    const auto* w = weak_notes().get();
    return w ? *w : std::weak_ptr<notes::NotesEngine>();
}

Status start_core(const AppHandle& app, const CoreParts& parts) {
    if (!app.state) stop_with("state() called before manage() for mondrel_lib::state::AppState");
    state::AppState& st = *app.state;
    if (!app.ports) stop_with("the core started without the program's ports");
    const ports::Ports& p = *app.ports;
    Clock& clock = parts.clock ? *parts.clock : real_clock();
    const stdfs::path data = st.data_dir();

    auto history_db = dbguard::open_guarded(data / "history.db", "History", history::open_db);
    if (!history_db) return Error(history_db.error().message);
    auto history = std::make_shared<history::Shared>(history::kLockName, std::move(*history_db));

    auto dictation_ui = std::make_shared<AppDictationUi>(app);
    net::Runtime& net = net::shared_runtime();
    dictation::EngineParts ep = parts.engine;
    if (!ep.clock) ep.clock = &clock;
    std::shared_ptr<dictation::DictationEngine> engine =
        dictation::start_audio_thread(st.settings_handle(), history, dictation_ui, net, std::move(ep));

    OwnedThreads& threads = threads_of(parts);
    auto dictation_events = make_channel<hotkey::KeyEvent>();
    // The dictation road: key state machine -> finished takes -> processing, and the warm-keeping.
    ports::ProgramPort* program = p.program;
    must_spawn(threads, "mondrel-dictation", "dictation thread", [dictation_events, engine, program](std::stop_token) {
        program->run_keys(dictation_events, engine);
    });
    must_spawn(threads, "mondrel-process", "process thread", [engine, program](std::stop_token) {
        program->process_takes(engine);
    });
    must_spawn(threads, "mondrel-warm", "warm thread", [engine, program](std::stop_token stop) {
        program->keep_warm(engine, stop);
    });

    auto notes_ui = std::make_shared<AppNotesUi>(app);
    auto notes_db = dbguard::open_guarded(data / "notes.db", "Notes", notes::open_notes_db);
    if (!notes_db) return Error(notes_db.error().message);
    notes_ui_cell().set(notes_ui);
    const AppNotesUi* kept_ui = notes_ui_cell().get()->get();

    notes::NotesServices services;
    auto settings_handle = st.settings_handle();
    services.settings = [settings_handle] { return settings_handle->snapshot(); };
    services.ui = const_cast<AppNotesUi*>(kept_ui);
    services.spool_root = data / "notes-spool";
    // Leaving someone out queues a summary redo only while some model can write it.
    services.summaries_available = [](const settings::Settings& s) { return llm::candidates(s, std::nullopt, "").ok(); };
    services.voices =
        std::make_shared<voices::Store>([settings_handle] { return settings_handle->snapshot().voices.enabled; });
    services.runtime = &net;
    services.http = engine->http;
    // Read at call time: the port's owner may be set after the start.
    services.window_titles = [ports = &p] { return ports->window_titles->window_titles(); };
    // The engine's jobs (a note's title, its summary) run on the core's owner.
    OwnedThreads* job_owner = &threads;
    services.spawn = [job_owner](const std::string& name, std::function<void()> body) {
        try {
            job_owner->start(name, std::move(body));
        } catch (const std::system_error&) {
            log::warn("mondrel_lib", "a notes job did not start: " + name);
        }
    };
    services.spawn_stoppable = [job_owner](const std::string& name, std::function<void(std::stop_token)> body) {
        try {
            job_owner->start(name, OwnedThreads::Body(std::move(body)));
        } catch (const std::system_error&) {
            log::warn("mondrel_lib", "a notes job did not start: " + name);
        }
    };
    // The processing queue exists before the engine is published: a job a command sends before
    // the worker has started waits in it. The end closes it, which ends the job loop.
    notes::make_job_queue(services);
    if (parts.at_stop) parts.at_stop([jobs = services.jobs] { jobs->close(); });
    // The note edits that change what a waiting webhook delivery carries rebuild its body (on
    // the engine made below, held weakly: the engine holds this function).
    auto engine_slot = std::make_shared<std::weak_ptr<notes::NotesEngine>>();
    services.refresh_outbox = [engine_slot](int64_t id) {
        if (auto e = engine_slot->lock()) notes::refresh_outbox(*e, id);
    };
    auto core = std::make_shared<notes::NotesCore>(std::move(*notes_db), clock);
    notes::reconcile_note_folders(*core);
    auto notes_engine = std::make_shared<notes::NotesEngine>(core, std::move(services));
    *engine_slot = notes_engine;
    // The running recording, for the snip key and deleting the note being recorded.
    std::weak_ptr<notes::NotesEngine> weak_engine = notes_engine;
    notes_engine->services.recording_note_id = [core]() { return notes::recording_note_id(*core); };
    notes_engine->services.discard_recording = [weak_engine] {
        if (auto e = weak_engine.lock()) (void)notes::discard_recording(*e);
    };
    weak_notes().set(notes_engine);
    st.set_notes_engine(notes_engine);
    p.notes_worker->notes_worker_start(notes_engine);

    auto key_events = make_channel<hotkey::KeyEvent>();
    try {
        auto actions = std::make_shared<AppKeyActions>(p);
        threads.start("mondrel-keys-fwd", [key_events, dictation_events, actions] {
            forward_keys(key_events, dictation_events, actions);
        });
    } catch (const std::system_error& e) {
        return Error(std::string(e.what()));
    }

    auto thread_id = make_channel<std::shared_ptr<platform::Waker>>();
    auto control = make_channel<hotkey::HotkeyControl>();
    hotkey::BackendFactory make_backend = parts.hotkeys;
    if (!make_backend) make_backend = [] { return platform::make_x11_hotkeys(); };
    must_spawn(threads, "mondrel-hotkeys", "hotkey thread", [=, &clock](std::stop_token) {
        std::unique_ptr<platform::HotkeyBackend> backend = make_backend();
        if (!backend) {
            thread_id->close();
            return;
        }
        hotkey::run_thread(*backend, thread_id, control, key_events, clock);
        thread_id->close();
    });
    auto waker = thread_id->recv();
    if (!waker) stop_with("hotkey thread id");
    hotkey::set_control_handle(hotkey::ControlHandle{control, *waker});

    if (p.pill->pill_exists()) engine->pill_window_id.exchange(p.pill->pill_window_id());

    st.set_dictation_engine(engine);
    st.set_dictation_events(dictation_events);
    // At the end: the hotkey thread is told to quit by the program; closing these ends the key
    // forwarder and the dictation thread even when it doesn't answer.
    if (parts.at_stop)
        parts.at_stop([key_events, dictation_events] {
            key_events->close();
            dictation_events->close();
        });

    const settings::Settings snap = st.settings();
    if (snap.audio.keep_mic_ready)
        (void)engine->audio_tx->send(audio::capture::Configure{snap.audio.input_device, true});

    register_app_hotkeys(st, app.events);
    p.tray->refresh_tray();
    return {};
}

void register_app_hotkeys(state::AppState& st, shell::Events* events) {
    std::function<void(const std::string&)> pill_error;
    if (auto engine = st.dictation_engine()) pill_error = dictation::registration_pill_hook(*engine);
    (void)register_hotkeys(st, tray::dictation_paused(), std::move(pill_error), [events](const json::OJson& status) {
        if (events) events->emit("registration", status);
    });
}

void spawn_index_thread(const AppHandle& app, OwnedThreads& threads) {
    if (!app.ports) return;
    ports::EnginesPort* engines = app.ports->engines;
    try {
        threads.start("qvr-search-index", [engines] { engines->index_thread(); });
    } catch (const std::system_error& e) {
        log::warn("mondrel_lib", std::string("the search index thread did not start: ") + e.what());
    }
}

Status emit_core_ready(const AppHandle& app) {
    if (!app.events) return Error("no event hub");
    app.events->emit_text("core-ready", "null");
    return {};
}

void show_idle_pill(const AppHandle& app) {
    if (!app.ports || !app.settings || !app.ports->pill->pill_exists()) return;
    if (app.settings->snapshot().general.show_idle_pill) app.ports->pill->pill_hide();
}

}  // namespace mondrel::lib
