// What the models screen shows: every catalogue model, the free space, the folder and the
// graphics cards, and the licences of what can be downloaded.
#include <optional>
#include <string>
#include <vector>

#include "commands_local/local_cmds.hpp"
#include "local_provider/download.hpp"
#include "local/gpu/cards.hpp"
#include "local/gpu_state.hpp"
#include "local/models.hpp"
#include "local_provider/status.hpp"

namespace mondrel::commands_local {

using json::OJson;

namespace {

constexpr uint64_t kSharedBelow = 1073741824;
constexpr const char* kOldDriver = "The driver is too old for DirectX 12. Update the graphics driver.";

bool shared_memory(const platform::GpuCard& c) { return c.uma && c.dedicated < kSharedBelow; }

OJson usable_names(const OJson& cards) {
    OJson names = OJson::array();
    for (const auto& row : cards)
        if (row["usable"].get<bool>()) names.push_back(row["name"]);
    return names;
}

}  // namespace

OJson gpu_section(bool fresh) {
    if (fresh) local::gpu::drop_cards();
    const std::vector<platform::GpuCard> cards = local::gpu::list_cards();
    const auto view = local::gpu::view();
    const std::optional<platform::GpuCard> chosen = local::gpu::choose_card(cards, view.choice);
    OJson rows = OJson::array();
    for (const auto& c : cards) {
        if (!local::gpu::is_usable(c)) continue;
        char id[24];
        std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(c.luid));
        OJson r;
        r["id"] = id;
        r["name"] = c.name;
        r["memory"] = c.dedicated;
        r["shared"] = shared_memory(c);
        r["usable"] = c.d3d12;
        r["problem"] = c.d3d12 ? OJson(nullptr) : OJson(kOldDriver);
        r["used"] = chosen && chosen->index == c.index;
        rows.push_back(std::move(r));
    }
    OJson g;
    g["enabled"] = view.enabled;
    g["supported"] = chosen.has_value();
    g["cards"] = std::move(rows);
    g["card"] = chosen ? OJson(chosen->name) : OJson(nullptr);
    g["memory"] = chosen ? chosen->dedicated : 0;
    g["shared"] = chosen && shared_memory(*chosen);
    g["runtime"] = local::runtime_state();
    g["notice"] = view.failure ? OJson(local::gpu::failed_reason(*view.failure)) : OJson(nullptr);
    return g;
}

OJson models_view(bool fresh) {
    OJson gpu = gpu_section(fresh);
    OJson models = OJson::array();
    for (const auto& m : local::catalogue())
        if (auto s = local::model_status(m.id)) models.push_back(std::move(*s));
    const auto folder = local::models_dir();
    const auto free = local::download::free_space(folder);
    OJson v;
    v["models"] = std::move(models);
    v["free"] = free ? OJson(*free) : OJson(nullptr);
    v["folder"] = folder.string();
    v["gpus"] = usable_names(gpu["cards"]);
    v["gpu"] = std::move(gpu);
    return v;
}

OJson reduced_view() {
    OJson gpu = gpu_section(false);
    OJson v;
    v["models"] = OJson::array();
    v["free"] = nullptr;
    v["folder"] = "";
    v["gpus"] = OJson::array();
    v["gpu"] = std::move(gpu);
    return v;
}

OJson licenses() {
    struct Licence {
        const char* name;
        const char* license;
        const char* note;
    };
    static const Licence kList[] = {
        {"NVIDIA Parakeet TDT 0.6B V2 and V3", "CC-BY-4.0", "By NVIDIA; converted to ONNX by the sherpa-onnx project."},
        {"OpenAI Whisper", "MIT", "By OpenAI; converted to ONNX by the sherpa-onnx project."},
        {"Silero VAD", "MIT", "By the Silero team."},
        {"3D-Speaker CAM++ (VoxCeleb)", "Apache-2.0", "By Alibaba DAMO Academy, 3D-Speaker project."},
        {"SpeechBrain ECAPA speaker model (VoxCeleb)", "Apache-2.0",
         "By the SpeechBrain authors; converted to ONNX for this program; used only for recognising people by voice."},
        {"sherpa-onnx", "Apache-2.0", "By Xiaomi Corporation and the k2-fsa authors."},
        {"ONNX Runtime", "MIT", "By Microsoft Corporation."},
        {"OpenAI Whisper (graphics-card builds)", "MIT",
         "By OpenAI; ONNX exports with half-precision weights, published by the onnx-community project."},
    };
    OJson list = OJson::array();
    for (const auto& l : kList) {
        OJson r;
        r["name"] = l.name;
        r["license"] = l.license;
        r["note"] = l.note;
        list.push_back(std::move(r));
    }
    return list;
}

}  // namespace mondrel::commands_local
