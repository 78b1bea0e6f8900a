#include "local_provider/status.hpp"

#include <chrono>
#include <variant>

#include "core/log.hpp"
#include "local_provider/download.hpp"
#include "local/engine.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu/runtime.hpp"
#include "local/models.hpp"
#include "local_provider/provider.hpp"
#include "local/report.hpp"

namespace mondrel::local {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";
constexpr const char* kUseParakeet = "On this PC, use Parakeet V2: as accurate for English, and fast.";

using json::OJson;

OJson opt(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

uint64_t sum(const std::vector<ModelFile>& files) {
    uint64_t n = 0;
    for (const auto& f : files) n += f.size;
    return n;
}

// The label of the card build with the most memory below this model's, for the "no_fit" text.
std::string smaller_model(const GpuVariant& own) {
    const GpuVariant* best = nullptr;
    for (const auto& v : gpu::variants())
        if (v.vram_mb < own.vram_mb && (!best || v.vram_mb > best->vram_mb)) best = &v;
    if (!best) return "Parakeet V2";
    const ModelInfo* m = find_model(best->id);
    return m ? m->label : "Parakeet V2";
}

std::pair<const char*, std::string> blocked(const gpu::GpuProblem& p, const GpuVariant& v) {
    using K = gpu::GpuProblem::Kind;
    switch (p.kind) {
    case K::Off: return {"off", "Turn on Use graphics card (above the models) to use this one."};
    case K::NoCard: return {"no_card", std::string("Needs a graphics card, and none was found. ") + kUseParakeet};
    case K::TooSmall: return {"no_fit", p.reason() + ". Try " + smaller_model(v) + " instead."};
    case K::Failed: return {"failed", p.advice()};
    case K::SharedMemory: return {"shared_memory", p.reason() + ". " + kUseParakeet};
    }
    return {"", ""};
}

OJson voice_status() {
    auto e = download::entry(download::kVoiceKey);
    OJson j;
    j["id"] = "voice";
    j["provider"] = "";
    j["name"] = "Speaker model";
    j["label"] = "Speaker model";
    j["maker"] = "SpeechBrain";
    j["english_only"] = false;
    j["needs_gpu"] = false;
    j["description"] = "Tells people apart by voice, on this PC.";
    j["languages"] = "Any";
    j["license"] = "Apache-2.0";
    j["size"] = kVoiceModelSize;
    j["download_size"] = kVoiceModelSize;
    j["state"] = (e && e->running) ? "downloading" : (voice_model_present() ? "ready" : "none");
    j["done"] = e ? e->done : 0;
    j["total"] = e ? e->total : 0;
    j["error"] = e ? opt(e->error) : OJson(nullptr);
    j["speed_ms"] = nullptr;
    j["clip_ms"] = nullptr;
    j["live_ok"] = false;
    j["blocked"] = nullptr;
    j["blocked_kind"] = nullptr;
    j["card"] = nullptr;
    j["on_card"] = false;
    j["gpu_size"] = 0;
    j["gpu_ready"] = false;
    j["downloading_gpu"] = false;
    j["gpu_memory"] = 0;
    return j;
}

}  // namespace

bool voice_model_present() {
    if (!read_manifest(voice_dir()).verified) return false;
    std::error_code ec;
    return stdfs::is_regular_file(stdfs::symlink_status(voice_dir() / kVoiceModelName, ec));
}

std::optional<OJson> model_status(std::string_view id) {
    if (id == download::kVoiceKey) return voice_status();
    const ModelInfo* m = find_model(id);
    if (!m) return std::nullopt;
    const GpuVariant* v = gpu::find_variant(id);
    const bool cpu = is_installed(id);
    const bool card_build = gpu::variant_installed(id);
    const bool usable = (cpu || card_build) && support_ready();
    bool on_card = false;
    ModelManifest measured;
    if (usable) {
        auto plan = engine_plan(*m);
        on_card = plan && plan->device == EnginePlan::Device::Gpu;
        measured = read_manifest((on_card || !cpu) ? gpu::variant_dir(id) : model_dir(id));
    }
    const bool runtime_ready = gpu::runtime::check();
    const bool support = support_ready();
    auto e = download::entry(id);
    std::optional<std::variant<GpuCard, gpu::GpuProblem>> card;
    if (v) card = gpu::card_for_model(id);

    const uint64_t size = m->needs_gpu && v ? sum(v->files) : sum(m->files);
    uint64_t download_size = size;
    if (!support) download_size += kSupportBytes;
    if (m->needs_gpu && !runtime_ready) download_size += gpu::runtime::table()->package_size;

    OJson j;
    j["id"] = m->id;
    j["provider"] = "local:" + m->id;
    j["name"] = m->label;
    j["label"] = model_label(*m);
    j["maker"] = m->maker;
    j["english_only"] = m->english_only;
    j["needs_gpu"] = m->needs_gpu;
    j["description"] = m->description;
    j["languages"] = m->languages;
    j["license"] = m->license;
    j["size"] = size;
    j["download_size"] = download_size;
    j["state"] = (e && e->testing) ? "testing" : (e && e->running) ? "downloading" : usable ? "ready" : "none";
    j["done"] = e ? e->done : 0;
    j["total"] = e ? e->total : 0;
    j["error"] = e ? opt(e->error) : OJson(nullptr);
    const bool has_speed = usable && measured.speed_ms.has_value();
    const bool has_clip = usable && measured.clip_ms.has_value();
    const uint32_t speed = measured.speed_ms.value_or(0), clip = measured.clip_ms.value_or(0);
    j["speed_ms"] = has_speed ? OJson(speed) : OJson(nullptr);
    j["clip_ms"] = has_clip ? OJson(clip) : OJson(nullptr);
    j["live_ok"] = has_speed && has_clip && clip != 0 && float(clip) * 0.5f > float(speed);
    j["blocked"] = nullptr;
    j["blocked_kind"] = nullptr;
    if (m->needs_gpu && v && card) {
        if (auto* p = std::get_if<gpu::GpuProblem>(&*card)) {
            auto [kind, text] = blocked(*p, *v);
            j["blocked"] = text;
            j["blocked_kind"] = kind;
        }
    }
    j["card"] = (card && std::holds_alternative<GpuCard>(*card)) ? OJson(std::get<GpuCard>(*card).name) : OJson(nullptr);
    j["on_card"] = on_card;
    j["gpu_size"] = (v && !m->needs_gpu) ? sum(v->files) : 0;
    j["gpu_ready"] = card_build;
    j["downloading_gpu"] = e && e->running && e->gpu;
    j["gpu_memory"] = v ? gpu::memory_need(v->vram_mb) : 0;
    return j;
}

OJson runtime_state() {
    auto e = download::entry(download::kRuntimeKey);
    auto t = gpu::runtime::table();
    OJson j;
    j["state"] = (e && e->running) ? "downloading" : (gpu::runtime::check() ? "ready" : "none");
    j["size"] = t->package_size;
    j["done"] = e ? e->done : 0;
    j["total"] = e ? e->total : 0;
    j["error"] = e ? opt(e->error) : OJson(nullptr);
    j["version"] = t->version;
    return j;
}

void emit_status(const std::string& id) {
    if (id == download::kRuntimeKey) {
        emit_runtime_state(json::write(runtime_state()));
        return;
    }
    if (auto s = model_status(id)) emit_model_state(json::write(*s));
}

Result<uint32_t> speed_test(std::string_view id) {
    const ModelInfo* m = find_model(id);
    if (!m) return err(kUnknownModel);
    auto plan = engine_plan(*m);
    if (!plan) return plan.error();
    auto slot = engine(id, std::string("en"));
    if (!slot) return slot.error();
    auto clip = builtin_clip();
    auto samples = decode_clip(std::string(clip.begin(), clip.end()), "audio/wav");
    if (!samples) return samples.error();
    const uint32_t clip_ms = uint32_t(samples->size() * 1000 / 16000);
    if (auto warm = run_engine(**slot, *samples); !warm) return warm.error();
    const auto start = std::chrono::steady_clock::now();
    if (auto timed = run_engine(**slot, *samples); !timed) return timed.error();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const uint32_t speed_ms = uint32_t(std::max<int64_t>(ms.count(), 0));
    const bool gpu_plan = plan->device == EnginePlan::Device::Gpu;
    std::optional<std::string> device;
    if (gpu_plan && (*slot)->uses_card()) device = plan->card.name;
    const stdfs::path folder = gpu_plan ? gpu::variant_dir(id) : model_dir(id);
    ModelManifest mf = read_manifest(folder);
    mf.speed_ms = speed_ms;
    mf.clip_ms = clip_ms;
    mf.device = device;
    (void)write_manifest(folder, mf);
    log::info(kTarget, "model " + std::string(id) + ": " + std::to_string(speed_ms) + " ms for the " +
                           std::to_string(clip_ms) + " ms test clip" + (device ? " on " + *device : ""));
    emit_status(std::string(id));
    return speed_ms;
}

void install_download_states() {
    download::Seams s;
    s.emit = emit_status;
    s.speed_test = [](const std::string& id) -> Status {
        auto r = speed_test(id);
        if (!r) return r.error();
        return {};
    };
    download::set_seams(std::move(s));
}

}  // namespace mondrel::local
