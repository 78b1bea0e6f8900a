// Mute checks with deadlines.
#include "audio/mute.hpp"

#include <fmt/format.h>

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

void probe_muted(std::optional<std::string> id, capture::Reply<uint8_t> reply) { reply.send(is_muted(id)); }

void probe_unmuted(std::optional<std::string> in_use, capture::Reply<std::optional<capture::InputDevice>> reply) {
    auto backend = platform::audio_backend();
    std::optional<std::string> ref = in_use ? in_use : capture::default_input_id(*backend);
    std::optional<capture::InputDevice> found;
    for (auto& d : capture::list_inputs(*backend)) {
        if (ref && d.id == *ref) continue;
        if (is_muted(d.id) != kUnmuted) continue;
        found = d;
        break;
    }
    reply.send(found);
}

uint8_t check_muted(const std::optional<std::string>& id) {
    auto [reply, waiter] = capture::oneshot<uint8_t>();
    // A sound server that doesn't answer holds the probe past the wait; the program's stop joins it.
    if (!start_background("mondrel-mute-probe", [id, reply] { probe_muted(id, reply); })) return kUnknown;
    if (auto v = waiter.wait_for(std::chrono::milliseconds(600))) return *v;
    log::warn(kLogTarget, fmt::format("mic mute check gave no answer in {} ms", 600));
    return kUnknown;
}

std::optional<capture::InputDevice> find_unmuted_input(const std::optional<std::string>& in_use) {
    auto [reply, waiter] = capture::oneshot<std::optional<capture::InputDevice>>();
    if (!start_background("mondrel-mute-probe", [in_use, reply] { probe_unmuted(in_use, reply); })) return std::nullopt;
    if (auto v = waiter.wait_for(std::chrono::milliseconds(900))) return *v;
    log::warn(kLogTarget, fmt::format("mic mute check gave no answer in {} ms", 900));
    return std::nullopt;
}

}  // namespace mondrel::audio::mute
