#include "local/report.hpp"

#include <utility>

#include "core/installed.hpp"
#include "core/json.hpp"
#include "local/gpu_state.hpp"

namespace mondrel::local {

namespace {

ReportSinks* sinks() { return &Installed<ReportSinks>::get(); }

void emit_through(const OnceCell<Emitter>& cell, const char* event, const std::string& payload_json) {
    if (const Emitter* emit = cell.get(); emit && *emit) (*emit)(event, payload_json);
}

}  // namespace

bool set_model_sink(Emitter emit) { return sinks()->model.set(std::move(emit)); }
bool set_runtime_sink(Emitter emit) { return sinks()->runtime.set(std::move(emit)); }

void emit_model_state(const std::string& payload_json) { emit_through(sinks()->model, kModelEvent, payload_json); }
void emit_runtime_state(const std::string& payload_json) {
    emit_through(sinks()->runtime, kRuntimeEvent, payload_json);
}

std::string gpu_failed_payload() {
    return json::write(json::Json(gpu::fallback_notice().value_or(gpu::kUnavailableNotice)));
}

void install_report_channels(const Emitter& emit) {
    set_model_sink(emit);
    set_runtime_sink(emit);
    gpu::set_failure_listener([emit] {
        if (emit) emit(kGpuFailedEvent, gpu_failed_payload());
    });
}

}  // namespace mondrel::local
