#pragma once
// Whisper on the graphics runtime: a model's card build (encoder, first-step decoder, decoder
// with past, their settings and tokenizer) turned into a LocalEngine. It does the whole
// recognition itself: log-Mel features, one encoder run, a fixed or detected language, greedy
// decoding with the decoder's key/value caches and byte-level BPE text. On the card, output that
// can't be right comes back as a "bad result: " error so the slot falls back to the processor.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "local/engine.hpp"
#include "local/gpu/ortdyn.hpp"
#include "local/gpu/runtime.hpp"

namespace mondrel::local::gpu {

inline constexpr const char* kUnreadableSettings = "Unreadable model settings";
inline constexpr const char* kUnreadableTokenizer = "Unreadable tokenizer";
inline constexpr const char* kNoLanguage = "No language found";

// The decoding rules of one model that the choice of the next token follows.
struct TokenRules {
    int64_t eos = 0;
    int64_t no_timestamps = 0;
    std::vector<int64_t> suppress;
    std::vector<int64_t> begin_suppress;
};

namespace whisper_detail {

// The greatest-scoring candidate (lowest id on a tie, never a NaN), or the end token when no
// candidate scores above negative infinity. Candidates: ids below the score count, up to the
// no-timestamps id, not suppressed, and on the first token not begin-suppressed.
int64_t choose(std::span<const float> scores, const TokenRules& rules, bool first);
// The language id with the greatest score in IEEE 754 total order (the larger id on a tie) among
// the sorted ids below the score count; none when no id qualifies.
std::optional<int64_t> detect_language(std::span<const float> scores, const std::vector<int64_t>& language_ids);
// Tokens a call may generate for n samples: min(220, 24 + floor(n / 16000 × 10)) in 32-bit float.
size_t token_budget(size_t n);
// The most characters a plausible text of n samples has: floor(n / 16000) × 48 + 68.
size_t char_limit(size_t n);
// The bytes a byte-level BPE token text stands for; none when a character is outside the map.
std::optional<std::string> token_bytes(std::string_view token_text);
// The checks a card result must pass: the failed check's message (without the prefix), or none.
std::optional<std::string> bad_result(const std::string& text, const std::vector<int64_t>& tokens, size_t n);

}  // namespace whisper_detail

class GpuWhisper final : public LocalEngine {
public:
    // Reads the folder's settings and tokenizer and opens its three sessions on the device.
    // `language` (e.g. "de", any case) fixes the language when the model lists it; otherwise it is
    // detected at each call.
    static Result<std::shared_ptr<GpuWhisper>> open(const runtime::RuntimePtr& rt, const std::filesystem::path& folder,
                                                    ortdyn::Device device, std::optional<std::string> language);

    Result<std::string> transcribe(std::span<const float> samples) override;
    bool uses_card() const override { return device_.kind == 0; }

    // The fixed language token, if any (tests).
    std::optional<int64_t> language() const { return language_; }

private:
    struct Call;
    GpuWhisper() = default;
    Result<std::string> run(std::span<const float> samples);
    Result<std::vector<float>> first_step(Call& call, std::vector<int64_t> tokens, bool keep);
    Result<std::vector<float>> next_step(Call& call, int64_t token);
    Result<std::vector<int64_t>> decode(Call& call, const std::vector<int64_t>& prompt, size_t budget);

    std::optional<int64_t> language_;
    ortdyn::SessionPtr encoder_;
    ortdyn::SessionPtr decoder_;
    ortdyn::SessionPtr decoder_with_past_;
    std::vector<float> mel_filters_;
    std::vector<std::string> token_texts_;
    TokenRules rules_;
    std::vector<int64_t> language_ids_;
    ortdyn::Device device_;
    runtime::RuntimePtr runtime_;
    unsigned num_mel_bins_ = 0;
    size_t vocab_size_ = 0;
    int64_t decoder_start_ = 0;
    int64_t transcribe_id_ = 0;
    std::mutex lock_;  // the card's calls, one at a time
};

// The builder a card slot keeps when the model's processor build isn't installed: loads the
// graphics runtime and opens this engine on the processor with `threads` threads.
EngineBuilder processor_builder(const std::filesystem::path& folder, std::optional<std::string> language,
                                unsigned threads);

// Loads the graphics runtime and opens the engine on the card with this adapter index.
Result<EnginePtr> open_on_card(const std::filesystem::path& folder, uint32_t adapter,
                               std::optional<std::string> language);

}  // namespace mondrel::local::gpu
