#pragma once
// How the local speech engine reports to the pages: the model sink ("local-model"), the runtime
// sink ("gpu-runtime") and the graphics-card failure listener ("gpu-failed"). The application
// core hands in one emitter at start-up; until then every report is dropped.
#include <functional>
#include <string>

#include "core/once.hpp"

namespace mondrel::local {

inline constexpr const char* kModelEvent = "local-model";
inline constexpr const char* kRuntimeEvent = "gpu-runtime";
inline constexpr const char* kGpuFailedEvent = "gpu-failed";

// Sends one event with its payload, already written as JSON, to every window.
using Emitter = std::function<void(const std::string& event, const std::string& payload_json)>;

// Each sink is set once for the life of the process: a second emitter is dropped (false).
bool set_model_sink(Emitter emit);
bool set_runtime_sink(Emitter emit);

// Emits "local-model" / "gpu-runtime" with the payload through its sink, on the calling thread;
// nothing while the sink is not set.
void emit_model_state(const std::string& payload_json);
void emit_runtime_state(const std::string& payload_json);

// The payload of "gpu-failed": the recorded failure's notice, or the unavailable sentence when
// none is recorded, as a JSON string.
std::string gpu_failed_payload();

// Sets both sinks to `emit` and stores the failure listener that emits "gpu-failed" through it.
void install_report_channels(const Emitter& emit);

// The sinks of one run. The App owns them; a test builds its own (both empty). The functions
// above reach the installed ones (core/installed.hpp).
struct ReportSinks {
    OnceCell<Emitter> model;
    OnceCell<Emitter> runtime;
};

}  // namespace mondrel::local
