// Lists of the server's microphones and outputs.
#include "audio/devices.hpp"

#include "audio/capture.hpp"

namespace mondrel::audio::capture {

namespace {
std::vector<InputDevice> list(platform::AudioBackend& backend, bool inputs) {
    std::vector<InputDevice> out;
    auto devs = backend.devices();
    if (!devs) return out;
    for (auto& d : *devs) {
        if (d.input != inputs || d.monitor || d.id.empty()) continue;
        out.push_back({device_id_of(d.id), d.name.value_or(d.id)});
    }
    return out;
}
}  // namespace

std::vector<InputDevice> list_inputs(platform::AudioBackend& backend) { return list(backend, true); }
std::vector<InputDevice> list_inputs() { return list_inputs(*platform::audio_backend()); }
std::vector<InputDevice> list_outputs(platform::AudioBackend& backend) { return list(backend, false); }
std::vector<InputDevice> list_outputs() { return list_outputs(*platform::audio_backend()); }

std::optional<std::string> default_input_name() {
    auto backend = platform::audio_backend();
    auto def = default_input_id(*backend);
    if (!def) return std::nullopt;
    for (auto& d : list_inputs(*backend))
        if (d.id == *def) return d.name;
    return std::nullopt;
}

std::optional<std::string> default_output_name(platform::AudioBackend& backend) {
    auto def = backend.default_output();
    if (!def) return std::nullopt;
    const std::string id = device_id_of(*def);
    for (auto& d : list_outputs(backend))
        if (d.id == id) return d.name;
    return std::nullopt;
}

}  // namespace mondrel::audio::capture
