#pragma once
// Is the dictation microphone muted, and which other microphone is not? Each question is
// answered by a short-lived probe thread within a fixed time, however slow the server is. At most
// one probe runs at a time: a question asked while one runs takes the running probe's answer when
// it asks the same, else waits for it to end before its own starts, within its own time limit.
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
// is_muted on a probe thread, answered within 600 ms (2 when the probe is late, logged).
uint8_t check_muted(const std::optional<std::string>& id);
// Another microphone that is not muted (never `in_use`, or the default when that is none),
// asked on the calling thread.
std::optional<capture::InputDevice> unmuted_input(const std::optional<std::string>& in_use);
// unmuted_input on a probe thread, answered within 900 ms (nothing when the probe is late, logged).
std::optional<capture::InputDevice> find_unmuted_input(const std::optional<std::string>& in_use);

}  // namespace mondrel::audio::mute
