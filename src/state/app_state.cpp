#include "state/app_state.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/thread.hpp"
#include "state/counts.hpp"

namespace mondrel::state {

namespace {
constexpr const char* kLogTarget = "mondrel_lib::state";
thread_local SaveWatch* t_watch = nullptr;
}  // namespace

std::string save_failed_sentence(const std::string& cause) { return "Couldn't save the settings: " + cause; }

// ---- the watch ----

// The saves of a watch whose thread doesn't wait for them.
struct SaveWatch::Later {
    std::mutex m;
    int outstanding = 0;
    std::optional<std::string> failure;
    Then then;

    // Counts a save; the returned call takes its outcome.
    std::function<void(const Status&)> expect(const std::shared_ptr<Later>& self) {
        {
            std::lock_guard lk(m);
            ++outstanding;
        }
        return [self](const Status& saved) {
            Then done;
            std::optional<std::string> failure;
            {
                std::lock_guard lk(self->m);
                if (saved) self->failure.reset();
                else self->failure = saved.error().message;
                if (--self->outstanding == 0 && self->then) {
                    done = std::move(self->then);
                    failure = self->failure;
                }
            }
            if (done) done(std::move(failure));
        };
    }
};

SaveWatch::SaveWatch(SaveWatch* outer, Saves saves) : previous_(t_watch), target_(outer ? outer : this) {
    if (saves == Saves::AnsweredLater && !outer) later_ = std::make_shared<Later>();
    t_watch = this;
}

SaveWatch::~SaveWatch() { t_watch = previous_; }

std::optional<std::string> SaveWatch::failure() const {
    std::lock_guard lk(m_);
    return failure_;
}

void SaveWatch::then(Then then) {
    if (!later_) {
        then(failure());
        return;
    }
    std::optional<std::string> failure;
    {
        std::lock_guard lk(later_->m);
        if (later_->outstanding > 0) {
            later_->then = std::move(then);
            return;
        }
        failure = later_->failure;
    }
    then(std::move(failure));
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

// ---- the writer ----

// Saves the newest record on a thread of its own, in the order of the changes: each change gets
// the next number, and a save of record n settles every change up to n.
struct SharedSettings::Writer {
    using Done = std::function<void(const Status&)>;

    std::filesystem::path dir;
    Saver save;
    std::mutex m;
    std::condition_variable wake;  // a record to save, or the stop
    std::condition_variable idle;  // a save settled
    uint64_t changed = 0;          // the newest change's number
    uint64_t settled = 0;          // the newest change on disk (or failed)
    Status last;                   // the outcome of the newest save
    std::optional<settings::Settings> pending;  // the newest record not yet handed to a save
    uint64_t pending_number = 0;
    bool saving = false;    // a save runs (on the writer, or on a caller once it has stopped)
    bool stopping = false;  // no writer from here on: callers save for themselves
    std::vector<std::pair<uint64_t, Done>> waiting;
    std::thread thread;

    // Saves while a record is pending; `lk` holds `m` and `saving` is set for this caller.
    void save_pending(std::unique_lock<std::mutex>& lk) {
        while (pending) {
            settings::Settings record = std::move(*pending);
            pending.reset();
            const uint64_t number = pending_number;
            lk.unlock();
            Status saved = save(dir, record);
            if (!saved) log::error(kLogTarget, "saving settings failed: " + saved.error().message);
            std::vector<Done> due;
            lk.lock();
            settled = number;
            last = saved;
            // The waits are kept in the order of their numbers, so the settled ones lead.
            auto end = waiting.begin();
            while (end != waiting.end() && end->first <= number) ++end;
            for (auto it = waiting.begin(); it != end; ++it) due.push_back(std::move(it->second));
            waiting.erase(waiting.begin(), end);
            idle.notify_all();
            lk.unlock();
            for (auto& d : due) d(saved);
            lk.lock();
        }
        saving = false;
        idle.notify_all();
    }

    void run() {
        std::unique_lock lk(m);
        for (;;) {
            wake.wait(lk, [&] { return (pending && !saving) || stopping; });
            if (pending && !saving) {
                saving = true;
                save_pending(lk);
                continue;
            }
            return;  // stopping, nothing left to save
        }
    }
};

SharedSettings::SharedSettings(std::filesystem::path data_dir, settings::Settings initial, Saver saver)
    : data_dir_(std::move(data_dir)), lock_("settings lock", std::move(initial)), writer_(new Writer) {
    writer_->dir = data_dir_;
    writer_->save = saver ? std::move(saver) : Saver([](const std::filesystem::path& dir, const settings::Settings& s) {
        return settings::save(dir, s);
    });
    try {
        // Started with every state, tests' own among them: named without spawn_named's log line,
        // which would land in the middle of whatever a test is reading from the log.
        writer_->thread = std::thread([w = writer_.get()] {
            set_thread_name("mondrel-save");
            w->run();
        });
    } catch (const std::system_error& e) {
        // No thread: every save runs on the thread that asks for it.
        log::warn(kLogTarget, std::string("the settings writer did not start: ") + e.what());
        writer_->stopping = true;
    }
}

SharedSettings::~SharedSettings() { stop(); }

void SharedSettings::stop() {
    {
        std::lock_guard lk(writer_->m);
        writer_->stopping = true;
    }
    writer_->wake.notify_all();
    if (writer_->thread.joinable()) writer_->thread.join();
    // A record handed on while the writer was ending is saved here.
    std::unique_lock lk(writer_->m);
    writer_->idle.wait(lk, [&] { return !writer_->saving; });
    if (writer_->pending) {
        writer_->saving = true;
        writer_->save_pending(lk);
    }
}

settings::Settings SharedSettings::snapshot() {
    auto g = lock_.read_or_die();
    return *g;
}

settings::Settings SharedSettings::update(const std::function<void(settings::Settings&)>& change) {
    SaveWatch* watch = SaveWatch::current();
    std::shared_ptr<SaveWatch::Later> later = watch ? watch->target().later_ : nullptr;
    struct Outcome {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Status> saved;
    };
    auto outcome = later ? nullptr : std::make_shared<Outcome>();
    settings::Settings out;
    bool save_here = false;
    {
        auto g = lock_.write_or_die();
        change(*g);
        out = *g;
        // Numbered and handed on under the write lock, so that the records reach the writer in
        // the order of their changes.
        std::lock_guard lk(writer_->m);
        const uint64_t number = ++writer_->changed;
        writer_->pending = out;
        writer_->pending_number = number;
        if (later) {
            writer_->waiting.emplace_back(number, later->expect(later));
        } else {
            writer_->waiting.emplace_back(number, [outcome](const Status& saved) {
                std::lock_guard olk(outcome->m);
                outcome->saved = saved;
                outcome->cv.notify_all();
            });
        }
        if (writer_->stopping && !writer_->saving) {
            writer_->saving = true;
            save_here = true;
        }
    }
    if (save_here) {
        std::unique_lock lk(writer_->m);
        writer_->save_pending(lk);
    } else {
        writer_->wake.notify_one();
    }
    if (outcome) {
        std::unique_lock olk(outcome->m);
        outcome->cv.wait(olk, [&] { return outcome->saved.has_value(); });
        SaveWatch::note(*outcome->saved);
    }
    return out;
}

void without_waiting_for_saves(const std::function<void()>& task) {
    SaveWatch unheard(nullptr, SaveWatch::Saves::AnsweredLater);
    task();
}

Status SharedSettings::flush() {
    std::unique_lock lk(writer_->m);
    const uint64_t until = writer_->changed;
    writer_->idle.wait(lk, [&] { return writer_->settled >= until; });
    return writer_->last;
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

AppState::AppState(std::filesystem::path data_dir, settings::Settings initial, SharedSettings::Saver saver)
    : data_dir_(data_dir),
      settings_(std::make_shared<SharedSettings>(std::move(data_dir), std::move(initial), std::move(saver))) {}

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
