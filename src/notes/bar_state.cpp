#include "notes/bar_state.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/meeting_apps.hpp"
#include "settings/templates.hpp"

namespace mondrel::notes {

namespace {

using std::chrono::nanoseconds;

// A 32-bit level as a JSON number in its own shortest form: widening 0.1f to a double would
// write 0.10000000149011612.
json::OJson level_json(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return std::strtod(buf, nullptr);
}

template <class T>
json::OJson or_null(const std::optional<T>& v) {
    return v ? json::OJson(*v) : json::OJson(nullptr);
}

// Whole seconds of a positive duration, rounded up.
uint64_t ceil_secs(nanoseconds left) {
    const int64_t ns = left.count();
    return uint64_t(ns / 1'000'000'000) + (ns % 1'000'000'000 ? 1 : 0);
}

// Seconds to a deadline rounded up; 0 once it has passed.
uint64_t secs_to(Clock::SteadyPoint deadline, Clock::SteadyPoint now) {
    return deadline > now ? ceil_secs(deadline - now) : 0;
}

}  // namespace

json::OJson toast_json(const BarToast& t) {
    json::OJson o = json::OJson::object();
    o["kind"] = t.kind;
    o["text"] = t.text;
    o["sub"] = t.sub;
    o["note_id"] = t.note_id;
    o["file"] = or_null(t.file);
    return o;
}

json::OJson recbar_json(const RecbarState& s) {
    json::OJson o = json::OJson::object();
    if (std::holds_alternative<BarHidden>(s)) {
        o["state"] = "hidden";
        return o;
    }
    if (const auto* t = std::get_if<BarToastOnly>(&s)) {
        o["state"] = "toast";
        o["toast"] = toast_json(t->toast);
        return o;
    }
    const auto& r = std::get<BarRecording>(s);
    o["state"] = "recording";
    o["id"] = r.id;
    o["elapsed_ms"] = r.elapsed_ms;
    o["paused"] = r.paused;
    o["me"] = level_json(r.me);
    o["them"] = level_json(r.them);
    o["mic"] = r.mic;
    o["system"] = r.system;
    if (r.notice) {
        json::OJson n = json::OJson::object();
        n["app"] = r.notice->app;
        n["template"] = r.notice->template_name;
        n["secs_left"] = r.notice->secs_left;
        o["notice"] = std::move(n);
    } else {
        o["notice"] = nullptr;
    }
    o["toast"] = r.toast ? toast_json(*r.toast) : json::OJson(nullptr);
    o["still"] = or_null(r.still);
    o["ending"] = or_null(r.ending);
    o["ending_of"] = r.ending_of;
    o["back"] = or_null(r.back);
    return o;
}

void ToastSlot::set(BarToast toast, uint32_t lifetime_s, Clock::SteadyPoint now) {
    if (auto g = slot_.lock()) **g = Stored{std::move(toast), now, std::chrono::seconds(lifetime_s)};
}

std::optional<BarToast> ToastSlot::current(Clock::SteadyPoint now) {
    auto g = slot_.lock();
    if (!g || !**g) return std::nullopt;
    const Stored& s = ***g;
    if (now - s.set_at < s.lifetime) return s.toast;
    (*g)->reset();
    return std::nullopt;
}

std::string meeting_app_label(const std::optional<std::string>& app) {
    if (!app) return "call";
    for (int k = 0; k <= static_cast<int>(platform::AppKind::Other); ++k) {
        const auto kind = static_cast<platform::AppKind>(k);
        if (*app == platform::app_kind_name(kind)) return platform::app_kind_label(kind);
    }
    return platform::app_kind_label(platform::AppKind::Other);
}

RecbarState bar_state(const settings::Settings& snapshot, std::optional<BarToast> toast,
                      const std::optional<BarRecordingView>& rec, Clock::SteadyPoint now) {
    if (!rec) {
        if (toast) return BarToastOnly{std::move(*toast)};
        return BarHidden{};
    }
    BarRecording r;
    r.id = rec->id;
    r.elapsed_ms = now > rec->started
                       ? uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - rec->started).count())
                       : 0;
    r.paused = rec->paused;
    r.me = rec->me;
    r.them = rec->them;
    r.mic = rec->mic;
    r.system = rec->system;
    if (rec->notice_deadline && *rec->notice_deadline > now)
        r.notice = AutoRecordNotice{meeting_app_label(rec->app), new_note_template(snapshot).name,
                                    ceil_secs(*rec->notice_deadline - now)};
    r.toast = std::move(toast);
    if (rec->still_asked) {
        constexpr auto kAnswerTime = std::chrono::seconds(120);
        const auto since = now > *rec->still_asked ? now - *rec->still_asked : Clock::SteadyPoint::duration{0};
        r.still = since >= kAnswerTime ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(kAnswerTime - since).count());
    }
    if (rec->ending_deadline) r.ending = secs_to(*rec->ending_deadline, now);
    r.ending_of = rec->ending_of;
    if (rec->back_deadline) r.back = secs_to(*rec->back_deadline, now);
    return r;
}

RecbarState bar_state(const std::function<settings::Settings()>& settings, ToastSlot& toasts,
                      const std::function<std::optional<BarRecordingView>()>& read_recording, Clock& clock) {
    const settings::Settings snapshot = settings();
    const Clock::SteadyPoint now = clock.now();
    std::optional<BarToast> toast = toasts.current(now);
    const std::optional<BarRecordingView> rec = read_recording ? read_recording() : std::nullopt;
    return bar_state(snapshot, std::move(toast), rec, now);
}

}  // namespace mondrel::notes
