#pragma once
// The microphones (and sound outputs) the sound server offers, with their device ids.
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse_backend.hpp"

namespace mondrel::audio::capture {

struct InputDevice {
    std::string id;    // "pulse:" + the server's name
    std::string name;  // the description, else the server's name
    bool operator==(const InputDevice&) const = default;
};

// The sources that record a microphone (sinks' monitors left out), in the server's order;
// empty when the server can't be had.
std::vector<InputDevice> list_inputs();
std::vector<InputDevice> list_inputs(platform::AudioBackend& backend);
// The sinks, listed the same way.
std::vector<InputDevice> list_outputs();
std::vector<InputDevice> list_outputs(platform::AudioBackend& backend);
// The name of the default microphone as the list shows it, or nothing.
std::optional<std::string> default_input_name();
// The name of the default output as the list shows it, or nothing.
std::optional<std::string> default_output_name(platform::AudioBackend& backend);

}  // namespace mondrel::audio::capture
