#pragma once
// Which graphics card a model would run on, and why it can't: the cached adapter list, the
// usable-card rules, the choice among cards, the memory fit, and the engine plan that picks the
// processor or the card for a model.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "local/engine.hpp"
#include "local/gpu_state.hpp"
#include "platform_gpu/gpu_enumerator.hpp"

namespace mondrel::local::gpu {

inline constexpr std::chrono::seconds kCardListLife{60};

// Why a model's card build can't run.
struct GpuProblem {
    enum class Kind { Off, NoCard, TooSmall, Failed, SharedMemory };
    Kind kind = Kind::NoCard;
    uint64_t need = 0;     // TooSmall, SharedMemory
    uint64_t have = 0;     // TooSmall
    std::string failure;   // Failed: the recorded text
    static GpuProblem of(Kind k, uint64_t need = 0, uint64_t have = 0, std::string failure = {}) {
        GpuProblem p;
        p.kind = k;
        p.need = need;
        p.have = have;
        p.failure = std::move(failure);
        return p;
    }
    std::string reason() const;
    std::string advice() const;
    bool operator==(const GpuProblem&) const = default;
};

// The adapter source and the clock of the list's cache; none restores the system's.
void set_enumerator(std::shared_ptr<platform::GpuEnumerator> e, Clock* clock = nullptr);

// Every adapter, usable or not, in enumeration order; one enumeration serves 60 seconds.
std::vector<GpuCard> list_cards();
// Whether a card may serve at all (software, remote, Microsoft and virtual adapters may not).
bool is_usable(const GpuCard& card);
// The chosen card when present (by name, then luid), else the best usable one.
std::optional<GpuCard> choose_card(const std::vector<GpuCard>& cards, const std::optional<CardChoice>& choice);
// The graphics memory a variant needs: its figure plus 30 %.
uint64_t memory_need(uint64_t vram_mb);
// Bytes as "{:.1} GB" of 2^30 bytes.
std::string gigabytes(uint64_t bytes);
// The card the model's graphics-card build would run on, or why it can't.
std::variant<GpuCard, GpuProblem> card_for_model(std::string_view id);

// Installs the card planner, the card Whisper engine on the graphics runtime and its processor
// build into the engine seams (once, at start).
void install_seams();

}  // namespace mondrel::local::gpu

namespace mondrel::local {
// Processor or card for an installed model, or the sentence that says why it can't run.
Result<EnginePlan> engine_plan(const ModelInfo& entry);
}  // namespace mondrel::local
