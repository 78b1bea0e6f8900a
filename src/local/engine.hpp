#pragma once
// Loaded local recognisers: the LocalEngine interface, the processor engine on sherpa-onnx's
// offline recogniser, the EngineSlot with its one-shot way back from the graphics card to the
// processor, and the process-wide cache of the two engines used most recently.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/result.hpp"
#include "local/models.hpp"
#include "platform_gpu/gpu_enumerator.hpp"

namespace mondrel::local {

inline constexpr const char* kUnknownModel = "Unknown model";
inline constexpr const char* kGpuSupportMissing =
    "Graphics-card support isn't downloaded. Download it in Settings › Speech models";
inline constexpr const char* kNoFallback =
    "Graphics card unavailable, used the processor, and there is nothing to fall back to";

class LocalEngine {
public:
    virtual ~LocalEngine() = default;
    // 16 kHz mono samples in [-1, 1]; the text or an error sentence. Callable from many threads.
    virtual Result<std::string> transcribe(std::span<const float> samples) = 0;
    // True only while a failure can still fall back to the processor.
    virtual bool uses_card() const = 0;
};
using EnginePtr = std::shared_ptr<LocalEngine>;
using EngineBuilder = std::function<Result<EnginePtr>()>;

class EngineSlot {
public:
    EngineSlot(EnginePtr engine, std::function<void(const std::string&)> on_card_failure,
               std::optional<EngineBuilder> fallback);
    // Asks the current engine; false when the slot lock is poisoned.
    bool uses_card();

private:
    friend Result<std::string> run_engine(EngineSlot& slot, std::span<const float> samples);
    friend struct SlotTestAccess;
    struct State {
        EnginePtr engine;
        std::optional<EngineBuilder> fallback;
    };
    std::function<void(const std::string&)> on_card_failure_;
    PoisonMutex<State> state_{"engine slot"};
};
using SlotPtr = std::shared_ptr<EngineSlot>;

// The graphics adapter an engine plan chose.
using GpuCard = platform::GpuCard;

struct EnginePlan {
    enum class Device { Cpu, Gpu };
    Device device = Device::Cpu;
    GpuCard card;
};

// The parts of loading that other subsystems supply: the engine plan, the processor loader, the
// graphics-card runtime and engine, its failure report and its processor builder. Defaults: a
// plan that picks the processor whenever the processor build is installed, the sherpa-onnx
// loader, and no graphics card. The program installs the card planner at start
// (local::gpu::install_seams).
struct EngineSeams {
    std::function<Result<EnginePlan>(const ModelInfo&)> plan;
    std::function<Result<EnginePtr>(const ModelFiles&, unsigned threads, std::optional<std::string> language)>
        load_cpu;
    // Loads the graphics runtime and builds the card engine for the variant folder.
    std::function<Result<EnginePtr>(const ModelInfo&, const GpuCard&, const stdfs::path& variant_folder,
                                    std::optional<std::string> language)>
        open_gpu;
    // The builder kept when the processor version is not installed.
    std::function<EngineBuilder(const stdfs::path& variant_folder, std::optional<std::string> language,
                                unsigned threads)>
        processor_builder;
    std::function<void(const std::string&)> note_failure;
    std::function<unsigned()> processors;
    Clock* clock = nullptr;
};
EngineSeams default_seams();
// Replaces the seams (tests; later subsystems install theirs at start) and empties the cache.
void set_seams(EngineSeams seams);

// Threads for a recogniser or extractor: 0 processors → 2, else n / 2 clamped to 1..4.
unsigned thread_count(unsigned processors);
unsigned thread_count();

// True when the loaded sherpa-onnx library is the version our declarations describe (logged
// once when it is not).
bool runtime_matches();
std::string runtime_version();

// The processor recogniser. Every file is checked first (see model_check.hpp).
Result<EnginePtr> load_cpu_engine(const ModelFiles& files, unsigned threads, std::optional<std::string> language);

// The text of a sherpa-onnx result JSON: "text", trimmed; "" when it is missing or malformed.
std::string result_text(const char* json);

// The engine for a model and language, from the cache or freshly loaded.
Result<SlotPtr> engine(std::string_view id, const std::optional<std::string>& language);
// The text of one stretch of samples, with the fall-back from a failing card to the processor.
Result<std::string> run_engine(EngineSlot& slot, std::span<const float> samples);
// Removes every cached engine whose key ends in "|gpu".
void drop_gpu_engines();
// Removes every cached engine whose key satisfies the test; false (nothing removed) when the
// cache's lock was left broken.
bool drop_engines_where(const std::function<bool(const std::string& key)>& test);
// The cache's keys, oldest entry first (tests, diagnostics).
std::vector<std::string> cached_keys();
void clear_cache();

}  // namespace mondrel::local
