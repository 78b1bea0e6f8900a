#include "pill/pill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recbar/frame.hpp"

namespace mondrel::pill {

namespace {

using namespace dictation::pill;
using Error = dictation::pill::Error;
using namespace std::chrono_literals;

template <class T>
json::OJson opt(const std::optional<T>& v) {
    return v ? json::OJson(*v) : json::OJson(nullptr);
}

struct Fields {
    json::OJson& o;
    void operator()(const Hidden&) { o["state"] = "hidden"; }
    void operator()(const Recording& r) {
        o["state"] = "recording";
        o["hands_free"] = r.hands_free;
        o["elapsed_ms"] = r.elapsed_ms;
        o["level"] = std::isfinite(r.level) ? json::OJson(double(r.level)) : json::OJson(nullptr);
        o["cap_warning"] = opt(r.cap_warning);
        o["finish_key"] = opt(r.finish_key);
    }
    void operator()(const Transcribing&) { o["state"] = "transcribing"; }
    void operator()(const Done& d) {
        o["state"] = "done";
        o["via"] = d.via;
        o["total_ms"] = opt(d.total_ms);
        o["note"] = opt(d.note);
    }
    void operator()(const NothingHeard&) { o["state"] = "nothing_heard"; }
    void operator()(const Cancelled&) { o["state"] = "cancelled"; }
    void operator()(const Error& e) {
        o["state"] = "error";
        o["message"] = e.message;
        o["section"] = e.section;
    }
    void operator()(const Notice& n) {
        o["state"] = "notice";
        o["message"] = n.message;
    }
    void operator()(const MicMuted& m) {
        o["state"] = "mic_muted";
        if (!m.other) {
            o["other"] = nullptr;
            return;
        }
        json::OJson mic = json::OJson::object();
        mic["id"] = m.other->id;
        mic["name"] = m.other->name;
        o["other"] = std::move(mic);
    }
};

// A physical pixel value as a 32-bit integer: saturated, not-a-number gives 0.
int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

int32_t clamp_i32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

json::OJson state_json(const PillState& s) {
    json::OJson o = json::OJson::object();
    std::visit(Fields{o}, s);
    return o;
}

json::OJson event_json(uint64_t generation, const PillState& s, bool idle_pill) {
    json::OJson o = json::OJson::object();
    o["gen"] = generation;
    std::visit(Fields{o}, s);
    o["idle_pill"] = idle_pill;
    return o;
}

std::optional<std::chrono::milliseconds> auto_hide_after(const PillState& s) {
    // done, nothing_heard, cancelled, error, notice, mic_muted
    static constexpr uint16_t kTimes[6] = {800, 1400, 1400, 5000, 2600, 5000};
    if (std::holds_alternative<Done>(s)) return std::chrono::milliseconds(kTimes[0]);
    if (std::holds_alternative<NothingHeard>(s)) return std::chrono::milliseconds(kTimes[1]);
    if (std::holds_alternative<Cancelled>(s)) return std::chrono::milliseconds(kTimes[2]);
    if (std::holds_alternative<Error>(s)) return std::chrono::milliseconds(kTimes[3]);
    if (std::holds_alternative<Notice>(s)) return std::chrono::milliseconds(kTimes[4]);
    if (std::holds_alternative<MicMuted>(s)) return std::chrono::milliseconds(kTimes[5]);
    return std::nullopt;
}

bool takes_clicks(const PillState& s) {
    if (std::holds_alternative<Error>(s) || std::holds_alternative<MicMuted>(s)) return true;
    if (auto* r = std::get_if<Recording>(&s)) return r->hands_free;
    return false;
}

Pill::Pill(Deps deps) : deps_(std::move(deps)) {}

ContentSize Pill::size() {
    auto g = size_.lock();
    return g ? **g : ContentSize{};
}

void Pill::store_size(double w, double h) {
    // A measurement that is not a number is not stored.
    if (std::isnan(w) || std::isnan(h)) return;
    if (auto g = size_.lock()) **g = ContentSize{std::clamp(w, 40.0, 1600.0), std::clamp(h, 20.0, 400.0)};
}

uint64_t Pill::emit(const PillState& s, bool idle_pill) {
    const uint64_t gen = generation_.fetch_add(1) + 1;
    deps_.host->emit(event_json(gen, s, idle_pill));
    return gen;
}

bool Pill::set_state(const PillState& s) {
    mainwin::Windows* w = deps_.windows;
    const bool exists = w && w->exists(kLabel);
    if (std::holds_alternative<Hidden>(s)) {
        hide();
        return exists;
    }
    const uint64_t gen = emit(s, false);
    if (exists) w->set_click_through(kLabel, !takes_clicks(s));
    const bool was_shown = shown_.exchange(true);
    // A running take keeps its first place and starts no timer.
    if (std::holds_alternative<Recording>(s) && was_shown) return exists;
    const bool placed = place(true);
    const auto delay = auto_hide_after(s);
    if (!delay) return placed;
    deps_.host->after(*delay, [this, gen] {
        // Any later event voids this hide.
        if (generation_.load() == gen) hide();
    });
    return placed;
}

void Pill::hide() {
    const bool idle = deps_.host->settings().general.show_idle_pill;
    if (idle) {
        emit(Hidden{}, true);
        place(true);
        return;
    }
    if (deps_.windows && deps_.windows->exists(kLabel)) deps_.windows->hide_now(kLabel);
    shown_.store(false);
}

bool Pill::place(bool show) {
    mainwin::Windows* w = deps_.windows;
    if (!w || !w->exists(kLabel)) return false;
    const ContentSize content = size();
    const bool top = deps_.host->settings().general.pill_position == settings::PillPosition::Top;
    const auto mon = w->foreground_monitor();
    if (!mon) return false;
    const double scale = std::isfinite(mon->scale) && mon->scale > 0 ? mon->scale : 1.0;
    const recbar::Frame frame = recbar::window_frame(*w, kLabel);
    const int64_t width = int64_t(to_i32(std::ceil(content.w * scale))) + frame.w;
    const int64_t height = int64_t(to_i32(std::ceil(content.h * scale))) + frame.h;
    const int64_t margin = to_i32(std::round(12 * scale));
    const lib::Rect& work = mon->work;
    const int64_t x = work.left + (int64_t(work.right) - work.left - width) / 2;
    const int64_t y = top ? work.top + margin : work.bottom - height - margin;
    w->place(kLabel, {clamp_i32(x), clamp_i32(y)},
             {uint32_t(std::clamp<int64_t>(width, 0, INT32_MAX)), uint32_t(std::clamp<int64_t>(height, 0, INT32_MAX))},
             show);
    return true;
}

void Pill::pill_demo() {
    demo([this](const PillState& s) { set_state(s); }, real_clock());
}

void demo(const std::function<void(const PillState&)>& show, Clock& clock) {
    clock.sleep_for(2s);
    for (int i = 0; i < 45; ++i) {
        show(Recording{false, uint64_t(4000 + 33 * i), float(std::fabs(std::sin(0.25 * i)) * 0.8), std::nullopt,
                       std::nullopt});
        clock.sleep_for(33ms);
    }
    for (int i = 0; i < 45; ++i) {
        show(Recording{true, uint64_t(72000 + 33 * i), float(std::fabs(std::sin(i / 3.0)) * 0.7), std::nullopt,
                       std::string("Ctrl+Shift+Space")});
        clock.sleep_for(33ms);
    }
    const PillState finals[] = {
        Transcribing{},
        Done{"paste", 460, std::nullopt},
        NothingHeard{},
        Error{"Ctrl+Space is in use by another app. Quit that app or choose another key.", "dictation"},
        Notice{"Can't type into an admin window \xE2\x80\x94 copied instead"},
        Done{"paste", 710, std::string("via Deepgram")},
    };
    for (const auto& s : finals) {
        show(s);
        clock.sleep_for(1500ms);
    }
    show(Hidden{});
}

}  // namespace mondrel::pill
