#include "local/whisper_gpu.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "local/gpu_state.hpp"
#include "local/log_mel.hpp"
#include "local/model_check.hpp"

namespace mondrel::local::gpu {

namespace {

using json::Json;
using ortdyn::Place;
using ortdyn::Value;

constexpr const char* kUnexpected = "The graphics card returned an unexpected result";
constexpr const char* kMissingInput = "The model asks for an input we don't have (";
// Bounds that keep a damaged settings or tokenizer file from asking for absurd tables.
constexpr int64_t kMaxMelBins = 1024;
constexpr int64_t kMaxVocabulary = int64_t(1) << 22;
constexpr size_t kMaxTokens = 220;
constexpr size_t kRepeatLimit = 9;

// An integer (not a number with a fraction or exponent form) that fits in 64 signed bits.
std::optional<int64_t> integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::optional<int64_t> integer_at(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    return integer(*it);
}

std::optional<std::vector<int64_t>> integer_list(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return std::nullopt;
    std::vector<int64_t> out;
    for (const auto& v : *it) {
        auto i = integer(v);
        if (!i) return std::nullopt;
        out.push_back(*i);
    }
    return out;
}

// An object from text to integer id.
std::optional<std::map<std::string, int64_t>> id_map(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) return std::nullopt;
    std::map<std::string, int64_t> out;
    for (auto e = it->begin(); e != it->end(); ++e) {
        auto i = integer(e.value());
        if (!i) return std::nullopt;
        out.emplace(e.key(), *i);
    }
    return out;
}

// The parsed JSON object of a model file, or the sentence for a missing file / bad contents.
Result<Json> read_object(const stdfs::path& path, const char* unreadable) {
    auto text = fs::read_file(path);
    if (!text) return err(check::kFilesMissing);
    auto v = json::parse(*text);
    if (!v || !v->is_object()) return err(unreadable);
    return std::move(*v);
}

// The byte each character of a byte-level BPE text stands for (-1: none).
const std::vector<int>& char_to_byte() {
    static const std::vector<int> table = [] {
        std::vector<int> t(256 + 68, -1);
        int next = 256;
        for (int b = 0; b < 256; ++b) {
            const bool self = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
            t[size_t(self ? b : next++)] = b;
        }
        return t;
    }();
    return table;
}

// The key of a float in IEEE 754 total order (-NaN < -inf < … < -0 < +0 < … < +inf < +NaN).
int32_t total_order_key(float f) {
    const int32_t i = std::bit_cast<int32_t>(f);
    return i < 0 ? i ^ 0x7FFFFFFF : i;
}

bool contains(const std::vector<int64_t>& sorted, int64_t id) { return std::binary_search(sorted.begin(), sorted.end(), id); }

unsigned processors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace

namespace whisper_detail {

int64_t choose(std::span<const float> scores, const TokenRules& rules, bool first) {
    int64_t best = -1;
    float best_score = -std::numeric_limits<float>::infinity();
    const int64_t last = std::min<int64_t>(int64_t(scores.size()) - 1, rules.no_timestamps);
    for (int64_t j = 0; j <= last; ++j) {
        const float s = scores[size_t(j)];
        if (!(s > best_score)) continue;  // ties keep the lower id; a NaN never wins
        if (contains(rules.suppress, j)) continue;
        if (first && contains(rules.begin_suppress, j)) continue;
        best = j;
        best_score = s;
    }
    return best < 0 ? rules.eos : best;
}

std::optional<int64_t> detect_language(std::span<const float> scores, const std::vector<int64_t>& language_ids) {
    std::optional<int64_t> best;
    int32_t best_key = 0;
    for (int64_t id : language_ids) {
        if (id < 0 || uint64_t(id) >= scores.size()) continue;
        const int32_t key = total_order_key(scores[size_t(id)]);
        if (!best || key >= best_key) {  // ascending ids: an equal score goes to the larger id
            best = id;
            best_key = key;
        }
    }
    return best;
}

size_t token_budget(size_t n) {
    const float tenths = std::floor(float(n) / 16000.0f * 10.0f);
    const float b = 24.0f + tenths;
    return b >= float(kMaxTokens) ? kMaxTokens : size_t(b);
}

size_t char_limit(size_t n) { return (n / 16000) * 48 + 68; }

std::optional<std::string> token_bytes(std::string_view token_text) {
    const auto& map = char_to_byte();
    std::string out;
    for (char32_t c : text::decode(token_text)) {
        if (c >= map.size() || map[c] < 0) return std::nullopt;
        out.push_back(char(map[c]));
    }
    return out;
}

std::optional<std::string> bad_result(const std::string& text, const std::vector<int64_t>& tokens, size_t n) {
    if (text.find("\xEF\xBF\xBD") != std::string::npos) return std::string("text has characters that aren't text");
    if (tokens.size() >= 2) {
        size_t longest = 1, run = 1;
        for (size_t i = 1; i < tokens.size(); ++i) {
            run = tokens[i] == tokens[i - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        if (longest >= kRepeatLimit) return "one token repeated " + std::to_string(longest) + " times";
    }
    const size_t budget = token_budget(n);
    if (tokens.size() >= budget) return "used all " + std::to_string(budget) + " tokens it was allowed";
    const size_t chars = text::decode(text).size();
    const size_t limit = char_limit(n);
    if (chars > limit)
        return std::to_string(chars) + " characters from " + std::to_string(n / 16000) + " s of audio (at most " +
               std::to_string(limit) + " expected)";
    return std::nullopt;
}

}  // namespace whisper_detail

using namespace whisper_detail;

// What one call builds and releases: the encoder output and the two caches.
struct GpuWhisper::Call {
    std::optional<Value> encoded;
    std::vector<std::pair<std::string, Value>> cross;  // fixed after the first step
    std::map<std::string, Value> self;                 // replaced at every step
};

Result<std::shared_ptr<GpuWhisper>> GpuWhisper::open(const runtime::RuntimePtr& rt, const stdfs::path& folder,
                                                     ortdyn::Device device, std::optional<std::string> language) {
    TRY(Json config, read_object(folder / "config.json", kUnreadableSettings));
    TRY(Json generation, read_object(folder / "generation_config.json", kUnreadableSettings));
    TRY(Json tokenizer, read_object(folder / "tokenizer.json", kUnreadableTokenizer));

    std::shared_ptr<GpuWhisper> w(new GpuWhisper());
    const auto bins = integer_at(config, "num_mel_bins");
    const auto vocab = integer_at(config, "vocab_size");
    if (!bins || !vocab || *bins < 0 || *vocab < 0 || *bins > kMaxMelBins || *vocab > kMaxVocabulary)
        return err(kUnreadableSettings);
    const auto start = integer_at(generation, "decoder_start_token_id");
    const auto eos = integer_at(generation, "eos_token_id");
    const auto no_ts = integer_at(generation, "no_timestamps_token_id");
    auto suppress = integer_list(generation, "suppress_tokens");
    auto begin_suppress = integer_list(generation, "begin_suppress_tokens");
    const auto langs = id_map(generation, "lang_to_id");
    const auto tasks = id_map(generation, "task_to_id");
    if (!start || !eos || !no_ts || !suppress || !begin_suppress || !langs || !tasks) return err(kUnreadableSettings);

    const auto model = tokenizer.find("model");
    if (model == tokenizer.end() || !model->is_object()) return err(kUnreadableTokenizer);
    const auto vocabulary = id_map(*model, "vocab");
    if (!vocabulary) return err(kUnreadableTokenizer);

    // Token texts: one entry per id up to the largest, each the bytes its text stands for.
    int64_t largest = -1;
    for (const auto& [text, id] : *vocabulary) {
        if (id < 0 || id >= kMaxVocabulary) return err(kUnreadableTokenizer);
        largest = std::max(largest, id);
    }
    w->token_texts_.assign(size_t(largest + 1), std::string());
    for (const auto& [text, id] : *vocabulary) {
        if (auto bytes = token_bytes(text)) w->token_texts_[size_t(id)] = std::move(*bytes);
    }

    // The sessions, in order; a failure releases those opened so far with the engine.
    const stdfs::path onnx = folder / "onnx";
    for (auto [name, slot] : {std::pair{"encoder_model_fp16.onnx", &w->encoder_},
                              std::pair{"decoder_model_fp16.onnx", &w->decoder_},
                              std::pair{"decoder_with_past_model_fp16.onnx", &w->decoder_with_past_}}) {
        if (!check::is_plain_file(onnx / name)) return err(check::kFilesMissing);
        TRY(*slot, ortdyn::open_session(rt, onnx, name, device));
    }

    auto transcribe = tasks->find("transcribe");
    if (transcribe == tasks->end()) return err(kUnreadableSettings);
    w->transcribe_id_ = transcribe->second;
    for (const auto& [key, id] : *langs) w->language_ids_.push_back(id);
    std::sort(w->language_ids_.begin(), w->language_ids_.end());
    if (language) {
        auto found = langs->find("<|" + text::to_lower(*language) + "|>");
        if (found != langs->end()) w->language_ = found->second;
    }

    std::sort(suppress->begin(), suppress->end());
    std::sort(begin_suppress->begin(), begin_suppress->end());
    w->rules_ = TokenRules{*eos, *no_ts, std::move(*suppress), std::move(*begin_suppress)};
    w->num_mel_bins_ = unsigned(*bins);
    w->vocab_size_ = size_t(*vocab);
    w->decoder_start_ = *start;
    w->mel_filters_ = whisper::mel_filters(w->num_mel_bins_);
    w->device_ = device;
    w->runtime_ = rt;
    return w;
}

Result<std::string> GpuWhisper::transcribe(std::span<const float> samples) {
    if (!uses_card()) return run(samples);
    std::lock_guard lk(lock_);
    return run(samples);
}

Result<std::vector<float>> GpuWhisper::first_step(Call& call, std::vector<int64_t> tokens, bool keep) {
    const int64_t count = int64_t(tokens.size());
    TRY(auto ids, ortdyn::tensor(runtime_, {1, count}, std::move(tokens)));
    TRY(auto binding, ortdyn::Binding::create(decoder_));
    TRY_OK(binding.input("input_ids", ids.value()));
    TRY_OK(binding.input("encoder_hidden_states", *call.encoded));
    const Place cache_place = uses_card() ? Place::Card : Place::Processor;
    for (const auto& name : decoder_->outputs()) TRY_OK(binding.output(name, name == "logits" ? Place::Processor : cache_place));
    TRY(auto outputs, std::move(binding).run());
    std::optional<std::vector<float>> scores;
    for (auto& [name, value] : outputs) {
        if (name == "logits") {
            TRY(scores, ortdyn::scores(value, vocab_size_));
        } else if (keep && text::starts_with(name, "present.")) {
            const std::string rest = name.substr(8);
            std::string past = "past_key_values." + rest;
            if (rest.find(".encoder.") != std::string::npos)
                call.cross.emplace_back(std::move(past), std::move(value));
            else
                call.self.insert_or_assign(std::move(past), std::move(value));
        }
    }
    if (!scores) return err(kUnexpected);
    return std::move(*scores);
}

Result<std::vector<float>> GpuWhisper::next_step(Call& call, int64_t token) {
    TRY(auto ids, ortdyn::tensor(runtime_, {1, 1}, std::vector<int64_t>{token}));
    TRY(auto binding, ortdyn::Binding::create(decoder_with_past_));
    for (const auto& name : decoder_with_past_->inputs()) {
        if (name == "input_ids") {
            TRY_OK(binding.input(name, ids.value()));
            continue;
        }
        auto cross = std::find_if(call.cross.begin(), call.cross.end(), [&](const auto& e) { return e.first == name; });
        if (cross != call.cross.end()) {
            TRY_OK(binding.input(name, cross->second));
            continue;
        }
        auto self = call.self.find(name);
        if (self == call.self.end()) return err(kMissingInput + name + ")");
        TRY_OK(binding.input(name, self->second));
    }
    const Place cache_place = uses_card() ? Place::Card : Place::Processor;
    for (const auto& name : decoder_with_past_->outputs())
        TRY_OK(binding.output(name, name == "logits" ? Place::Processor : cache_place));
    TRY(auto outputs, std::move(binding).run());
    std::optional<std::vector<float>> scores;
    for (auto& [name, value] : outputs) {
        if (name == "logits") {
            TRY(scores, ortdyn::scores(value, vocab_size_));
        } else if (text::starts_with(name, "present.")) {
            const std::string rest = name.substr(8);
            if (rest.find(".encoder.") == std::string::npos)
                call.self.insert_or_assign("past_key_values." + rest, std::move(value));
        }
    }
    if (!scores) return err(kUnexpected);
    return std::move(*scores);
}

Result<std::vector<int64_t>> GpuWhisper::decode(Call& call, const std::vector<int64_t>& prompt, size_t budget) {
    call.cross.clear();
    call.self.clear();
    TRY(std::vector<float> scores, first_step(call, prompt, true));
    std::vector<int64_t> chosen;
    for (;;) {
        const int64_t next = choose(scores, rules_, chosen.empty());
        if (chosen.size() >= budget || next == rules_.eos) break;
        chosen.push_back(next);
        TRY(scores, next_step(call, next));
    }
    return chosen;
}

Result<std::string> GpuWhisper::run(std::span<const float> samples) {
    const size_t n = samples.size();
    std::vector<int64_t> tokens;
    if (n > 0) {
        Call call;
        {
            auto features = whisper::log_mel(samples, mel_filters_, num_mel_bins_, processors());
            TRY(auto input, ortdyn::tensor(runtime_, {1, int64_t(num_mel_bins_), int64_t(whisper::kFrames)},
                                           std::move(features)));
            TRY(auto binding, ortdyn::Binding::create(encoder_));
            TRY_OK(binding.input("input_features", input.value()));
            TRY_OK(binding.output("last_hidden_state", Place::Processor));
            TRY(auto outputs, std::move(binding).run());
            if (outputs.empty()) return err(kUnexpected);
            call.encoded.emplace(std::move(outputs.front().second));
        }

        int64_t language = 0;
        if (language_) {
            language = *language_;
        } else {
            TRY(std::vector<float> scores, first_step(call, {decoder_start_}, false));
            auto found = detect_language(scores, language_ids_);
            if (!found) return err(kNoLanguage);
            language = *found;
        }
        const std::vector<int64_t> prompt = {decoder_start_, language, transcribe_id_, rules_.no_timestamps};
        TRY(tokens, decode(call, prompt, token_budget(n)));
    }

    std::string bytes;
    for (int64_t t : tokens) {
        if (t >= 0 && t < rules_.eos && size_t(t) < token_texts_.size()) bytes += token_texts_[size_t(t)];
    }
    std::string text = text::trim(text::to_utf8_lossy(bytes));
    if (!uses_card()) return text;
    if (auto bad = bad_result(text, tokens, n)) return err(std::string(kBadResultPrefix) + *bad);
    return text;
}

EngineBuilder processor_builder(const stdfs::path& folder, std::optional<std::string> language, unsigned threads) {
    return [folder, language, threads]() -> Result<EnginePtr> {
        TRY(auto rt, runtime::load());
        TRY(auto engine, GpuWhisper::open(rt, folder, ortdyn::Device::processor(threads), language));
        return EnginePtr(std::move(engine));
    };
}

Result<EnginePtr> open_on_card(const stdfs::path& folder, uint32_t adapter, std::optional<std::string> language) {
    TRY(auto rt, runtime::load());
    TRY(auto engine, GpuWhisper::open(rt, folder, ortdyn::Device::card(adapter), language));
    return EnginePtr(std::move(engine));
}

}  // namespace mondrel::local::gpu
