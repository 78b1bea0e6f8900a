// Mute checks with deadlines.
#include "audio/mute.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

#include "core/log.hpp"
#include "core/thread.hpp"

namespace mondrel::audio::mute {

namespace {

uint8_t read(platform::AudioBackend& backend, const std::string& name) {
    switch (backend.mute(name)) {
        case platform::MuteRead::Unmuted: return kUnmuted;
        case platform::MuteRead::Muted: return kMuted;
        default: return kUnknown;
    }
}

uint8_t default_state(platform::AudioBackend& backend) {
    auto def = capture::default_input_id(backend);
    if (!def) return kUnknown;
    auto name = capture::endpoint_of(*def);
    return name ? read(backend, *name) : kUnknown;
}

constexpr size_t kPrefixLen = 6;  // "pulse:"

}  // namespace

uint8_t is_muted(const std::optional<std::string>& id) {
    auto backend = platform::audio_backend();
    if (!id) return default_state(*backend);
    std::string name = *id;
    if (name.size() > kPrefixLen - 1 && name.compare(0, kPrefixLen, "pulse:") == 0) name = name.substr(kPrefixLen);
    if (name.empty()) return default_state(*backend);
    auto m = backend->mute(name);
    if (m == platform::MuteRead::NotFound) return default_state(*backend);
    if (m == platform::MuteRead::Muted) return kMuted;
    if (m == platform::MuteRead::Unmuted) return kUnmuted;
    return kUnknown;
}

std::optional<capture::InputDevice> unmuted_input(const std::optional<std::string>& in_use) {
    auto backend = platform::audio_backend();
    std::optional<std::string> ref = in_use ? in_use : capture::default_input_id(*backend);
    for (auto& d : capture::list_inputs(*backend)) {
        if (ref && d.id == *ref) continue;
        if (is_muted(d.id) == kUnmuted) return d;
    }
    return std::nullopt;
}

namespace {

// At most one probe runs at a time: a sound server that hangs holds one thread, not one more for
// every dictation. A caller asking what the running probe asks takes its answer; any other waits
// for it to end and then starts its own; either way within the caller's own limit.
using Answer = std::variant<uint8_t, std::optional<capture::InputDevice>>;

struct Flight {
    std::string question;
    Answer answer;
    bool done = false;
};

struct Probes {
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<Flight> running;  // null while no probe runs
};

// Never destroyed: a probe still hung at the exit is left behind by the stop and may end later.
Probes& probes() {
    static auto* p = new Probes;
    return *p;
}

// The probe's answer, or nothing when the limit passed first (logged) or no thread could start.
template <class T, class Probe>
std::optional<T> ask(std::string question, std::chrono::milliseconds limit, Probe probe) {
    Probes& p = probes();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto late = [&]() -> std::optional<T> {
        log::warn(kLogTarget, fmt::format("mic mute check gave no answer in {} ms", limit.count()));
        return std::nullopt;
    };
    std::unique_lock lk(p.m);
    std::shared_ptr<Flight> mine;
    while (!mine) {
        if (p.running && p.running->question == question) {
            mine = p.running;
        } else if (p.running) {
            if (!p.cv.wait_until(lk, deadline, [&] { return !p.running; })) return late();
        } else {
            mine = std::make_shared<Flight>();
            mine->question = std::move(question);
            p.running = mine;
            lk.unlock();
            const bool started = start_background("mondrel-mute-probe", [mine, probe] {
                Answer a = probe();
                Probes& p = probes();
                std::lock_guard g(p.m);
                mine->answer = std::move(a);
                mine->done = true;
                if (p.running == mine) p.running.reset();
                p.cv.notify_all();
            });
            lk.lock();
            if (!started) {
                if (p.running == mine) p.running.reset();
                p.cv.notify_all();
                return std::nullopt;
            }
        }
    }
    if (!p.cv.wait_until(lk, deadline, [&] { return mine->done; })) return late();
    return std::get<T>(mine->answer);
}

}  // namespace

uint8_t check_muted(const std::optional<std::string>& id) {
    // The question's text: what is asked and of which device ("?" for none, apart from "").
    const std::string question = "muted " + (id ? "=" + *id : std::string("?"));
    return ask<uint8_t>(question, std::chrono::milliseconds(600), [id] { return is_muted(id); }).value_or(kUnknown);
}

std::optional<capture::InputDevice> find_unmuted_input(const std::optional<std::string>& in_use) {
    const std::string question = "unmuted " + (in_use ? "=" + *in_use : std::string("?"));
    auto found = ask<std::optional<capture::InputDevice>>(question, std::chrono::milliseconds(900),
                                                          [in_use] { return unmuted_input(in_use); });
    return found ? *found : std::nullopt;
}

}  // namespace mondrel::audio::mute
