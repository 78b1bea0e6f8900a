#pragma once
// Is the dictation microphone muted, and which other microphone is not? Each question is
// answered by a short-lived probe thread within a fixed time, however slow the server is.
#include <cstdint>
#include <optional>
#include <string>

#include "audio/capture.hpp"
#include "audio/devices.hpp"

namespace mondrel::audio::mute {

inline constexpr const char* kLogTarget = "mondrel_lib::audio::mute";

// 0 not muted, 1 muted, 2 unknown.
inline constexpr uint8_t kUnmuted = 0, kMuted = 1, kUnknown = 2;

// The mute flag of the named device ("pulse:<name>", or a bare server name); nothing, "",
// "pulse:" and a device that is gone all ask the default microphone.
uint8_t is_muted(const std::optional<std::string>& id);
// is_muted on a probe thread, answered within 600 ms (2 when the probe is late).
uint8_t check_muted(const std::optional<std::string>& id);
// Another microphone that is not muted (never `in_use`, or the default when that is none),
// answered within 900 ms.
std::optional<capture::InputDevice> find_unmuted_input(const std::optional<std::string>& in_use);

void probe_muted(std::optional<std::string> id, capture::Reply<uint8_t> reply);
void probe_unmuted(std::optional<std::string> in_use, capture::Reply<std::optional<capture::InputDevice>> reply);

}  // namespace mondrel::audio::mute
