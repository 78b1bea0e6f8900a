#pragma once
// The states the models screen shows: one LocalModel record per catalogue model and for the
// speaker model, the graphics runtime's record, the events that carry them, and the speed test
// that measures a downloaded model on the built-in clip.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mondrel::local {

// The record of a catalogue id or "voice" (27 keys in their order), or none for any other id.
std::optional<json::OJson> model_status(std::string_view id);
// The graphics runtime's record.
json::OJson runtime_state();
// Sends the current state of a model id, "voice" or "graphics-runtime" to the pages.
void emit_status(const std::string& id);
// Times a second run of the model on the built-in clip, stores it in the model's manifest and
// emits the model's state; the milliseconds or the error text.
Result<uint32_t> speed_test(std::string_view id);
// The speaker model is in place: its manifest verified and the model a regular file, no link.
bool voice_model_present();

// Connects the downloads to these states and to the speed test (once, at start).
void install_download_states();

}  // namespace mondrel::local
