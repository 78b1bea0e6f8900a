#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <future>
#include <thread>

#include "appconfig/app_context.hpp"
#include "commands_desktop/desktop_cmds.hpp"
#include "commands/dispatcher.hpp"
#include "commands/search_cmds.hpp"
#include "commands/info.hpp"
#include "commands/links.hpp"
#include "commands/settings_cmds.hpp"
#include "commands_home/archive.hpp"
#include "commands_home/home_cmds.hpp"
#include "commands_home/provider_cmds.hpp"
#include "commands_screens/screens.hpp"
#include "commands_local/local_cmds.hpp"
#include "commands_notes/export_cmds.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "commands_voices/voices_cmds.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "history/history.hpp"
#include "keys/keys.hpp"
#include "local_provider/download.hpp"
#include "lib/app.hpp"
#include "lib/background.hpp"
#include "lib/copies.hpp"
#include "lib/dictation_cmds.hpp"
#include "lib/wiring.hpp"
#include "dictation/engine.hpp"
#include "dictation/keys.hpp"
#include "dictation/process.hpp"
#include "dictation/take.hpp"
#include "handoff/handoff.hpp"
#include "handoff/targets.hpp"
#include "insert/clipboard.hpp"
#include "entry/entry.hpp"
#include "notices/notices.hpp"
#include "lib/setup.hpp"
#include "net/runtime.hpp"
#include "lib/sinks.hpp"
#include "lib/updates.hpp"
#include "lib/stop.hpp"
#include "core/thread.hpp"
#include "search/index_thread.hpp"
#include "notes/engine.hpp"
#include "notes/recording.hpp"
#include "lib/tray_pill.hpp"
#include "livewin/livewin.hpp"
#include "livewin/port.hpp"
#include "mainwin/geometry.hpp"
#include "platform/processes.hpp"
#include "recbar/bar.hpp"
#include "platform/single_instance.hpp"
#include "shell/bridge.hpp"
#include "search/db.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "shell_gtk/gtk_shell.hpp"
#include "shell_gtk/pdf_print.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "sounds/sounds.hpp"
#include "state/app_state.hpp"
#include "stt/provider.hpp"
#include "tray/menu.hpp"
#include "ui_assets/assets.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the program may take to end after SIGTERM, SIGINT or SIGHUP.
constexpr auto kSignalGrace = 5s;

// MONDREL_TEST_PROVIDERS_URL, read only in a test copy: one base address every cloud speech and
// language-model provider is reached at, so the pages' tests answer key tests from a server of
// their own on 127.0.0.1.
void use_test_provider_hosts() {
    const char* url = std::getenv("MONDREL_TEST_PROVIDERS_URL");
    if (url == nullptr || *url == '\0') return;
    stt::Endpoints e = stt::endpoints();
    e.groq = e.openai = e.deepgram = e.elevenlabs = e.anthropic = e.openrouter = e.google = url;
    stt::set_endpoints(std::move(e));
    log::warn("mondrel_lib", std::string("MONDREL_TEST_PROVIDERS_URL is set: cloud providers are reached at ") + url);
}

class SocketProbe final : public InstanceProbe {
public:
    explicit SocketProbe(stdfs::path dir) : dir_(std::move(dir)) {}
    std::optional<uint32_t> find() override {
        auto o = platform::find_instance(dir_);
        if (!o) return std::nullopt;
        return o->pid;
    }
    bool ping(std::chrono::milliseconds limit) override { return platform::ping_instance(dir_, limit); }

private:
    stdfs::path dir_;
};

bool headless_requested() {
    const char* h = std::getenv("MONDREL_HEADLESS");
    return h && std::strcmp(h, "1") == 0;
}

bool display_named() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// The desktop as the tray's actions reach it: the application once its state is registered,
// the main window, the monitors and the end of the program.
class DesktopTrayDesk final : public TrayDesk {
public:
    DesktopTrayDesk(mainwin::App& app, shell::MainLoop& loop, const ports::Ports& ports)
        : app_(app), loop_(loop), ports_(ports) {}
    std::optional<AppHandle> app() override {
        if (!state::managed()) return std::nullopt;
        state::AppState& st = state::get();
        return AppHandle{app_.events, &ports_, st.settings_handle(), &st};
    }
    void show_main(const std::optional<std::string>& page) override { mainwin::show(app_, page); }
    std::vector<Rect> monitors() override {
        std::vector<Rect> out;
        for (const auto& m : app_.windows->monitors()) out.push_back(m.rect);
        return out;
    }
    void quit() override { loop_.quit(0); }

private:
    mainwin::App& app_;
    shell::MainLoop& loop_;
    const ports::Ports& ports_;
};

// The desktop's main window (restored) and the tray, from the live settings. An error stops the
// start.
Status setup_desktop(shell::GtkShell& gtk, mainwin::App& app, shell::MainLoop& loop, const stdfs::path& data,
                     const AppContext& ctx, const ports::Ports& ports) {
    const WindowConfig& mw = ctx.main_window;
    shell::WindowSpec main{mw.label, mw.url, mw.title, int(mw.size.width), int(mw.size.height)};
    main.resizable = mw.resizable;
    if (auto s = gtk.open(main); !s) return s;
    restore_main_window(app, data);

    const settings::Settings snapshot = state::get().settings();
    const std::string png = tray::pick_png(default_icon_source().pngs(), tray::icon_size(shell::small_icon_width()));
    tray::register_tray();
    std::shared_ptr<const tray::Actions> actions = tray_actions(std::make_shared<DesktopTrayDesk>(app, loop, ports));
    if (auto s = gtk.build_tray(
            tray::menu(snapshot), tray::tooltip(snapshot.dictation.hotkey), png,
            [actions](const std::string& id) { tray::on_menu(id, *actions); },
            [actions] { tray::on_icon_click(*actions); });
        !s)
        return s;
    return {};
}

// The pill and the recording bar. An error stops the start.
Status open_overlay_windows(shell::GtkShell& gtk) {
    shell::WindowSpec pill{"pill", "pill.html", "Quevra Voice", 220, 56};
    pill.resizable = false;
    pill.overlay = true;
    pill.click_through = true;
    if (auto s = gtk.open(pill); !s) return s;
    shell::WindowSpec bar{"recbar", "recbar.html", "Quevra Voice recording", 460, 64};
    bar.resizable = false;
    bar.overlay = true;
    if (auto s = gtk.open(bar); !s) return s;
    return {};
}

}  // namespace

handoff::Targets handoff_targets(shell::MainLoop& loop, platform::SingleInstance* instance, commands::Env& env) {
    handoff::Targets t;
    auto post = [&loop](std::function<void()> task) { return loop.post(std::move(task)); };
    if (instance) t.release_single_instance = handoff::on_main_loop(post, [instance] { instance->release(); });
    if (state::managed()) {
        if (auto engine = state::get().dictation_engine()) {
            t.release_capture = handoff::release_capture((*engine)->audio_tx);
            std::shared_ptr<insert::clipboard::ClipboardWorker> worker = *(*engine)->clipboard.lock_or_die();
            t.quit_clipboard = handoff::quit_clipboard(std::move(worker));
        }
    }
    if (state::managed()) {
        if (auto notes = state::get().notes_engine()) {
            std::shared_ptr<notes::NotesEngine> e = *notes;
            t.recording = [e] { return notes::recording_note_id(*e->core).has_value(); };
            t.stop_recording = [e] { (void)notes::stop_recording(*e, false); };
        }
    }
    t.shutdown_tones = [] { (void)sounds::shutdown(1s); };
    t.quit_hotkeys = handoff::quit_hotkeys();
    t.destroy_windows = handoff::on_main_loop(post, [&env] {
        if (!env.windows) return;
        for (const char* label : {"live", "recbar", "pill", "main"}) env.windows->hide(label);
    });
    return t;
}

namespace {

// The five newest dictations for the tray; none while the dictation engine is starting or its
// history can't be read.
std::vector<tray::RecentRow> recent_dictations() {
    std::vector<tray::RecentRow> out;
    if (!state::managed()) return out;
    auto engine = state::get().dictation_engine();
    if (!engine || !(*engine)->history) return out;
    auto db = (*engine)->history->lock();
    if (!db || !**db) return out;
    auto rows = history::search(***db, "", 5, 0);
    if (!rows) return out;
    for (auto& r : *rows) out.push_back({r.id, std::move(r.text)});
    return out;
}

// The recording mark of the windows' taskbar entries for a meeting recording state.
shell::GtkShell::Mark indicator_mark(RecordingState s) {
    switch (s) {
        case RecordingState::Recording:
            return shell::GtkShell::Mark::Recording;
        case RecordingState::Paused:
            return shell::GtkShell::Mark::Paused;
        case RecordingState::None:
            break;
    }
    return shell::GtkShell::Mark::None;
}

}  // namespace

namespace {

class DesktopShell;
class DesktopPillHost;
class DesktopBarHost;

// Everything the desktop program is made of, owned here and ended in the reverse order of the
// start once the main loop has returned.
struct Program {
    // The ports every part reaches the others through; each starts on its null implementation
    // and is set to its owner below, before the threads that use it start.
    ports::Ports ports;
    stdfs::path data;
    bool test_copy = false;
    std::unique_ptr<SignalWatch> signals;
    std::unique_ptr<shell::MainLoop> loop = std::make_unique<shell::MainLoop>();
    std::unique_ptr<platform::Processes> procs;
    std::unique_ptr<shell::Events> events = std::make_unique<shell::Events>();
    std::unique_ptr<shell::HeadlessWindows> windows = std::make_unique<shell::HeadlessWindows>();
    // The desktop's window helpers.
    std::unique_ptr<mainwin::App> app = std::make_unique<mainwin::App>();
    std::atomic<bool> desktop{false};
    std::atomic<bool> restart_requested{false};
    std::unique_ptr<platform::SingleInstance> instance;
    std::string instance_problem;
    std::unique_ptr<commands::Env> env = std::make_unique<commands::Env>();
    std::unique_ptr<commands::Dispatcher> dispatcher;
    // Finished takes, from the key state machine to the processing thread.
    ChannelPtr<dictation::Take> takes = make_channel<dictation::Take>();
    // What the core start asks the end to run (closing its threads' channels).
    std::vector<std::function<void()>> core_stops;
    std::unique_ptr<shell::GtkShell> gtk;
    std::unique_ptr<DesktopPillHost> pill_host;
    std::unique_ptr<pill::Pill> pill;
    // The recording bar and the live window beside it.
    std::unique_ptr<DesktopBarHost> bar_host;
    std::unique_ptr<recbar::Bar> bar;
    std::unique_ptr<livewin::LiveWindow> live;
    std::unique_ptr<livewin::BarPort> bar_port;
    // PDF files printed in hidden windows.
    std::unique_ptr<pdf::PdfWindows> pdf_windows;
    // The owners of the program's own ports.
    std::unique_ptr<ports::ProgramPort> program_port;
    std::unique_ptr<ProgramUpdater> updater;
    std::unique_ptr<AppEngines> engines;
    std::unique_ptr<LocalSpeech> local_speech;
    std::unique_ptr<NotesWorker> notes_worker;
    std::unique_ptr<WindowTitles> window_titles;
    std::unique_ptr<AppRecording> recording;
    std::unique_ptr<DesktopShell> desktop_shell;
    std::unique_ptr<shell::Bridge> bridge;
    SetupOptions so;
    // The program's long-lived threads and the short-lived ones its parts start. Declared last:
    // when a failed start ends the program without its ordered stop, the threads are asked to
    // stop and waited for before the parts they reach (the ports and their owners) go.
    OwnedThreads threads;

    // With a page, the main window is also sent "navigate" with its name.
    void show_main(const std::optional<std::string>& page = std::nullopt) {
        if (desktop) return mainwin::show(*app, page);
        windows->show("main");
        windows->focus("main");
        if (page && events) events->emit_to("main", "navigate", json::Json(*page));
    }
};

// The logs, the single-instance lock (a second start hands over here) and the waits for earlier
// copies. False when this start handed over to a running copy.
bool take_the_place(Program& p, Clock& clock) {
    p.procs = platform::make_linux_processes();
    const stdfs::path inst_dir = platform::instance_dir(p.data);
    if (!p.test_copy) {
        SocketProbe probe(inst_dir);
        early_log().set(stale_copy_cleanup(*p.procs, probe, clock));
    }
    update_restart_wait(p.data, *p.procs, clock);
    if (count_other_copies(*p.procs) == 0) lockfile_wait(webview_lockfile(p.data), clock);

    if (!p.test_copy) {
        platform::SingleInstance::Outcome outcome;
        Program* pp = &p;
        p.instance = platform::SingleInstance::acquire(
            inst_dir,
            [pp] {
                pp->loop->post([pp] {
                    log::info("mondrel_lib", "a second start asked for the main window");
                    pp->show_main();
                });
            },
            outcome, p.instance_problem);
        if (outcome == platform::SingleInstance::Outcome::HandedOver) return false;
    }

    log::Config cfg;
    cfg.level = log::level_from_env(std::getenv("MONDREL_LOG"));
    cfg.logs_dir = p.data / "logs";
    log::init(cfg);
    if (!p.instance_problem.empty()) log::warn("mondrel_lib", "single-instance lock not taken: " + p.instance_problem);
    return true;
}

// The command environment and every command of the desktop program.
void register_commands(Program& p) {
    commands::Env& env = *p.env;
    env.events = p.events.get();
    env.windows = p.windows.get();
    env.data_dir = p.data.string();
    p.dispatcher = std::make_unique<commands::Dispatcher>(env);
    commands::Dispatcher& dispatcher = *p.dispatcher;
    shell::MainLoop* loop = p.loop.get();
    commands::register_info_commands(dispatcher);
    auto dialogs = platform::make_file_dialogs([loop](auto task) { return loop->post(std::move(task)); });
    commands::register_desktop_commands(dispatcher, dialogs);
    commands::register_archive_commands(dispatcher, dialogs);
    commands::register_settings_commands(dispatcher);
    commands::register_search_commands(dispatcher);
    commands_notes::register_notes_commands(dispatcher);
    commands_notes::register_page_commands(dispatcher, {dialogs, [pp = &p](const std::string& page) { pp->show_main(page); }});
    commands_notes::register_bar_commands(dispatcher, &p.ports, [] { return is_test_copy(); });
    commands_notes::register_live_window_commands(dispatcher, &p.ports);
    commands_notes::register_search_commands(dispatcher);
    commands_notes::register_export_commands(dispatcher, {dialogs, &p.ports, nullptr, {}});
    commands_local::register_local_commands(dispatcher);
    register_dictation_commands(dispatcher, env, [pp = &p](const std::string& page) { pp->show_main(page); }, p.ports);
    Program* pp = &p;
    commands::register_screen_commands(dispatcher, {[pp] { pp->ports.updater->check_for_update(); },
                                                    install_update, [pp] { pp->show_main(); }});
    commands::register_provider_commands(dispatcher);
    commands::register_home_commands(dispatcher);
    commands_voices::register_voices_commands(dispatcher, dialogs);
    // For the wiring check: the table's commands still answering "Not available yet".
    std::string without;
    for (std::string_view name : dispatcher.without_body()) without += (without.empty() ? "" : " ") + std::string(name);
    log::debug("mondrel_lib::commands", "commands without a body: " + (without.empty() ? std::string("none") : without));
}

// What the program itself gives its parts: links, setup skip and restart, the main loop, its
// thread owner, the hand-off drill and the dictation road. Every start has it.
class ProgramPorts final : public ports::ProgramPort {
public:
    explicit ProgramPorts(Program& p) : p_(p) {}
    std::optional<std::string> open_link(const std::string& url) override {
        if (auto s = commands::open_link(url); !s) return s.error().message;
        return std::nullopt;
    }
    void setup_skip() override {
        if (state::managed()) commands::setup_skip(state::get(), *p_.env);
    }
    void setup_restart() override {
        Program* pp = &p_;
        if (state::managed()) commands::setup_restart(state::get(), *p_.env, [pp] { pp->show_main(); });
    }
    bool run_on_main(std::function<void()> task) override { return p_.loop->post(std::move(task)); }
    void spawn(const std::string& name, std::function<void()> body) override {
        try {
            p_.threads.start(name, std::move(body));
        } catch (const std::system_error&) {
            log::warn("mondrel_lib", "a thread did not start" + (name.empty() ? std::string() : ": " + name));
        }
    }
    // Letting go before an update, as the hand-off drill of a test copy rehearses it.
    void handoff_drill(uint64_t delay_s) override {
        handoff::drill(handoff_targets(*p_.loop, p_.instance.get(), *p_.env),
                       int(std::min<uint64_t>(delay_s, INT32_MAX)));
    }
    // The dictation road: key state machine -> finished takes -> processing and insertion.
    void run_keys(ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine> engine) override {
        dictation::run_keys(std::move(events), p_.takes, engine, dictation::default_key_deps(engine));
    }
    void process_takes(std::shared_ptr<dictation::DictationEngine> engine) override {
        dictation::process_takes(*engine, p_.takes, dictation::default_process_deps(*engine));
    }
    void keep_warm(std::shared_ptr<dictation::DictationEngine> engine, std::stop_token stop) override {
        dictation::keep_warm(*engine, stop);
    }

private:
    Program& p_;
};

// The ports every start fills: the program's own, the updater (its loop, the automatic
// installer and checks on request, with the same hand-off as the drill), the local speech
// engine and the meeting recorder.
void fill_program_ports(Program& p) {
    Program* pp = &p;
    p.program_port = std::make_unique<ProgramPorts>(p);
    p.ports.program = p.program_port.get();
    p.updater = std::make_unique<ProgramUpdater>(
        p.ports, *p.events, [pp] { return handoff_targets(*pp->loop, pp->instance.get(), *pp->env); }, p.so.args);
    p.ports.updater = p.updater.get();
    p.local_speech = std::make_unique<LocalSpeech>(p.ports);
    p.ports.local_speech = p.local_speech.get();
    p.notes_worker = std::make_unique<NotesWorker>(p.threads);
    p.ports.notes_worker = p.notes_worker.get();
    p.recording = std::make_unique<AppRecording>();
    p.ports.recording = p.recording.get();
    p.window_titles = std::make_unique<WindowTitles>();
    p.ports.window_titles = p.window_titles.get();
}

// What the setup needs from the program: the state's readiness for the commands and the
// engines' port, which reads the live settings.
void fill_setup_options(Program& p, int argc, const char* const* argv) {
    SetupOptions& so = p.so;
    for (int i = 0; i < argc; ++i) so.args.emplace_back(argv[i] ? argv[i] : "");
    so.events = p.events.get();
    so.ports = &p.ports;
    so.core.threads = &p.threads;
    Program* pp = &p;
    so.core.at_stop = [pp](std::function<void()> stop) { pp->core_stops.push_back(std::move(stop)); };
    commands::Env* env = p.env.get();
    shell::Events* events = p.events.get();
    so.state_registered = [pp, env, events](std::shared_ptr<state::AppState> st) {
        env->state = st.get();
        env->state_registered = true;
        state::AppState* s = st.get();
        env->dictation_ready = [s] { return s->dictation_engine().ok(); };
        env->notes_ready = [s] { return s->notes_engine().ok(); };
        // The search data is ready once setup has given the search index its folder.
        env->search_ready = [] { return search::data_dir().has_value(); };
        // Settings changes from the pages reach the running program through its ports.
        Wiring w;
        w.state = s;
        w.events = events;
        w.history = [s]() -> history::Shared* {
            auto e = s->dictation_engine();
            return e ? (*e)->history.get() : nullptr;
        };
        pp->engines = std::make_unique<AppEngines>(w, pp->ports);
        pp->ports.engines = pp->engines.get();
        install_settings_applier(*env, std::shared_ptr<const ports::Ports>(&pp->ports, [](const ports::Ports*) {}));
    };
    so.show_main = [pp] { pp->show_main(); };
}

const AppContext& desktop_context() {
    static const AppContext ctx = app_context_on_own_thread(ui_assets::embedded());
    return ctx;
}

// The desktop's tray, the taskbar marks and this program's windows, on GTK's thread.
class DesktopShell final : public ports::TrayPort, public ports::WindowsPort {
public:
    DesktopShell(shell::GtkShell& gtk, shell::MainLoop& loop, const ports::Ports& ports)
        : g_(&gtk), loop_(&loop), ports_(ports) {}

    // The tray follows the settings and the meeting recording; the recording mark of the
    // windows' taskbar entries is cleared when nothing records. Any thread; returns at once.
    void refresh_tray() override {
        const std::optional<settings::Settings> snapshot = ports_.engines->settings();
        if (!snapshot) return;  // no settings yet: the tray still shows its start-up state
        const RecordingState rec = ports_.recording->recording_state();
        const tray::Condition now = tray_condition(ports_, rec, recent_dictations());
        auto entries = tray::menu(*snapshot, now);
        auto tip = tray::tooltip(snapshot->dictation.hotkey, now);
        const int phase = rec == RecordingState::Paused ? 2 : blink_flag().load() ? 1 : 0;
        shell::GtkShell* g = g_;
        loop_->post([g, entries = std::move(entries), tip = std::move(tip), rec, phase, v = tray::variant(now)] {
            g->update_tray(entries, tip, v);
            for (const char* label : {"main", "live"}) g->set_indicator(label, indicator_mark(rec), phase);
        });
    }

    void post_indicator(const std::string& window, RecordingState state, int phase) override {
        shell::GtkShell* g = g_;
        loop_->post([g, window, state, phase] { g->set_indicator(window, indicator_mark(state), phase); });
    }

    std::vector<NativeWindow> native_windows() override {
        shell::GtkShell* g = g_;
        auto pr = std::make_shared<std::promise<std::vector<NativeWindow>>>();
        auto f = pr->get_future();
        if (!loop_->post([g, pr] {
                std::vector<NativeWindow> out;
                for (const char* label : {"main", "live", "pill", "recbar"}) {
                    const unsigned long id = g->xid(label);
                    if (id) out.push_back({label, uint64_t(id), g->is_active(label)});
                }
                pr->set_value(std::move(out));
            }))
            return {};
        if (f.wait_for(2s) != std::future_status::ready) return {};
        return f.get();
    }

private:
    shell::GtkShell* g_;
    shell::MainLoop* loop_;
    const ports::Ports& ports_;
};

// The pill's events go to its page, its auto-hide waits on GTK's loop.
class DesktopPillHost final : public pill::Host {
public:
    DesktopPillHost(shell::GtkShell& gtk, shell::MainLoop& loop, shell::Events& events)
        : g_(&gtk), loop_(&loop), events_(&events) {}
    void emit(const json::OJson& e) override { events_->emit_to(pill::kLabel, "pill", e); }
    settings::Settings settings() override {
        return state::managed() ? state::get().settings() : settings::Settings::defaults();
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        g_->post_after(delay, std::move(task));
    }
    uint64_t window_id() override {
        shell::GtkShell* g = g_;
        auto pr = std::make_shared<std::promise<uint64_t>>();
        auto f = pr->get_future();
        if (!loop_->post([g, pr] { pr->set_value(g->xid("pill")); })) return 0;
        return f.wait_for(2s) == std::future_status::ready ? f.get() : 0;
    }

private:
    shell::GtkShell* g_;
    shell::MainLoop* loop_;
    shell::Events* events_;
};

// The recording bar's and the live window's events, settings and timers, and the live window
// made on first use. A follow-up asked on the main thread runs from a timer of no delay, so that
// it runs after the caller has returned and let go of its locks, with no thread of its own that
// the end would have to wait for.
class DesktopBarHost final : public recbar::Host, public livewin::Host {
    // The windows' follow-ups run on the window thread: where a window was left is saved behind
    // them, unwaited.
    static std::function<void()> unwaited(std::function<void()> task) {
        return [task = std::move(task)] { state::without_waiting_for_saves(task); };
    }

public:
    DesktopBarHost(shell::GtkShell& gtk, shell::MainLoop& loop, shell::Events& events, const ports::Ports& ports)
        : g_(&gtk), loop_(&loop), events_(&events), ports_(ports), main_(std::this_thread::get_id()) {}
    void emit_to(const std::string& label, const std::string& event, const json::OJson& payload) override {
        events_->emit_to(label, event, payload);
    }
    void emit_all(const std::string& event, const json::OJson& payload) override { events_->emit(event, payload); }
    state::AppState* state() override { return state::managed() ? &state::get() : nullptr; }
    void later_on_main(std::function<void()> task) override {
        // Off the main thread (a drag's steps, 125 a second) the post itself comes after the
        // caller; on the main thread a timer of no delay runs it once the caller has returned.
        if (std::this_thread::get_id() != main_) {
            loop_->post(unwaited(std::move(task)));
            return;
        }
        g_->post_after(std::chrono::milliseconds(0), unwaited(std::move(task)));
    }
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        g_->post_after(delay, unwaited(std::move(task)));
    }
    Status create_window(bool pin) override {
        shell::WindowSpec live{livewin::kLabel, "live.html", "Quevra Voice live", 760, 760};
        live.decorated = false;
        live.keep_above = pin;
        live.min_width = 380;
        live.min_height = 320;
        return g_->open(live);
    }
    std::optional<int64_t> recording_note_id() override {
        if (!state::managed() || !state::get().notes_engine()) return std::nullopt;
        return ports_.recording->recording_note_id();
    }
    void on_main(std::function<void()> task) override {
        if (std::this_thread::get_id() == main_) return task();
        loop_->post(std::move(task));
    }

private:
    shell::GtkShell* g_;
    shell::MainLoop* loop_;
    shell::Events* events_;
    const ports::Ports& ports_;
    std::thread::id main_;
};

// The desktop's pill and the ports that reach GTK's windows (the pill, the tray, the indicator,
// the native window list, the recording bar, the live window and the PDF print windows).
void fill_desktop_ports(Program& p) {
    shell::GtkShell* g = p.gtk.get();
    shell::MainLoop* loop = p.loop.get();
    shell::Events* events = p.events.get();
    p.pill_host = std::make_unique<DesktopPillHost>(*g, *loop, *events);
    p.pill = std::make_unique<pill::Pill>(pill::Deps{g, p.pill_host.get()});
    p.ports.pill = p.pill.get();
    p.desktop_shell = std::make_unique<DesktopShell>(*g, *loop, p.ports);
    p.ports.tray = p.desktop_shell.get();
    p.ports.windows = p.desktop_shell.get();
    p.bar_host = std::make_unique<DesktopBarHost>(*g, *loop, *events, p.ports);
    p.bar = std::make_unique<recbar::Bar>(recbar::Deps{g, p.bar_host.get(), nullptr});
    p.live = std::make_unique<livewin::LiveWindow>(livewin::Deps{g, p.bar_host.get(), p.bar_host.get(), p.bar.get()});
    p.bar->set_follower(p.live.get());
    p.bar_port = std::make_unique<livewin::BarPort>(*p.bar, *p.live, *p.bar_host);
    p.ports.recbar = p.bar_port.get();
    p.pdf_windows = std::make_unique<pdf::PdfWindows>(*g);
    p.ports.pdf = p.pdf_windows.get();
}

// The GTK shell with the main window, the tray and the overlay windows. Without it the program
// runs without windows.
void start_desktop(Program& p) {
    shell::ShellOptions o;
    o.dispatcher = p.dispatcher.get();
    o.events = p.events.get();
    o.pages = [](const std::string& path) {
        const AppContext& ctx = desktop_context();
        return ui_assets::serve(*ctx.assets, ctx.csp, path);
    };
    o.data_dir = webview_profile_dir(p.data).string();
    mainwin::App* app = p.app.get();
    shell::Events* events = p.events.get();
    // The pill's handler needs the application handle, which exists once the state is
    // registered; an event before that is dropped. Only the GTK thread touches it.
    auto overlay_app = std::make_shared<std::optional<AppHandle>>();
    const ports::Ports* ports = &p.ports;
    Program* prog = &p;
    auto handle_window_event = [app, events, overlay_app, ports, prog](const std::string& label, WindowEvent ev) {
        bool keep_open = on_window_event(*app, label, ev);
        // The live window's close button only hides it; a shown bar re-fits itself to a new scale.
        if (label == livewin::kLabel && prog->live) keep_open = prog->live->on_window_event(ev) || keep_open;
        if (label == recbar::kLabel && prog->bar) prog->bar->on_window_event(ev);
        if (label == "pill") {
            if (!*overlay_app && state::managed()) {
                state::AppState& st = state::get();
                *overlay_app = AppHandle{events, ports, st.settings_handle(), &st};
            }
            if (*overlay_app) on_overlay_window_event(**overlay_app, label, ev);
        }
        return keep_open;
    };
    // On the window thread: a window's place stored on the way is saved behind it, unwaited.
    o.on_window_event = [handle_window_event](const std::string& label, WindowEvent ev) {
        bool keep_open = false;
        state::without_waiting_for_saves([&] { keep_open = handle_window_event(label, ev); });
        return keep_open;
    };
    Program* pp = &p;
    o.restart = [pp] {
        pp->restart_requested = true;
        pp->loop->quit(0);
    };
    auto started = shell::GtkShell::start(std::move(o));
    if (!started) {
        log::warn("mondrel_lib", started.error().message + "; running without windows until ended");
        return;
    }
    p.gtk = std::move(*started);
    shell::GtkShell* g = p.gtk.get();
    app->windows = g;
    app->events = events;
    app->data_dir = p.data;
    app->tray_notice_shown = [] { return state::get().settings().general.tray_notice_shown; };
    // On the window thread, as the main window closes: saved behind it.
    app->mark_tray_notice_shown = [] {
        state::without_waiting_for_saves(
            [] { state::get().update_settings([](settings::Settings& s) { s.general.tray_notice_shown = true; }); });
    };
    app->pill_notice = [ports](const std::string& m) {
        if (ports->pill->pill_notice(m)) return true;
        log::info("mondrel_lib::pill", "pill notice: " + m);
        return false;
    };
    // The delayed geometry save waits on GTK's timer; window.json is written by a background job,
    // which the program's stop joins.
    app->after = [g](std::chrono::milliseconds delay, std::function<void()> task) {
        g->post_after(delay, std::move(task));
    };
    p.env->windows = g;
    fill_desktop_ports(p);
    shell::MainLoop* loop = p.loop.get();
    const stdfs::path data = p.data;
    p.so.windows_and_tray = [g, app, loop, data, ports] {
        return setup_desktop(*g, *app, *loop, data, desktop_context(), *ports);
    };
    p.so.overlay_windows = [g] { return open_overlay_windows(*g); };
    p.desktop = true;
}

// The headless bridge of a test copy and its bridge.json. False when it did not start.
bool start_bridge(Program& p) {
    auto b = shell::Bridge::start(*p.dispatcher, *p.loop, *p.events, *p.windows);
    if (!b) {
        log::error("mondrel_lib", "the headless bridge did not start: " + b.error().message);
        return false;
    }
    p.bridge = std::move(*b);
    fs::remove_at_exit(p.data / "bridge.json");
    auto w = p.bridge->write_bridge_file(p.data);
    if (!w) log::error("mondrel_lib", "bridge.json not written: " + w.error().message);
    log::info("mondrel_lib", "headless bridge listening on " + p.bridge->url());
    return true;
}

// Closes the databases the engines hold open (the last connection of each file checkpoints its
// journal into the file and removes it).
void close_databases() {
    if (!state::managed()) return;
    state::AppState& st = state::get();
    if (auto engine = st.dictation_engine(); engine && (*engine)->history) {
        if (auto g = (*engine)->history->lock()) (**g).reset();
    }
    if (auto notes = st.notes_engine(); notes && (*notes)->core) {
        if (auto g = (*notes)->core->db_lock.lock()) (**g).reset();
    }
    if (auto g = search::shared_db().lock()) (**g).reset();
}

// The end of the program after the main loop: the reverse of the start, each step within its
// limit. True when every step finished in time.
bool stop_in_order(Program& p) {
    std::vector<StopStep> steps;
    // A thread still running after its step's wait is left behind: the end then skips the
    // destructors it could still reach.
    auto report = [](const std::vector<std::string>& names) {
        for (const auto& name : names) log::warn("mondrel_lib", "thread " + name + " did not end in time");
        if (!names.empty()) left_behind().store(true);
    };
    steps.push_back({"updater", 1500ms, [] { stop_updates(); }});
    steps.push_back({"model downloads", 1000ms, [report] { report(local::download::shutdown(900ms)); }});
    if (p.bridge) steps.push_back({"bridge", 1000ms, [&p] { p.bridge->stop(); }});
    steps.push_back({"hotkeys", 1000ms, handoff::quit_hotkeys()});
    // The network's workers end here, and the transfers still open are dropped: whoever waits on
    // one (a command, the processing of a take) gets its error now instead of after the end. No
    // operation runs on after the program's parts are gone (a model-list refresh reading a key
    // while the key store was being destroyed ended the process with SIGSEGV).
    steps.push_back({"network", 1500ms, [] {
                         if (!net::shared_runtime().stop(1300ms)) {
                             log::warn("mondrel_lib", "thread mondrel-net did not end in time");
                             left_behind().store(true);
                         }
                     }});
    steps.push_back({"commands", 1500ms, [&p, report] { report(p.dispatcher->stop(1300ms)); }});
    // Nothing waits on a locked keyring from here on: a thread blocked in a key read (keeping the
    // connection warm, the model-list refresh, the notes engine check) gets none and can end. The
    // network has stopped already, so no request is made with what a called-off read gave.
    steps.push_back({"keyring", 500ms, [] { keys::close(); }});
    steps.push_back({"threads", 2000ms, [&p, report] {
                         for (auto& stop : p.core_stops) stop();
                         p.takes->close();
                         search::poke_signal().request_stop();
                         p.threads.request_stop();
                         report(p.threads.join_for(1800ms));
                     }});
    if (state::managed()) {
        if (auto engine = state::get().dictation_engine()) {
            std::shared_ptr<insert::clipboard::ClipboardWorker> worker = *(*engine)->clipboard.lock_or_die();
            steps.push_back({"clipboard", 1000ms, handoff::quit_clipboard(std::move(worker))});
            steps.push_back({"dictation capture", 1000ms,
                             [e = *engine, release = handoff::release_capture((*engine)->audio_tx), report] {
                                 const auto t0 = std::chrono::steady_clock::now();
                                 release();
                                 const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0);
                                 report(e->stop_capture(std::max(100ms, 900ms - spent)));
                             }});
        }
    }
    steps.push_back({"audio output", 1000ms, [] { (void)sounds::shutdown(800ms); }});
    steps.push_back({"background jobs", 1500ms, [report] {
                         background_jobs().request_stop();
                         report(background_jobs().join_for(1300ms));
                     }});
    // The last changes reach settings.json; a save asked for after this runs where it is asked.
    steps.push_back({"settings", 1000ms, [] {
                         if (state::managed()) state::get().settings_handle()->stop();
                     }});
    steps.push_back({"databases", 1000ms, [] { close_databases(); }});
    const bool in_time = run_stop_steps(steps);
    if (p.instance) p.instance->release();
    return in_time;
}

}  // namespace

int run(int argc, const char* const* argv) {
    // Everything the program writes for itself is private to its user.
    fs::use_private_modes();
    // The process-wide services, installed before anything reaches them. Never destroyed: a
    // thread the stop leaves behind may still reach them (a key read, the search.db lock), and the
    // graphics-card runtime's libraries stay loaded until the process ends.
    static App* const services = new App();
    (void)services;
    auto program = std::make_unique<Program>();
    Program& p = *program;
    // From here on a signal ends the program: through the main loop once it runs, and in any
    // case within a few seconds (a signal during the start, or a stop that doesn't come back).
    p.signals = SignalWatch::start(*p.loop, kSignalGrace);
    p.test_copy = is_test_copy();
    if (p.test_copy) use_test_provider_hosts();
    p.data = data_dir();
    if (!take_the_place(p, real_clock())) return 0;

    register_commands(p);
    fill_setup_options(p, argc, argv);
    fill_program_ports(p);
    auto fail = [&p](const Error& e) {
        const std::string text = "error while building Quevra Voice: " + e.message;
        log::error("mondrel_lib", text);
        std::fprintf(stderr, "%s\n", text.c_str());
        if (p.instance) p.instance->release();
        return 1;
    };

    if (display_named() && !headless_requested()) {
        start_desktop(p);
    } else {
        log::info("mondrel_lib", headless_requested() ? "headless start; running without windows until ended"
                                                      : "no display; running without windows until ended");
    }
    if (headless_requested() && p.test_copy && !start_bridge(p)) return 1;

    if (auto s = setup(p.so); !s) return fail(s.error());

    int code = p.gtk ? p.gtk->run(*p.loop) : p.loop->run();
    log::info("mondrel_lib", "stopping");
    if (!stop_in_order(p)) left_behind().store(true);
    if (p.restart_requested) {
        // A page asked for a restart: the same program with the same arguments, lock given up.
        log::info("mondrel_lib", "restarting");
        fs::remove_run_files();
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        log::error("mondrel_lib", std::string("restart failed: ") + std::strerror(errno));
        return 1;
    }
    // The windows go with the toolkit's thread, which is this one.
    p.gtk.reset();
    p.signals->finish();
    if (left_behind().load()) {
        // A thread left behind may still reach the program's parts (the event hub, the command
        // environment): they stay, and the process ends without destroying them.
        (void)program.release();
    }
    log::info("mondrel_lib", "stopped");
    return code;
}

}  // namespace mondrel::lib
