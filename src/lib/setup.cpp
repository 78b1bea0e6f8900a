#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/try.hpp"
#include "core/version.hpp"
#include "keys/keys.hpp"
#include "lib/copies.hpp"
#include "lib/core_start.hpp"
#include "entry/entry.hpp"
#include "notices/notices.hpp"
#include "llm/refresh.hpp"
#include "llm/store.hpp"
#include "local/engine.hpp"
#include "local/gpu_state.hpp"
#include "local/gpu/cards.hpp"
#include "local_provider/status.hpp"
#include "local_provider/provider.hpp"
#include "local/report.hpp"
#include "net/runtime.hpp"
#include "search/db.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "updater/version.hpp"
#include "voices/db.hpp"

namespace mondrel::lib {

namespace stdfs = std::filesystem;

namespace {
constexpr const char* kTarget = "mondrel_lib";

// Starts an owned thread that must start.
void must_spawn(OwnedThreads& threads, const std::string& name, OwnedThreads::Body body) {
    try {
        threads.start(name, std::move(body));
    } catch (const std::system_error&) {
        stop_with("failed to spawn thread");
    }
}
}  // namespace

// The keys are read on a thread of its own: a locked keyring must hold neither the start nor a
// network worker. The refresh itself runs on the network runtime.
void refresh_llm_models(const settings::Llm& llm) {
    start_background("mondrel-models", [custom = llm.custom] {
        net::shared_runtime().spawn(llm::models::refresh(net::Client{}, custom, false));
    });
}

bool data_dir_overridden() { return std::getenv("MONDREL_DATA_DIR") != nullptr; }

bool has_autostart_arg(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--autostart") return true;
    return false;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) { return text::parse_decimal(text, true); }

MarkerOutcome apply_update_marker(const stdfs::path& data, const std::string& running) {
    const stdfs::path marker = data / "restarted-for-update";
    std::string text;
    if (auto r = fs::read_file(marker); r && text::is_utf8(*r)) text = *r;
    std::error_code ec;
    if (!stdfs::remove(marker, ec) || ec) return {};
    std::string expected = text::trim(text);
    size_t v = 0;
    while (v < expected.size() && expected[v] == 'v') ++v;
    expected.erase(0, v);
    MarkerOutcome out;
    out.running = running;
    if (!expected.empty() && updater::parse_version(running) < updater::parse_version(expected)) {
        out.kind = MarkerOutcome::Kind::Unfinished;
        out.expected = expected;
    } else {
        out.kind = MarkerOutcome::Kind::Restarted;
    }
    return out;
}

void handle_update_marker(const MarkerOutcome& m, state::AppState& st) {
    if (m.kind == MarkerOutcome::Kind::Restarted) {
        log::info(kTarget, "restarted after an update to " + m.running);
    } else if (m.kind == MarkerOutcome::Kind::Unfinished) {
        log::warn(kTarget, "update to " + m.expected + " didn't finish (still " + m.running + ")");
        queue_notice("The update to " + m.expected +
                     " didn't finish. Quevra Voice will try again when you're not dictating or recording.");
        auto g = st.update().lock();
        if (!g) stop_with("update lock");
        if (!(*g)->retried) (*g)->unfinished_version = m.expected;
    }
}

void notes_engine_check(state::AppState& st) {
    if (!st.settings().notes.engine_check_pending) return;
    const auto key = keys::get("deepgram");
    // The program is ending and the read may have been called off: the check runs again at the
    // next start.
    if (keys::closed()) return;
    const bool present = key && !text::trim(*key).empty();
    bool switched = false;
    st.update_settings([&](settings::Settings& s) {
        if (!s.notes.engine_check_pending) return;
        s.notes.engine_check_pending = false;
        const std::string& e = s.notes.engine;
        if (present && e != "deepgram" && e != "elevenlabs" && e.rfind("local:", 0) != 0) {
            s.notes.engine = "deepgram";
            s.notes.engine_model = "";
            switched = true;
        }
    });
    if (switched) {
        log::info(kTarget, "notes moved to Deepgram for speaker labels");
        queue_notice("Notes now use Deepgram for better speaker labels. Change in Settings › Speech models.");
    }
}

bool keep_main_hidden(bool onboarding_completed, bool start_minimized, bool restarted_after_update,
                      const std::vector<std::string>& args) {
    if (!onboarding_completed || !start_minimized) return false;
    return restarted_after_update || has_autostart_arg(args);
}

namespace {

// What the steps of the start share: the options, the data folder, the state once it is loaded,
// the settings as the start read them and the outcome of the update marker.
struct Start {
    explicit Start(const SetupOptions& options) : o(options), p(options.ports ? options.ports : &own_ports) {}

    const SetupOptions& o;
    // A setup made without ports (a test) runs on null ones.
    ports::Ports own_ports;
    ports::Ports* p;
    stdfs::path data;
    std::shared_ptr<state::AppState> st;
    AppHandle app;
    settings::Settings snap;
    MarkerOutcome marker;

    OwnedThreads& threads() const { return threads_of(o.core); }
};

Status make_data_folder(Start& s) {
    s.data = data_dir();
    std::error_code ec;
    stdfs::create_directories(s.data, ec);
    if (ec || !stdfs::is_directory(s.data))
        return Error("could not create the data folder " + s.data.string() + ": " +
                     fs::os_error_text(ec ? ec.value() : ENOTDIR));
    return {};
}

// The user's dictations and notes are theirs alone. The working folder of a test copy is
// someone's own folder and keeps its modes.
Status keep_data_folder_private(Start& s) {
    if (s.data == ".") return {};
    if (auto was = fs::narrow_to_owner(s.data)) {
        char modes[8];
        std::snprintf(modes, sizeof modes, "%04o", unsigned(*was));
        log::info(kTarget, "the data folder was open to other users (" + std::string(modes) +
                               "); now only its owner can use it");
    }
    return {};
}

Status hand_out_data_folder(Start& s) {
    voices::set_data_dir(s.data);
    search::set_data_dir(s.data);
    return {};
}

Status load_model_lists(Start& s) {
    llm::models::load(s.data);
    return {};
}

Status load_state(Start& s) {
    s.st = state::AppState::create(s.data);
    return {};
}

// From here on the commands find the state, and the engines port reads the live settings.
Status register_state(Start& s) {
    state::manage(s.st);
    if (s.o.state_registered) s.o.state_registered(s.st);
    s.app = AppHandle{s.o.events, s.p, s.st->settings_handle(), s.st.get()};
    return {};
}

// Not waited for.
Status refresh_model_lists(Start& s) {
    refresh_llm_models(s.st->settings().llm);
    return {};
}

// The local speech engine reports to the pages.
Status connect_engine_reports(Start& s) {
    if (s.o.events)
        local::install_report_channels(
            [ev = s.o.events](const std::string& n, const std::string& p) { ev->emit_text(n, p); });
    return {};
}

Status log_start_line(Start&) {
    log::info(kTarget, std::string("Quevra Voice ") + version() + " starting");
    return {};
}

// What the start wrote before the log existed (the clean-up of stale copies).
Status replay_early_log(Start&) {
    if (auto lines = early_log().get())
        for (const auto& l : *lines) log::warn(kTarget, l);
    return {};
}

// The settings the rest of the start goes by, the main window's rule included.
Status read_start_settings(Start& s) {
    s.snap = s.st->settings();
    return {};
}

Status choose_graphics_card(Start& s) {
    const auto& speech = s.snap.speech;
    local::gpu::set_enabled(speech.use_gpu);
    local::gpu::set_card(speech.gpu_card ? std::optional(local::gpu::parse_card_choice(*speech.gpu_card))
                                         : std::nullopt);
    return {};
}

Status apply_sign_in_entry(Start& s) {
    s.p->engines->set_autostart(s.snap.general.start_with_windows);
    return {};
}

// The check reads a key, and a locked keyring waits for its prompt: never on this thread. The
// stop calls a waiting read off, so the thread ends with the other background jobs.
Status start_notes_engine_check(Start& s) {
    if (s.snap.notes.engine_check_pending)
        start_background("mondrel-engchk", [st = s.st] { notes_engine_check(*st); });
    return {};
}

// The main window with its saved geometry, and the tray.
Status open_main_window_and_tray(Start& s) {
    if (s.o.windows_and_tray) return s.o.windows_and_tray();
    return {};
}

Status start_title_ticker(Start& s) {
    must_spawn(s.threads(), "", [engines = s.p->engines](std::stop_token stop) { engines->title_ticker(stop); });
    return {};
}

Status open_pill_and_recording_bar(Start& s) {
    if (s.o.overlay_windows) return s.o.overlay_windows();
    return {};
}

// The local speech provider answers "local:" ids from here on.
Status prepare_local_speech(Start&) {
    local::register_provider();
    local::gpu::install_seams();
    local::install_download_states();
    (void)local::runtime_matches();
    return {};
}

Status start_the_core(Start& s) { return start_core(s.app, s.o.core); }

Status start_search_index(Start& s) {
    spawn_index_thread(s.app, s.threads());
    return {};
}

Status announce_core_ready(Start& s) {
    (void)emit_core_ready(s.app);
    return {};
}

Status show_the_idle_pill(Start& s) {
    show_idle_pill(s.app);
    return {};
}

Status start_pill_demo(Start& s) {
    if (std::getenv("MONDREL_PILL_DEMO"))
        must_spawn(s.threads(), "", [pill = s.p->pill](std::stop_token) { pill->pill_demo(); });
    return {};
}

// Never in a test copy.
Status start_updater(Start& s) {
    if (!data_dir_overridden()) s.p->updater->updater_start();
    return {};
}

Status start_recordings_cleanup(Start& s) {
    try {
        s.threads().start("mondrel-recordings-cleanup",
                          [engines = s.p->engines](std::stop_token stop) { engines->cleanup_thread(stop); });
    } catch (const std::system_error&) {
    }
    return {};
}

Status start_notices(Start& s) {
    NoticeShower show = [pill = s.p->pill](const std::string& m) { pill->pill_set_state(dictation::pill::Notice{m}); };
    Clock* clock = s.o.clock ? s.o.clock : &real_clock();
    must_spawn(s.threads(), "", [show, clock](std::stop_token stop) { show_startup_notices(show, *clock, stop); });
    return {};
}

Status read_update_marker(Start& s) {
    s.marker = apply_update_marker(s.data, version());
    handle_update_marker(s.marker, *s.st);
    return {};
}

// Test copies only.
Status start_handoff_drill(Start& s) {
    const char* v = std::getenv("MONDREL_TEST_HANDOFF");
    if (!v || !text::is_utf8(v) || !data_dir_overridden()) return {};
    if (auto delay = parse_unsigned(v)) {
        ports::ProgramPort* program = s.p->program;
        const uint64_t d = *delay;
        // Detached on purpose: the drill ends the process itself (through the exit watchdog)
        // and never returns to be joined.
        try {
            spawn_named("qvr-handoff-drill", [program, d] { program->handoff_drill(d); }).detach();
        } catch (const std::system_error&) {
        }
    }
    return {};
}

// What the start left on a null implementation, for the wiring check.
Status log_null_port_members(Start& s) {
    std::string null;
    for (const auto& name : s.p->null_members()) null += (null.empty() ? "" : " ") + name;
    log::debug(kTarget, "port members not built: " + (null.empty() ? std::string("none") : null));
    return {};
}

Status show_main_window(Start& s) {
    const MarkerOutcome& marker = s.marker;
    const bool restarted = marker.kind == MarkerOutcome::Kind::Restarted;
    if (!keep_main_hidden(s.snap.onboarding.completed, s.snap.general.start_minimized, restarted, s.o.args) &&
        s.o.show_main)
        s.o.show_main();
    return {};
}

// One step of the start: its name and its action.
struct StartStep {
    std::string_view name;
    Status (*run)(Start&);
};

}  // namespace

// The steps in the order they run. The stop after the main loop (stop_in_order in lib/run.cpp)
// ends what they start in the reverse order.
Status setup(const SetupOptions& o) {
    static constexpr StartStep steps[] = {
        {"data folder", make_data_folder},
        {"private data folder", keep_data_folder_private},
        {"process-wide folders", hand_out_data_folder},
        {"model-list cache", load_model_lists},
        {"application state", load_state},
        {"state registered", register_state},
        {"model-list refresh", refresh_model_lists},
        {"engine reports", connect_engine_reports},
        {"start line", log_start_line},
        {"early log lines", replay_early_log},
        {"start settings", read_start_settings},
        {"graphics card", choose_graphics_card},
        {"sign-in entry", apply_sign_in_entry},
        {"notes engine check", start_notes_engine_check},
        {"main window and tray", open_main_window_and_tray},
        {"title ticker", start_title_ticker},
        {"pill and recording bar", open_pill_and_recording_bar},
        {"local speech", prepare_local_speech},
        {"core", start_the_core},
        {"search index", start_search_index},
        {"core ready", announce_core_ready},
        {"idle pill", show_the_idle_pill},
        {"pill demo", start_pill_demo},
        {"updater", start_updater},
        {"recordings clean-up", start_recordings_cleanup},
        {"start-up notices", start_notices},
        {"update marker", read_update_marker},
        {"hand-off drill", start_handoff_drill},
        {"null port members", log_null_port_members},
        {"main window", show_main_window},
    };
    Start s(o);
    for (const StartStep& step : steps) {
        if (o.on_step) o.on_step(step.name);
        TRY_OK(step.run(s));
    }
    return {};
}

}  // namespace mondrel::lib
