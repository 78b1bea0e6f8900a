#include "state/app_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"
#include "state/counts.hpp"

namespace mondrel::state {

namespace {
constexpr const char* kLogTarget = "mondrel_lib::state";
thread_local SaveWatch* t_watch = nullptr;
}  // namespace

std::string save_failed_sentence(const std::string& cause) { return "Couldn't save the settings: " + cause; }

SaveWatch::SaveWatch(SaveWatch* outer) : previous_(t_watch), target_(outer ? outer : this) { t_watch = this; }

SaveWatch::~SaveWatch() { t_watch = previous_; }

std::optional<std::string> SaveWatch::failure() const {
    std::lock_guard lk(m_);
    return failure_;
}

SaveWatch* SaveWatch::current() { return t_watch; }

void SaveWatch::note(const Status& saved) {
    if (!t_watch) return;
    SaveWatch& w = *t_watch->target_;
    std::lock_guard lk(w.m_);
    if (saved) {
        w.failure_.reset();
    } else {
        w.failure_ = saved.error().message;
    }
}

SharedSettings::SharedSettings(std::filesystem::path data_dir, settings::Settings initial)
    : data_dir_(std::move(data_dir)), lock_("settings lock", std::move(initial)) {}

settings::Settings SharedSettings::snapshot() {
    auto g = lock_.read_or_die();
    return *g;
}

settings::Settings SharedSettings::update(const std::function<void(settings::Settings&)>& change) {
    auto g = lock_.write_or_die();
    change(*g);
    const Status saved = settings::save(data_dir_, *g);
    if (!saved) log::error(kLogTarget, "saving settings failed: " + saved.error().message);
    SaveWatch::note(saved);
    return *g;
}

bool prepare_loaded_settings(settings::Settings& s, const std::filesystem::path& data_dir) {
    bool changed = false;
    if (!counts::is_valid_install_id(s.privacy.install_id)) {
        s.privacy.install_id = counts::new_install_id();
        changed = true;
    }
    if (!s.privacy.milestones_seeded) {
        counts::seed_milestones(s, data_dir);
        changed = true;
    }
    return changed;
}

std::shared_ptr<AppState> AppState::create(const std::filesystem::path& data_dir) {
    settings::Settings s = settings::load(data_dir);
    if (prepare_loaded_settings(s, data_dir)) {
        if (Status st = settings::save(data_dir, s); !st)
            log::error(kLogTarget, "saving settings failed: " + st.error().message);
    }
    return std::make_shared<AppState>(data_dir, std::move(s));
}

AppState::AppState(std::filesystem::path data_dir, settings::Settings initial)
    : data_dir_(data_dir), settings_(std::make_shared<SharedSettings>(std::move(data_dir), std::move(initial))) {}

bool AppState::set_dictation_events(EventSender tx) {
    if (dictation_events_.is_set()) return false;
    return dictation_events_.set(std::make_shared<PoisonMutex<EventSender>>("events", std::move(tx)));
}

Result<AppState::DictationEnginePtr> AppState::dictation_engine() const {
    if (const auto* e = dictation_.get()) return *e;
    return Error(kStillStarting);
}

Result<AppState::NotesEnginePtr> AppState::notes_engine() const {
    if (const auto* e = notes_.get()) return *e;
    return Error(kStillStarting);
}

namespace {
// Kept until the process ends: worker threads reach the state up to the last moment.
OnceCell<std::shared_ptr<AppState>>& registry() {
    static auto* cell = new OnceCell<std::shared_ptr<AppState>>();
    return *cell;
}
}  // namespace

bool manage(std::shared_ptr<AppState> s) { return registry().set(std::move(s)); }

bool managed() { return registry().is_set(); }

AppState& get() {
    if (const auto* s = registry().get()) return **s;
    const char* text = "state() called before manage() for mondrel_lib::state::AppState";
    log::error("mondrel_lib", text);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace mondrel::state
