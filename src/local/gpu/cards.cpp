#include "local/gpu/cards.hpp"

#include <cstdio>
#include <mutex>

#include "core/text.hpp"
#include "local/gpu/runtime.hpp"
#include "local/whisper_gpu.hpp"

namespace mondrel::local::gpu {

namespace {

struct Source {
    std::mutex m;
    std::shared_ptr<platform::GpuEnumerator> enumerator;
    Clock* clock = nullptr;
};

Source& source() {
    static Source s;
    return s;
}

std::pair<std::shared_ptr<platform::GpuEnumerator>, Clock*> current_source() {
    Source& s = source();
    std::lock_guard lk(s.m);
    if (!s.enumerator) s.enumerator = platform::system_gpu_enumerator();
    return {s.enumerator, s.clock ? s.clock : &real_clock()};
}

bool can_serve(const GpuCard& c) { return is_usable(c) && c.d3d12; }

// Whether `a` beats `b` as the card to use.
bool better(const GpuCard& a, const GpuCard& b) {
    if (a.preference != b.preference) return a.preference < b.preference;
    if (a.uma != b.uma) return !a.uma;
    if (a.dedicated != b.dedicated) return a.dedicated > b.dedicated;
    return a.index < b.index;
}

}  // namespace

void set_enumerator(std::shared_ptr<platform::GpuEnumerator> e, Clock* clock) {
    {
        Source& s = source();
        std::lock_guard lk(s.m);
        s.enumerator = std::move(e);
        s.clock = clock;
    }
    drop_cards();  // a new source starts without a cached list
}

std::vector<GpuCard> list_cards() {
    auto [enumerator, clock] = current_source();
    const auto now = clock->now();
    if (auto cached = cached_cards(now, kCardListLife)) return *cached;
    std::vector<GpuCard> cards = enumerator->list();  // without the state lock
    store_cards(cards, clock->now());
    return cards;
}

bool is_usable(const GpuCard& card) {
    if (card.software || card.remote || card.vendor == 0x1414) return false;
    const std::string name = text::to_lower(card.name);
    for (const char* bad : {"basic render", "basic display", "remote display", "indirect display", "virtual display",
                            "mirror driver", "hyper-v"}) {
        if (name.find(bad) != std::string::npos) return false;
    }
    return true;
}

std::optional<GpuCard> choose_card(const std::vector<GpuCard>& cards, const std::optional<CardChoice>& choice) {
    if (choice) {
        const GpuCard* first_named = nullptr;
        for (const auto& c : cards) {
            if (!can_serve(c) || c.name != choice->name) continue;
            if (c.luid == choice->luid) return c;
            if (!first_named) first_named = &c;
        }
        if (first_named) return *first_named;
    }
    const GpuCard* best = nullptr;
    for (const auto& c : cards) {
        if (!can_serve(c)) continue;
        if (!best || better(c, *best)) best = &c;
    }
    if (!best) return std::nullopt;
    return *best;
}

uint64_t memory_need(uint64_t vram_mb) { return vram_mb * 1048576u + (vram_mb * 7864320u) / 25u; }

std::string gigabytes(uint64_t bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / 1073741824.0);
    return buf;
}

std::string GpuProblem::reason() const {
    switch (kind) {
    case Kind::Off: return "Use graphics card is off";
    case Kind::NoCard: return "No supported graphics card found";
    case Kind::TooSmall:
        return "Needs about " + gigabytes(need) + " of graphics memory; this card has " + gigabytes(have);
    case Kind::Failed: return failed_reason(failure);
    case Kind::SharedMemory:
        return "Integrated graphics use shared memory. This model needs a card with about " + gigabytes(need) +
               " of its own";
    }
    return {};
}

std::string GpuProblem::advice() const {
    switch (kind) {
    case Kind::Off: return "Use graphics card is off. Turn it on to use this model.";
    case Kind::Failed: return "The graphics card isn't working right now. Turn Use graphics card off and on to try again.";
    default: return reason() + ".";
    }
}

std::variant<GpuCard, GpuProblem> card_for_model(std::string_view id) {
    const GpuVariant* v = find_variant(id);
    if (!v) return GpuProblem::of(GpuProblem::Kind::NoCard);
    std::vector<GpuCard> cards = list_cards();
    const StateView s = view();
    if (s.failure) return GpuProblem::of(GpuProblem::Kind::Failed, 0, 0, *s.failure);
    if (!s.enabled) return GpuProblem::of(GpuProblem::Kind::Off);
    auto card = choose_card(cards, s.choice);
    if (!card) return GpuProblem::of(GpuProblem::Kind::NoCard);
    const uint64_t need = memory_need(v->vram_mb);
    if (card->dedicated < need) {
        if (card->uma) return GpuProblem::of(GpuProblem::Kind::SharedMemory, need);
        return GpuProblem::of(GpuProblem::Kind::TooSmall, need, card->dedicated);
    }
    return *card;
}

void install_seams() {
    EngineSeams s;
    s.plan = engine_plan;
    s.open_gpu = [](const ModelInfo&, const GpuCard& card, const stdfs::path& folder,
                    std::optional<std::string> language) -> Result<EnginePtr> {
        return open_on_card(folder, card.index, std::move(language));
    };
    s.processor_builder = processor_builder;
    s.note_failure = note_failure;
    set_seams(std::move(s));
}

}  // namespace mondrel::local::gpu

namespace mondrel::local {

Result<EnginePlan> engine_plan(const ModelInfo& entry) {
    const bool cpu = is_installed(entry.id);
    const bool card_build = gpu::variant_installed(entry.id);
    if (!((cpu || card_build) && support_ready())) return err(model_label(entry) + " isn't downloaded");
    if (!card_build) return EnginePlan{};
    auto found = gpu::card_for_model(entry.id);
    if (auto* problem = std::get_if<gpu::GpuProblem>(&found)) {
        if (cpu) return EnginePlan{};
        return err(problem->advice());
    }
    if (gpu::runtime::check()) return EnginePlan{EnginePlan::Device::Gpu, std::get<GpuCard>(found)};
    if (cpu) return EnginePlan{};
    return err(kGpuSupportMissing);
}

}  // namespace mondrel::local
