#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <future>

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
#include "commands_notes/notes_cmds.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "history/history.hpp"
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
#include "lib/sinks.hpp"
#include "lib/updates.hpp"
#include "lib/tray_pill.hpp"
#include "mainwin/geometry.hpp"
#include "platform/processes.hpp"
#include "platform/single_instance.hpp"
#include "shell/bridge.hpp"
#include "search/db.hpp"
#include "settings/settings.hpp"
#include "shell/events.hpp"
#include "shell_gtk/gtk_shell.hpp"
#include "shell/main_loop.hpp"
#include "shell/window.hpp"
#include "sounds/sounds.hpp"
#include "state/app_state.hpp"
#include "tray/menu.hpp"
#include "ui_assets/assets.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long the program may take to end after SIGTERM, SIGINT or SIGHUP.
constexpr auto kSignalGrace = 5s;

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

// The desktop's main window (restored) and the tray, from the live settings. An error stops the
// start.
Status setup_desktop(shell::GtkShell& gtk, mainwin::App& app, shell::MainLoop& loop, const stdfs::path& data,
                     const AppContext& ctx) {
    const WindowConfig& mw = ctx.main_window;
    shell::WindowSpec main{mw.label, mw.url, mw.title, int(mw.size.width), int(mw.size.height)};
    main.resizable = mw.resizable;
    if (auto s = gtk.open(main); !s) return s;
    restore_main_window(app, data);

    const settings::Settings snapshot = state::get().settings();
    const std::string png = tray::pick_png(default_icon_source().pngs(), tray::icon_size(shell::small_icon_width()));
    mainwin::App* a = &app;
    TrayDesk desk;
    desk.app = [events = app.events]() -> std::optional<AppHandle> {
        if (!state::managed()) return std::nullopt;
        state::AppState& st = state::get();
        return AppHandle{events, &hooks(), st.settings_handle(), &st};
    };
    desk.show_main = [a](const std::optional<std::string>& page) { mainwin::show(*a, page); };
    desk.monitors = [a] {
        std::vector<Rect> out;
        for (const auto& m : a->windows->monitors()) out.push_back(m.rect);
        return out;
    };
    desk.quit = [&loop] { loop.quit(0); };
    tray::register_tray();
    if (auto s = gtk.build_tray(
            tray::menu(snapshot), tray::tooltip(snapshot.dictation.hotkey), png,
            [actions = tray_actions(desk)](const std::string& id) { tray::on_menu(id, actions); },
            [actions = tray_actions(desk)] { tray::on_icon_click(actions); });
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

int run(int argc, const char* const* argv) {
    // Everything the program writes for itself is private to its user.
    fs::use_private_modes();
    // Signals that end the program are taken by one thread below, not delivered at random.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Threads that the toolkit libraries start while loading (before this mask) would still take
    // these signals and end the program on the spot: a handler hands them to the same thread.
    static int signal_pipe[2] = {-1, -1};
    if (::pipe2(signal_pipe, O_CLOEXEC) == 0) {
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            const unsigned char b = static_cast<unsigned char>(sig);
            [[maybe_unused]] auto n = ::write(signal_pipe[1], &b, 1);
        };
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    }

    // From here on a signal ends the program: through the main loop once it runs, and in any
    // case within a few seconds (a signal during the start, or a loop that doesn't come back).
    shell::MainLoop& loop = *new shell::MainLoop;
    std::thread signals([&loop, stop] {
        int sig = 0;
        if (signal_pipe[0] >= 0) {
            // The handler's byte, or a signal still pending for this thread.
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            unsigned char b = 0;
            while (::read(signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
            }
            sig = b;
        } else {
            sigwait(&stop, &sig);
        }
        log::info("mondrel_lib", "ending on signal " + std::to_string(sig));
        loop.quit(0);
        std::this_thread::sleep_for(kSignalGrace);
        log::warn("mondrel_lib", "still running " + std::to_string(kSignalGrace.count()) + " s after the signal; ending now");
        fs::remove_run_files();
        log::shutdown();
        std::fflush(nullptr);
        std::_Exit(0);
    });
    signals.detach();

    auto procs = platform::make_linux_processes();
    Clock& clock = real_clock();
    const bool test_copy = is_test_copy();
    const stdfs::path data = data_dir();
    const stdfs::path inst_dir = platform::instance_dir(data);

    if (!test_copy) {
        SocketProbe probe(inst_dir);
        early_log().set(stale_copy_cleanup(*procs, probe, clock));
    }

    update_restart_wait(data, *procs, clock);
    if (count_other_copies(*procs) == 0) lockfile_wait(webview_lockfile(data), clock);

    // What worker threads reach through the hooks and sinks lives until the process ends.
    shell::Events& events = *new shell::Events;
    shell::HeadlessWindows& windows = *new shell::HeadlessWindows;

    // The desktop's window helpers; they live until the process ends (a delayed save may still
    // use them while the program closes).
    auto* app = new mainwin::App;
    std::atomic<bool> desktop{false};

    std::unique_ptr<platform::SingleInstance> instance;
    std::string instance_problem;
    if (!test_copy) {
        platform::SingleInstance::Outcome outcome;
        instance = platform::SingleInstance::acquire(
            inst_dir,
            [&loop, &windows, &desktop, app] {
                loop.post([&windows, &desktop, app] {
                    log::info("mondrel_lib", "a second start asked for the main window");
                    if (desktop) {
                        mainwin::show(*app);
                        return;
                    }
                    windows.show("main");
                    windows.focus("main");
                });
            },
            outcome, instance_problem);
        if (outcome == platform::SingleInstance::Outcome::HandedOver) return 0;
    }

    log::Config cfg;
    cfg.level = log::level_from_env(std::getenv("MONDREL_LOG"));
    cfg.logs_dir = data / "logs";
    log::init(cfg);
    if (!instance_problem.empty()) log::warn("mondrel_lib", "single-instance lock not taken: " + instance_problem);

    commands::Env& env = *new commands::Env;
    env.events = &events;
    env.windows = &windows;
    env.data_dir = data.string();
    commands::Dispatcher& dispatcher = *new commands::Dispatcher(env);
    commands::register_info_commands(dispatcher);
    auto dialogs = platform::make_file_dialogs([&loop](auto task) { return loop.post(std::move(task)); });
    commands::register_desktop_commands(dispatcher, dialogs);
    commands::register_archive_commands(dispatcher, dialogs);
    commands::register_settings_commands(dispatcher);
    commands::register_search_commands(dispatcher);
    commands_notes::register_notes_commands(dispatcher);
    commands_notes::register_search_commands(dispatcher);
    register_dictation_commands(dispatcher, env, *app, desktop);
    auto show_main = [app, &desktop, &windows] {
        if (desktop) return mainwin::show(*app);
        windows.show("main");
        windows.focus("main");
    };
    commands::register_screen_commands(
        dispatcher, {[] { call_slot("check_for_update", hooks().check_for_update); }, install_update, show_main});
    commands::register_provider_commands(dispatcher);
    commands::register_home_commands(dispatcher);

    Hooks& h = hooks();
    // The tray's manual, setup skip and setup restart are the pages' own operations.
    h.open_link = [](const std::string& url) -> std::optional<std::string> {
        if (auto s = commands::open_link(url); !s) return s.error().message;
        return std::nullopt;
    };
    h.setup_skip = [&env] {
        if (state::managed()) commands::setup_skip(state::get(), env);
    };
    h.setup_restart = [&env, show_main] {
        if (state::managed()) commands::setup_restart(state::get(), env, show_main);
    };
    h.run_on_main = [&loop](std::function<void()> task) { return loop.post(std::move(task)); };
    // The dictation road: key state machine -> finished takes -> processing and insertion.
    auto takes = make_channel<dictation::Take>();
    h.run_keys = [takes](ChannelPtr<hotkey::KeyEvent> events, std::shared_ptr<dictation::DictationEngine> engine) {
        dictation::run_keys(std::move(events), takes, engine, dictation::default_key_deps(engine));
    };
    h.process_takes = [takes](std::shared_ptr<dictation::DictationEngine> engine) {
        dictation::process_takes(*engine, takes, dictation::default_process_deps(*engine));
    };
    h.keep_warm = [](std::shared_ptr<dictation::DictationEngine> engine) { dictation::keep_warm(*engine); };
    // Letting go before an update, as the hand-off drill of a test copy rehearses it.
    h.handoff_drill = [&loop, &instance, &env](uint64_t delay_s) {
        handoff::drill(handoff_targets(loop, instance.get(), env), int(std::min<uint64_t>(delay_s, INT32_MAX)));
    };

    SetupOptions so;
    for (int i = 0; i < argc; ++i) so.args.emplace_back(argv[i] ? argv[i] : "");
    // Updates: the loop, the automatic installer and checks on request, with the same hand-off.
    wire_updates(
        h, events, [&loop, &instance, &env] { return handoff_targets(loop, instance.get(), env); }, so.args);
    so.events = &events;
    so.hooks = &h;
    so.state_registered = [&env, &events](std::shared_ptr<state::AppState> st) {
        env.state = st.get();
        env.state_registered = true;
        state::AppState* p = st.get();
        env.dictation_ready = [p] { return p->dictation_engine().ok(); };
        env.notes_ready = [p] { return p->notes_engine().ok(); };
        // The search data is ready once setup has given the search index its folder.
        env.search_ready = [] { return search::data_dir().has_value(); };
        // Settings changes from the pages reach the running program through the hooks table.
        Wiring w;
        w.state = p;
        w.events = &events;
        w.history = [p]() -> history::Shared* {
            auto e = p->dictation_engine();
            return e ? (*e)->history.get() : nullptr;
        };
        wire_hooks(hooks(), w);
        install_settings_applier(env, std::shared_ptr<const Hooks>(&hooks(), [](const Hooks*) {}));
    };
    auto fail = [&instance](const Error& e) {
        const std::string text = "error while building Quevra Voice: " + e.message;
        log::error("mondrel_lib", text);
        std::fprintf(stderr, "%s\n", text.c_str());
        if (instance) instance->release();
        return 1;
    };

    std::unique_ptr<shell::Bridge> bridge;
    std::unique_ptr<shell::GtkShell> gtk;
    std::atomic<bool> restart_requested{false};
    if (display_named() && !headless_requested()) {
        shell::ShellOptions o;
        o.dispatcher = &dispatcher;
        o.events = &events;
        static const AppContext ctx = app_context_on_own_thread(ui_assets::embedded());
        o.pages = [](const std::string& path) { return ui_assets::serve(*ctx.assets, ctx.csp, path); };
        o.data_dir = webview_profile_dir(data).string();
        // The overlay windows' handlers need the application handle, which exists once the state
        // is registered; an event before that is dropped. Only the GTK thread touches it.
        auto overlay_app = std::make_shared<std::optional<AppHandle>>();
        o.on_window_event = [app, &events, overlay_app](const std::string& label, WindowEvent ev) {
            const bool keep_open = on_window_event(*app, label, ev);
            if (label == "pill" || label == "recbar") {
                if (!*overlay_app && state::managed()) {
                    state::AppState& st = state::get();
                    *overlay_app = AppHandle{&events, &hooks(), st.settings_handle(), &st};
                }
                if (*overlay_app)
                    on_overlay_window_event(**overlay_app, label, ev, [app] {
                        return app->windows && app->windows->is_visible("recbar").value_or(false);
                    });
            }
            return keep_open;
        };
        o.restart = [&loop, &restart_requested] {
            restart_requested = true;
            loop.quit(0);
        };
        auto started = shell::GtkShell::start(std::move(o));
        if (!started) {
            log::warn("mondrel_lib", started.error().message + "; running without windows until ended");
        } else {
            gtk = std::move(*started);
            app->windows = gtk.get();
            app->events = &events;
            app->data_dir = data;
            app->tray_notice_shown = [] { return state::get().settings().general.tray_notice_shown; };
            app->mark_tray_notice_shown = [] {
                state::get().update_settings([](settings::Settings& s) { s.general.tray_notice_shown = true; });
            };
            app->pill_notice = [](const std::string& m) {
                const Hooks& hk = hooks();
                if (hk.pill_notice && hk.pill_notice(m)) return true;
                log::info("mondrel_lib::pill", "pill notice: " + m);
                return false;
            };
            env.windows = gtk.get();
            shell::GtkShell* g = gtk.get();
            // The pill: its events go to its page, its auto-hide waits on GTK's loop.
            pill::Deps pd;
            pd.windows = g;
            pd.emit = [&events](const json::OJson& e) { events.emit_to(pill::kLabel, "pill", e); };
            pd.settings = [] { return state::managed() ? state::get().settings() : settings::Settings::defaults(); };
            pd.after = [g](std::chrono::milliseconds delay, std::function<void()> task) {
                g->post_after(delay, std::move(task));
            };
            auto* the_pill = new pill::Pill(std::move(pd));
            fill_pill_slots(h, *the_pill);
            h.pill_notice = [the_pill](const std::string& m) {
                return the_pill->set_state(dictation::pill::Notice{m});
            };
            h.pill_exists = [] { return true; };
            h.pill_window_id = [g, &loop] {
                auto p = std::make_shared<std::promise<uint64_t>>();
                auto f = p->get_future();
                if (!loop.post([g, p] { p->set_value(g->xid("pill")); })) return uint64_t(0);
                return f.wait_for(2s) == std::future_status::ready ? f.get() : uint64_t(0);
            };
            h.native_windows = [g, &loop] {
                auto p = std::make_shared<std::promise<std::vector<NativeWindow>>>();
                auto f = p->get_future();
                if (!loop.post([g, p] {
                        std::vector<NativeWindow> out;
                        for (const char* label : {"main", "live", "pill", "recbar"}) {
                            const unsigned long id = g->xid(label);
                            if (id) out.push_back({label, uint64_t(id), g->is_active(label)});
                        }
                        p->set_value(std::move(out));
                    }))
                    return std::vector<NativeWindow>{};
                if (f.wait_for(2s) != std::future_status::ready) return std::vector<NativeWindow>{};
                return f.get();
            };
            // The tray follows the settings and the meeting recording; the recording mark of the
            // windows' taskbar entries is cleared when nothing records. Any thread; returns at once.
            h.refresh_tray = [g, &loop] {
                const Hooks& hk = hooks();
                if (!hk.settings) return;  // no settings yet: the tray still shows its start-up state
                const RecordingState rec = hk.recording_state ? hk.recording_state() : RecordingState::None;
                const tray::Condition now = tray_condition(hk, rec, recent_dictations());
                const settings::Settings snapshot = hk.settings();
                auto entries = tray::menu(snapshot, now);
                auto tip = tray::tooltip(snapshot.dictation.hotkey, now);
                const int phase = rec == RecordingState::Paused ? 2 : blink_flag().load() ? 1 : 0;
                loop.post([g, entries = std::move(entries), tip = std::move(tip), rec, phase, v = tray::variant(now)] {
                    g->update_tray(entries, tip, v);
                    for (const char* label : {"main", "live"}) g->set_indicator(label, indicator_mark(rec), phase);
                });
            };
            h.post_indicator = [g, &loop](const std::string& window, RecordingState state, int phase) {
                loop.post([g, window, state, phase] { g->set_indicator(window, indicator_mark(state), phase); });
            };
            so.windows_and_tray = [g, app, &loop, data] { return setup_desktop(*g, *app, loop, data, ctx); };
            so.overlay_windows = [g] { return open_overlay_windows(*g); };
            so.show_main = [app] { mainwin::show(*app); };
            desktop = true;
        }
    } else {
        log::info("mondrel_lib", headless_requested() ? "headless start; running without windows until ended"
                                                      : "no display; running without windows until ended");
    }
    if (!desktop) {
        so.show_main = [&windows] {
            windows.show("main");
            windows.focus("main");
        };
    }
    if (headless_requested() && test_copy) {
        auto b = shell::Bridge::start(dispatcher, loop, events, windows);
        if (!b) {
            log::error("mondrel_lib", "the headless bridge did not start: " + b.error().message);
            return 1;
        }
        bridge = std::move(*b);
        fs::remove_at_exit(data / "bridge.json");
        auto w = bridge->write_bridge_file(data);
        if (!w) log::error("mondrel_lib", "bridge.json not written: " + w.error().message);
        log::info("mondrel_lib", "headless bridge listening on " + bridge->url());
    }

    if (auto s = setup(so); !s) return fail(s.error());

    int code = gtk ? gtk->run(loop) : loop.run();
    stop_updates();
    // The windows stay until the process ends: a delayed save may still ask them.
    (void)gtk.release();
    if (bridge) bridge->stop();
    if (instance) instance->release();
    if (restart_requested) {
        // A page asked for a restart: the same program with the same arguments, lock given up.
        log::info("mondrel_lib", "restarting");
        fs::remove_run_files();
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        log::error("mondrel_lib", std::string("restart failed: ") + std::strerror(errno));
        return 1;
    }
    return code;
}

}  // namespace mondrel::lib
