#include "lib/updates.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "appconfig/app_context.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "counts/usage.hpp"
#include "dictation/keys.hpp"
#include "notes/worker.hpp"
#include "shell/events.hpp"
#include "state/app_state.hpp"
#include "updater/updater.hpp"

namespace mondrel::lib {

namespace {

std::mutex service_mutex;
// Made on first use; stopped and dropped by stop_updates, after which none is made again.
std::shared_ptr<updater::Service> service;
bool stopped = false;
// What the service is made from, kept by wire_updates.
shell::Events* wired_events = nullptr;
const ports::Ports* wired_ports = nullptr;
std::function<handoff::Targets()> wired_targets;
std::vector<std::string> wired_args;

}  // namespace

bool notes_busy(ports::RecordingPort& recording, const std::shared_ptr<notes::NotesEngine>& engine) {
    if (recording.recording_state() != ports::RecordingState::None) return true;
    return engine && notes::worker_busy(*engine);
}

namespace {

updater::App make_app(const ports::Ports& ports, shell::Events& events, std::function<handoff::Targets()> targets,
                      std::vector<std::string> args) {
    state::AppState& st = state::get();
    updater::App app;
    app.state = &st;
    app.emit = [&events](const std::string& name, const json::OJson& payload) { events.emit(name, payload); };
    app.refresh_tray = [tray = ports.tray] { tray->refresh_tray(); };
    app.data_dir = st.data_dir();
    app.dictating = [] { return dictation::dictating(); };
    // A meeting being recorded, or note jobs queued or running.
    app.notes_busy = [recording = ports.recording] {
        auto engine = state::get().notes_engine();
        return notes_busy(*recording, engine ? *engine : nullptr);
    };
    const Clock::SteadyPoint started = real_clock().now();
    app.last_activity = [started]() -> std::optional<Clock::SteadyPoint> {
        if (!state::get().dictation_engine()) return std::nullopt;
        return dictation::last_dictation_end().value_or(started);
    };
    const auto cfg = updater_config();
    app.endpoints = cfg.endpoints;
    if (const char* url = std::getenv("MONDREL_UPDATE_URL"); url && text::is_utf8(url)) app.override_url = url;
    app.test_copy = counts::is_test_copy();
    app.usage_query = [](const settings::Settings& s) { return counts::ping_query(s); };
    app.facility.pubkey = cfg.pubkey;
    app.facility.running_version = version();
    app.before_check = [] {
        state::AppState& s = state::get();
        counts::first_launch_count(s);
        counts::check_setup_done(s);
        counts::send(s);
    };
    app.hand_off = [targets = std::move(targets)] { handoff::hand_off(targets()); };
    app.process = updater::real_process_control();
    app.args = std::move(args);
    return app;
}

std::shared_ptr<updater::Service> get_service() {
    std::lock_guard lk(service_mutex);
    if (!service && !stopped && wired_events && wired_ports && state::managed())
        service = std::make_shared<updater::Service>(make_app(*wired_ports, *wired_events, wired_targets, wired_args));
    return service;
}

}  // namespace

ProgramUpdater::ProgramUpdater(const ports::Ports& ports, shell::Events& events,
                               std::function<handoff::Targets()> targets, std::vector<std::string> args) {
    std::lock_guard lk(service_mutex);
    wired_ports = &ports;
    wired_events = &events;
    wired_targets = std::move(targets);
    wired_args = std::move(args);
}

void ProgramUpdater::updater_start() {
    if (auto s = get_service()) s->start(true);
}

bool ProgramUpdater::update_ready() {
    if (!state::managed()) return false;
    auto g = state::get().update().lock();
    return g && (*g)->status.state == state::UpdateStatus::State::Ready;
}

std::optional<std::string> ProgramUpdater::install_update() { return lib::install_update(); }

void ProgramUpdater::check_for_update() {
    if (auto s = get_service()) {
        s->start(false);
        s->request_check();
    }
}

std::optional<std::string> install_update() {
    auto s = get_service();
    if (!s) return std::string(updater::kNothingReady);
    return updater::install_ready(s->app());
}

void stop_updates() {
    std::shared_ptr<updater::Service> s;
    {
        std::lock_guard lk(service_mutex);
        stopped = true;
        s.swap(service);
    }
    // Joins the service's thread; an install in progress keeps its own reference.
    if (s) s->stop();
}

}  // namespace mondrel::lib
