#include "lib/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/once.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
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

namespace mondrel::voices {

// The voices store's data folder; set once.
bool set_data_dir(const std::filesystem::path& dir) {
    static auto* cell = new OnceCell<std::filesystem::path>();
    return cell->set(dir);
}

}  // namespace mondrel::voices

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

Status setup(const SetupOptions& o) {
    // 1. Data folder.
    const stdfs::path data = data_dir();
    {
        std::error_code ec;
        stdfs::create_directories(data, ec);
        if (ec || !stdfs::is_directory(data))
            return Error("could not create the data folder " + data.string() + ": " +
                         fs::os_error_text(ec ? ec.value() : ENOTDIR));
        // The user's dictations and notes are theirs alone. The working folder of a test copy is
        // someone's own folder and keeps its modes.
        if (data != ".") {
            if (auto was = fs::narrow_to_owner(data)) {
                char modes[8];
                std::snprintf(modes, sizeof modes, "%04o", unsigned(*was));
                log::info(kTarget, "the data folder was open to other users (" + std::string(modes) +
                                       "); now only its owner can use it");
            }
        }
    }
    // 2-3. Process-wide folders and the model-list cache.
    voices::set_data_dir(data);
    search::set_data_dir(data);
    llm::models::load(data);

    // 4-5. Application state.
    std::shared_ptr<state::AppState> st = state::AppState::create(data);
    state::manage(st);
    if (o.state_registered) o.state_registered(st);
    Hooks* h = o.hooks;
    AppHandle app{o.events, h, st->settings_handle(), st.get()};
    OwnedThreads& threads = threads_of(o.core);

    // 6. Model-list refresh, not waited for.
    refresh_llm_models(st->settings().llm);

    // 7. The local speech engine reports to the pages.
    if (o.events)
        local::install_report_channels(
            [ev = o.events](const std::string& n, const std::string& p) { ev->emit_text(n, p); });

    // 8-9. The start line and the early log lines.
    log::info(kTarget, std::string("Quevra Voice ") + version() + " starting");
    if (auto lines = early_log().get())
        for (const auto& l : *lines) log::warn(kTarget, l);

    // 10-12. Graphics card, sign-in entry, notes engine.
    const settings::Settings snap = st->settings();
    local::gpu::set_enabled(snap.speech.use_gpu);
    local::gpu::set_card(snap.speech.gpu_card ? std::optional(local::gpu::parse_card_choice(*snap.speech.gpu_card))
                                              : std::nullopt);
    if (h && h->set_autostart) h->set_autostart(snap.general.start_with_windows);
    // The check reads a key, and a locked keyring waits for its prompt: never on this thread. The
    // stop calls a waiting read off, so the thread ends with the other background jobs.
    if (snap.notes.engine_check_pending) start_background("mondrel-engchk", [st] { notes_engine_check(*st); });

    // 13-15. Main window geometry and tray.
    if (o.windows_and_tray)
        if (auto s = o.windows_and_tray(); !s) return s;
    // 16. Title ticker.
    if (h && h->title_ticker) must_spawn(threads, "", h->title_ticker);
    // 17-18. Pill and recording bar.
    if (o.overlay_windows)
        if (auto s = o.overlay_windows(); !s) return s;

    // 19-22. Core (the local speech provider answers "local:" ids from here on), index thread, "core-ready", idle pill.
    local::register_provider();
    local::gpu::install_seams();
    local::install_download_states();
    (void)local::runtime_matches();
    if (auto s = start_core(app, o.core); !s) return s;
    spawn_index_thread(app, threads);
    (void)emit_core_ready(app);
    show_idle_pill(app);

    // 23. Pill demo.
    if (std::getenv("MONDREL_PILL_DEMO") && h && h->pill_demo)
        must_spawn(threads, "", [demo = h->pill_demo](std::stop_token) { demo(); });
    // 24. Updater (never in a test copy).
    if (!data_dir_overridden() && h && h->updater_start) h->updater_start();
    // 25. Clean-up and notices threads.
    if (h && h->cleanup_thread) {
        try {
            threads.start("mondrel-recordings-cleanup", h->cleanup_thread);
        } catch (const std::system_error&) {
        }
    }
    {
        NoticeShower show;
        if (h && h->pill_set_state)
            show = [h](const std::string& m) { h->pill_set_state(dictation::pill::Notice{m}); };
        Clock* clock = o.clock ? o.clock : &real_clock();
        must_spawn(threads, "", [show, clock](std::stop_token stop) { show_startup_notices(show, *clock, stop); });
    }
    // 26. Update-restart marker.
    const MarkerOutcome marker = apply_update_marker(data, version());
    handle_update_marker(marker, *st);
    // 27. Hand-off drill (test copies only).
    if (const char* v = std::getenv("MONDREL_TEST_HANDOFF"); v && text::is_utf8(v) && data_dir_overridden()) {
        if (auto delay = parse_unsigned(v); delay && h && h->handoff_drill) {
            auto drill = h->handoff_drill;
            const uint64_t d = *delay;
            // Detached on purpose: the drill ends the process itself (through the exit watchdog)
            // and never returns to be joined.
            try {
                spawn_named("qvr-handoff-drill", [drill, d] { drill(d); }).detach();
            } catch (const std::system_error&) {
            }
        }
    }
    // What the start left unfilled, for the wiring check.
    if (h) {
        std::string empty;
        for (const auto& name : empty_slots(*h)) empty += (empty.empty() ? "" : " ") + name;
        log::debug(kTarget, "hook slots not filled: " + (empty.empty() ? std::string("none") : empty));
    }
    // 28. Main window.
    const bool restarted = marker.kind == MarkerOutcome::Kind::Restarted;
    if (!keep_main_hidden(snap.onboarding.completed, snap.general.start_minimized, restarted, o.args) && o.show_main)
        o.show_main();
    return {};
}

}  // namespace mondrel::lib
