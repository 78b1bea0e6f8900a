#include "notes/call_detector.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "notes/edit.hpp"
#include "notes/recording.hpp"
#include "platform/meeting_windows.hpp"
#include "platform/user_dirs.hpp"

namespace mondrel::notes {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using platform::AppKind;

constexpr const char* kTarget = "mondrel_lib::notes";

std::string note_line(int64_t id, std::string_view rest) { return "note " + std::to_string(id) + std::string(rest); }
std::string label(AppKind k) { return platform::app_kind_label(k); }

bool reached(Clock::SteadyPoint since, Clock::SteadyPoint now, milliseconds wait) { return now - since >= wait; }

uint64_t ms_between(Clock::SteadyPoint from, Clock::SteadyPoint to) {
    if (to <= from) return 0;
    return uint64_t(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// The kinds switched on, in kind order; "other" when the user listed further programs.
std::vector<AppKind> enabled_kinds(const settings::Settings& s) {
    const settings::Notes& n = s.notes;
    const std::pair<AppKind, bool> switches[] = {
        {AppKind::Teams, n.auto_teams},     {AppKind::Cliq, n.auto_cliq},       {AppKind::Zoom, n.auto_zoom},
        {AppKind::Webex, n.auto_webex},     {AppKind::Slack, n.auto_slack},     {AppKind::Discord, n.auto_discord},
        {AppKind::Browser, n.auto_browser}, {AppKind::Other, !n.other_apps.empty()},
    };
    std::vector<AppKind> out;
    for (const auto& [kind, on] : switches)
        if (on) out.push_back(kind);
    return out;
}

// What the detector reads of the running recording, under the recording lock.
struct RecordingLook {
    bool running = false;
    int64_t note_id = 0;
    std::optional<AppKind> app;  // none: manual
};

RecordingLook look_at_recording(NotesCore& core) {
    RecordingLook r;
    auto g = core.recording.lock();
    if (!g || !**g) return r;
    r.running = true;
    r.note_id = (**g)->note_id;
    r.app = (**g)->app;
    return r;
}

bool toast_showing(NotesCore& core) { return core.toasts.current(core.clock->now()).has_value(); }

// The window lister the core keeps, taken under the lock "windows" and called without it.
std::vector<AppWindow> list_windows(NotesCore& core, AppKind app) {
    std::function<std::vector<AppWindow>(AppKind)> lister;
    if (auto g = core.windows.lock()) lister = **g;
    if (!lister) return {};
    return lister(app);
}

std::optional<Note> load_without_lines(NotesCore& core, int64_t id) {
    auto g = core.db_lock.lock();
    if (!g || !**g) return std::nullopt;
    auto n = load_note(***g, id, Lines::Skip);
    if (!n || !*n) return std::nullopt;
    return std::move(**n);
}

}  // namespace

// ---------------------------------------------------------------------------- small rules

std::optional<AppKind> app_kind_from_id(std::string_view id) {
    for (AppKind k : {AppKind::Teams, AppKind::Cliq, AppKind::Zoom, AppKind::Webex, AppKind::Slack, AppKind::Discord,
                      AppKind::Browser, AppKind::Other})
        if (id == platform::app_kind_name(k)) return k;
    return std::nullopt;
}

std::string trimmed_or_user_name(std::string_view name) {
    std::string t = text::trim(name);
    if (!t.empty()) return t;
    return platform::user_display_name();
}

void apply_meeting_name(const meeting_title::Chosen& chosen, Note& note) {
    note.meeting_title = chosen.raw;
    if (note.title_source == "user") return;
    note.title = chosen.name;
    note.title_source = "app";
}

TitleDecision title_change_decision(TitleState& state, std::string_view setting, std::string_view current,
                                    const std::optional<std::string>& found, bool force) {
    const std::string t = found ? text::trim(*found) : std::string();
    const bool changed = found && !t.empty() && t != text::trim(current);
    if (!changed) {
        state.last_seen.reset();
        return {};
    }
    const bool confirmed = force || state.last_seen == t;
    state.last_seen = t;
    if (!confirmed) return {};
    if (setting == "on") return {TitleDecision::Kind::Split, t};
    if (setting == "off") return {};
    if (state.last_logged == t) return {};
    state.last_logged = t;
    return {TitleDecision::Kind::WouldSplit, t};
}

// ---------------------------------------------------------------------------- the split policy

void split_on_title(NotesEngine& engine, Clock::SteadyPoint now, bool force) {
    NotesCore& core = *engine.core;
    const settings::Settings s = engine.settings();
    const std::string& mode = s.notes.split_on_title;
    if (mode.empty() || mode == "off" || s.notes.meeting_names == "off") return;
    int64_t id = 0;
    {
        auto g = core.recording.lock();
        if (!g || !**g || (**g)->kept) return;
        RecordingSession& r = ***g;
        if (!force) {
            if (r.stop_deadline) return;
            if (r.next_title_check && now < *r.next_title_check) return;
            r.next_title_check = now + kTitleCheckEvery;
        }
        id = r.note_id;
    }
    const std::optional<Note> note = load_without_lines(core, id);
    if (!note || note->title_source != "app" || !note->app) return;
    const std::optional<AppKind> app = app_kind_from_id(*note->app);
    if (!app) return;
    const std::vector<AppWindow> windows = list_windows(core, *app);
    const std::optional<meeting_title::Chosen> chosen =
        meeting_title::from_windows(*app, windows, trimmed_or_user_name(s.profile.name));
    TitleDecision decision;
    {
        auto g = core.recording.lock();
        if (!g || !**g || (**g)->note_id != id) return;
        RecordingSession& r = ***g;
        TitleState state{r.last_seen, r.last_logged};
        decision = title_change_decision(state, mode, note->title,
                                         chosen ? std::optional<std::string>(chosen->name) : std::nullopt, force);
        r.last_seen = std::move(state.last_seen);
        r.last_logged = std::move(state.last_logged);
    }
    switch (decision.kind) {
        case TitleDecision::Kind::NoChange: return;
        case TitleDecision::Kind::WouldSplit:
            log::info(kTarget, note_line(id, ": the meeting window has a different name; split_on_title is log, so "
                                             "not splitting"));
            meeting_title::log(engine.services.spool_root, id, *app, windows, chosen, mode, "would_split", false,
                               *core.clock);
            return;
        case TitleDecision::Kind::Split:
            log::info(kTarget, note_line(id, ": the meeting window has a different name; a new meeting"));
            meeting_title::log(engine.services.spool_root, id, *app, windows, chosen, mode, "split", false,
                               *core.clock);
            (void)next_meeting(engine, MeetingTitle{chosen->raw, decision.title});
            return;
    }
}

// ---------------------------------------------------------------------------- the detector

DetectorSystem real_detector_system() {
    DetectorSystem s;
    s.mic_users = [](const std::vector<std::string>& extra) { return platform::mic_users(extra); };
    s.mic_in_use = [] { return platform::mic_in_use(); };
    s.find_lab_window = [] { return platform::find_lab_window(); };
    return s;
}

CallDetector::CallDetector(std::shared_ptr<NotesEngine> engine, DetectorSystem system)
    : engine_(std::move(engine)), sys_(std::move(system)) {
    const DetectorSystem real = real_detector_system();
    if (!sys_.mic_users) sys_.mic_users = real.mic_users;
    if (!sys_.mic_in_use) sys_.mic_in_use = real.mic_in_use;
    if (!sys_.find_lab_window) sys_.find_lab_window = real.find_lab_window;
    // The first pass ticks.
    last_tick_ = engine_->core->clock->now() - kTickEvery;
}

bool CallDetector::wait(milliseconds d, std::stop_token stop) {
    Clock& clock = *engine_->core->clock;
    if (dynamic_cast<RealClock*>(&clock) != nullptr) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lk(m);
        cv.wait_for(lk, stop, d, [] { return false; });
    } else {
        clock.sleep_for(d);
    }
    return !stop.stop_requested();
}

void CallDetector::pass(std::stop_token stop) {
    NotesEngine& engine = *engine_;
    NotesCore& core = *engine.core;
    const bool recording = recording_note_id(core).has_value();
    const bool showing = toast_showing(core);
    if (!wait(recording || showing ? milliseconds(200) : milliseconds(500), stop)) return;
    const Clock::SteadyPoint now = core.clock->now();
    if (reached(last_tick_, now, kTickEvery)) {
        last_tick_ = now;
        tick(now);
        naming_step(now);
    }
    pass_checks(core.clock->now());
    // The bar follows the recording and the toasts, and hears once more when both are gone.
    if (recording || showing) {
        push_bar(engine);
        refreshed_last_ = true;
    } else if (refreshed_last_) {
        push_bar(engine);
        refreshed_last_ = false;
    }
}

void CallDetector::tick(Clock::SteadyPoint now) {
    NotesEngine& engine = *engine_;
    NotesCore& core = *engine.core;
    const settings::Settings s = engine.settings();
    const std::vector<AppKind> kinds = enabled_kinds(s);
    if (kinds.empty()) return;
    std::vector<std::string> extra;
    for (const settings::OtherApp& o : s.notes.other_apps)
        if (!o.exe.empty()) extra.push_back(o.exe);
    std::vector<MicUser> users = sys_.mic_users(extra);
    std::erase_if(users, [&](const MicUser& u) { return std::find(kinds.begin(), kinds.end(), u.kind) == kinds.end(); });
    if (users.empty()) core.lab_announced.store(false);

    RecordingLook rec = look_at_recording(core);
    if (!users.empty() && !rec.running && s.notes.pause_auto_for_lab) {
        if (const std::optional<std::string> lab = sys_.find_lab_window()) {
            const bool captures = platform::lab_captures(sys_.mic_in_use(), *lab);
            const bool told = core.lab_announced.exchange(true);
            const std::string app = label(users.front().kind);
            if (captures) {
                if (!told) {
                    log::info(kTarget, app + " call detected; not recording: another recording app is capturing it");
                    toast(engine, Toast{"skipped", app + " call detected: not recording",
                                        "Another recording app is capturing it.", 0, std::nullopt},
                          kSkippedToastSeconds);
                }
                return;
            }
            if (!told)
                log::info(kTarget, app + " call detected; another recording app is open but not capturing, so this records");
        }
    }

    if (auto g = core.last_mic_users.lock()) **g = users;
    const MicUser* first = users.empty() ? nullptr : &users.front();
    if (auto g = core.mic_session.lock()) {
        MicSession& ms = **g;
        if (!rec.running) {
            ms = MicSession{};
        } else {
            if (first && ms.app == first->kind && ms.stamp != 0 && first->last_start != 0 &&
                ms.stamp != first->last_start)
                log::info(kTarget, note_line(rec.note_id, ": " + label(first->kind) + " opened a new mic session"));
            ms = first ? MicSession{first->kind, first->last_start} : MicSession{};
        }
    }

    std::optional<std::string> event;
    const Outcome outcome = decide(users, now, rec.running, rec.app, event);
    if (event) log::info(kTarget, "hold cleared: " + *event);
    act(outcome, users, now);
    if (outcome != Outcome::CallBack) split_on_title(engine, now, false);
}

CallDetector::Outcome CallDetector::decide(const std::vector<MicUser>& users, Clock::SteadyPoint now, bool running,
                                           std::optional<AppKind> rec_app, std::optional<std::string>& event) {
    enum class Class { Idle, Call, Manual };
    const Class cls = !running ? Class::Idle : rec_app ? Class::Call : Class::Manual;
    auto g = engine_->core->detector.lock();
    if (!g) return Outcome::Nothing;
    DetectorState& d = **g;
    d.current = users;
    const auto done = [&](Outcome o) {
        event = std::exchange(d.event, std::nullopt);
        return o;
    };
    if (cls == Class::Call && !d.call_app) d.call_app = rec_app;
    if (cls == Class::Idle) {
        d.call_app.reset();
        d.ended = false;
    }
    if (users.empty()) {
        d.seen_since.reset();
        if (d.hold) {
            d.hold = false;
            d.event = "mic released";
        }
        if (!d.call_app || d.ended) {
            d.released_since.reset();
            return done(Outcome::Nothing);
        }
        if (!d.released_since) d.released_since = now;
        if (!reached(*d.released_since, now, kEndAfter)) return done(Outcome::Nothing);
        d.released_since.reset();
        d.ended = true;
        return done(Outcome::CallEnded);
    }
    const MicUser& first = users.front();
    d.released_since.reset();
    bool still_held = false;
    if (d.hold) {
        auto it = std::find_if(d.held.begin(), d.held.end(), [&](const MicUser& u) { return u.kind == first.kind; });
        const bool new_session = it != d.held.end()
                                     ? it->last_start != 0 && first.last_start != 0 && it->last_start != first.last_start
                                     : !d.held.empty();
        if (new_session) {
            d.hold = false;
            d.event = "new mic session";
        } else {
            still_held = true;
        }
    }
    if (d.ended) {
        d.ended = false;
        return done(Outcome::CallBack);
    }
    switch (cls) {
        case Class::Idle:
            if (still_held) return done(Outcome::Nothing);
            if (!d.seen_since || d.seen_app != first.kind) {
                d.seen_app = first.kind;
                d.seen_since = now;
            }
            if (!reached(*d.seen_since, now, kStartAfter)) return done(Outcome::Nothing);
            d.seen_since.reset();
            return done(Outcome::CallDetected);
        case Class::Call: return done(Outcome::Nothing);
        case Class::Manual:
            d.call_app = first.kind;
            if (d.noticed_app == first.kind) return done(Outcome::Nothing);
            d.noticed_app = first.kind;
            return done(Outcome::CallDuringManual);
    }
    return done(Outcome::Nothing);
}

void CallDetector::act(Outcome o, const std::vector<MicUser>& users, Clock::SteadyPoint now) {
    NotesEngine& engine = *engine_;
    NotesCore& core = *engine.core;
    switch (o) {
        case Outcome::Nothing: return;
        case Outcome::CallDetected: {
            const AppKind app = users.front().kind;
            log::info(kTarget, label(app) + " call detected; recording");
            std::optional<Started> started;
            std::string error;
            {
                auto g = core.recording.lock();
                if (!g) return;
                // A recording started by hand since the tick looked counts as that recording.
                if (**g) return;
                auto r = start_recording(engine, **g, app);
                if (r) started = std::move(*r);
                else error = r.error();
            }
            if (!started) {
                log::warn(kTarget, "auto recording failed: " + error);
                return;
            }
            announce_start(engine, *started);
            request_meeting_name(engine, started->note_id);
            return;
        }
        case Outcome::CallDuringManual: {
            const std::optional<int64_t> id = recording_note_id(core);
            if (!id) return;
            const std::string app = platform::app_kind_name(users.front().kind);
            bool set = false;
            (void)edit_note(engine, *id, [&](Note& n) {
                set = !n.app || n.app->empty();
                if (set) n.app = app;
            });
            if (set) request_meeting_name(engine, *id);
            return;
        }
        case Outcome::CallEnded: {
            const settings::Settings s = engine.settings();
            std::optional<int64_t> stop_now;
            {
                auto g = core.recording.lock();
                if (g && **g) {
                    RecordingSession& r = ***g;
                    const uint32_t secs = s.notes.ended_countdown_secs;
                    if (secs > 0) {
                        const uint32_t n = std::min(secs, kLongestCountdown);
                        log::info(kTarget, note_line(r.note_id, ": the call ended; stopping in " + std::to_string(n) +
                                                                    " s unless kept"));
                        r.stop_deadline = now + seconds(n);
                        r.countdown_secs = n;
                        r.call_back_deadline.reset();
                    } else {
                        log::info(kTarget, note_line(r.note_id, ": the call ended; stopping"));
                        stop_now = r.note_id;
                    }
                }
            }
            if (stop_now) (void)stop_recording(engine, false);
            push_bar(engine);
            return;
        }
        case Outcome::CallBack: {
            bool asked = false;
            {
                auto g = core.recording.lock();
                if (g && **g && (**g)->stop_deadline) {
                    RecordingSession& r = ***g;
                    log::info(kTarget, note_line(r.note_id, ": the call is back; asking New meeting or Same meeting"));
                    r.stop_deadline.reset();
                    r.countdown_secs = 0;
                    r.call_back_deadline = now + kCallBackAsk;
                    asked = true;
                }
            }
            if (asked) split_on_title(engine, now, true);
            push_bar(engine);
            return;
        }
    }
}

void CallDetector::naming_step(Clock::SteadyPoint now) {
    NotesEngine& engine = *engine_;
    NotesCore& core = *engine.core;
    std::optional<NameRequest> req;
    if (auto g = core.name_request.lock()) req = **g;
    if (!req) return;
    // Clears the request read above, not a newer one made meanwhile.
    const auto clear = [&] {
        if (auto g = core.name_request.lock(); g && **g && (**g)->note_id == req->note_id &&
                                                   (**g)->requested_at == req->requested_at)
            (**g).reset();
    };
    const settings::Settings s = engine.settings();
    const std::optional<Note> note = load_without_lines(core, req->note_id);
    if (!note || recording_note_id(core) != req->note_id) return clear();
    const std::optional<AppKind> app = note->app ? app_kind_from_id(*note->app) : std::nullopt;
    if (!app) return clear();
    const std::vector<AppWindow> windows = list_windows(core, *app);
    const std::optional<meeting_title::Chosen> chosen =
        meeting_title::from_windows(*app, windows, trimmed_or_user_name(s.profile.name));
    if (!chosen && !reached(req->requested_at, now, kNameWithin)) return;
    clear();
    const int64_t id = req->note_id;
    meeting_title::log(engine.services.spool_root, id, *app, windows, chosen, s.notes.meeting_names, "named",
                       note->title_source == "user", *core.clock);
    if (!chosen) {
        log::info(kTarget, note_line(id, ": no meeting name in the " + label(*app) + " windows; the AI names it"));
        return;
    }
    log::info(kTarget, note_line(id, ": named after the " + label(*app) + " window (" +
                                         std::to_string(text::decode(chosen->name).size()) + " chars)"));
    if (s.notes.meeting_names != "on") return;
    (void)edit_note(engine, id, [&](Note& n) { apply_meeting_name(*chosen, n); });
}

void CallDetector::pass_checks(Clock::SteadyPoint now) {
    NotesEngine& engine = *engine_;
    NotesCore& core = *engine.core;
    const settings::Settings s = engine.settings();
    bool stop = false;
    {
        auto g = core.recording.lock();
        if (!g || !**g) return;
        RecordingSession& r = ***g;
        const int64_t id = r.note_id;
        if (r.announce_until && now >= *r.announce_until) r.announce_until.reset();
        const uint64_t elapsed = ms_between(r.started, now);
        if (!r.app) {
            const uint64_t voice = r.status ? r.status->last_voice_ms.load() : 0;
            const uint64_t silence = elapsed > voice ? elapsed - voice : 0;
            if (!r.silence_asked_at) {
                const uint64_t limit_s = uint64_t(std::max<uint32_t>(s.notes.silence_prompt_min, 1)) * 60;
                if (silence / 1000 >= limit_s) {
                    log::info(kTarget, note_line(id, ": silent " + std::to_string(silence / 60000) + " min; asking"));
                    r.silence_asked_at = now;
                }
            } else if (silence < 5000) {
                r.silence_asked_at.reset();
            } else if (reached(*r.silence_asked_at, now, kSilenceAnswer)) {
                stop = true;
            }
        }
        if (r.stop_deadline && now >= *r.stop_deadline) {
            log::info(kTarget, note_line(id, ": the call ended; stopping"));
            stop = true;
        }
        if (r.call_back_deadline && now >= *r.call_back_deadline) {
            log::info(kTarget, note_line(id, ": the call is back; no answer, same meeting"));
            r.call_back_deadline.reset();
        }
        if (elapsed >= kRecordingCapMs) {
            log::info(kTarget, note_line(id, ": 4 hour cap"));
            stop = true;
        }
    }
    if (stop) (void)stop_recording(engine, false);
}

void call_detector(std::shared_ptr<NotesEngine> engine, std::stop_token stop, DetectorSystem system) {
    CallDetector detector(std::move(engine), std::move(system));
    while (!stop.stop_requested()) detector.pass(stop);
}

}  // namespace mondrel::notes
