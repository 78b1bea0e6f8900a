#include "local/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "local/gpu_state.hpp"
#include "local/model_check.hpp"
#include "local/sherpa.hpp"

namespace mondrel::local {

namespace {

constexpr const char* kTarget = "mondrel_lib::local";
constexpr const char* kGpuMissing = kGpuSupportMissing;

class SherpaEngine final : public LocalEngine {
public:
    explicit SherpaEngine(const SherpaOnnxOfflineRecognizer* r) : r_(r) {}
    ~SherpaEngine() override { SherpaOnnxDestroyOfflineRecognizer(r_); }
    SherpaEngine(const SherpaEngine&) = delete;
    SherpaEngine& operator=(const SherpaEngine&) = delete;

    Result<std::string> transcribe(std::span<const float> samples) override {
        if (samples.empty()) return std::string();
        try {
            const SherpaOnnxOfflineStream* s = SherpaOnnxCreateOfflineStream(r_);
            if (!s) return std::string();
            auto n = static_cast<int32_t>(std::min<size_t>(samples.size(), std::numeric_limits<int32_t>::max()));
            SherpaOnnxAcceptWaveformOffline(s, 16000, samples.data(), n);
            SherpaOnnxDecodeOfflineStream(r_, s);
            const char* json = SherpaOnnxGetOfflineStreamResultAsJson(s);
            std::string text = result_text(json);
            if (json) SherpaOnnxDestroyOfflineStreamResultJson(json);
            SherpaOnnxDestroyOfflineStream(s);
            return text;
        } catch (const std::exception& e) {
            log::warn(kTarget, std::string("recogniser failed: ") + e.what());
            return std::string();
        }
    }
    bool uses_card() const override { return false; }

private:
    const SherpaOnnxOfflineRecognizer* r_;
};

Result<EnginePlan> default_plan(const ModelInfo& m) {
    bool cpu = is_installed(m.id);
    if (!((cpu || gpu::variant_installed(m.id)) && support_ready())) {
        return err(model_label(m) + " isn't downloaded");
    }
    // No graphics card is usable on this system yet: the processor build, when there is one.
    if (cpu) return EnginePlan{};
    return err(kGpuMissing);
}

unsigned system_processors() { return std::thread::hardware_concurrency(); }

struct Entry {
    std::string key;
    SlotPtr slot;
    Clock::SteadyPoint last_use;
};

struct Cache {
    std::mutex seams_m;
    EngineSeams seams = default_seams();
    PoisonMutex<std::vector<Entry>> entries{"cache"};
};

Cache& cache() {
    static Cache* c = new Cache();
    return *c;
}

EngineSeams seams() {
    std::lock_guard lk(cache().seams_m);
    return cache().seams;
}

}  // namespace

EngineSlot::EngineSlot(EnginePtr engine, std::function<void(const std::string&)> on_card_failure,
                       std::optional<EngineBuilder> fallback)
    : on_card_failure_(std::move(on_card_failure)), state_("engine slot", State{std::move(engine), std::move(fallback)}) {}

bool EngineSlot::uses_card() {
    EnginePtr e;
    {
        auto g = state_.lock();
        if (!g) return false;
        e = (*g)->engine;
    }
    return e && e->uses_card();
}

EngineSeams default_seams() {
    EngineSeams s;
    s.plan = default_plan;
    s.load_cpu = load_cpu_engine;
    s.open_gpu = [](const ModelInfo&, const GpuCard&, const stdfs::path&, std::optional<std::string>) -> Result<EnginePtr> {
        return err(kGpuMissing);
    };
    s.processor_builder = [](const stdfs::path&, std::optional<std::string>, unsigned) -> EngineBuilder {
        return []() -> Result<EnginePtr> { return err(kGpuMissing); };
    };
    s.note_failure = gpu::note_failure;  // logs its one warning line
    s.processors = system_processors;
    s.clock = &real_clock();
    return s;
}

void set_seams(EngineSeams s) {
    EngineSeams d = default_seams();
    if (!s.plan) s.plan = d.plan;
    if (!s.load_cpu) s.load_cpu = d.load_cpu;
    if (!s.open_gpu) s.open_gpu = d.open_gpu;
    if (!s.processor_builder) s.processor_builder = d.processor_builder;
    if (!s.note_failure) s.note_failure = d.note_failure;
    if (!s.processors) s.processors = d.processors;
    if (!s.clock) s.clock = d.clock;
    {
        std::lock_guard lk(cache().seams_m);
        cache().seams = std::move(s);
    }
    clear_cache();
}

unsigned thread_count(unsigned n) {
    if (n == 0) return 2;
    return std::clamp(n / 2, 1u, 4u);
}

unsigned thread_count() { return thread_count(seams().processors()); }

std::string runtime_version() {
    const char* v = SherpaOnnxGetVersionStr();
    return v ? v : "";
}

bool runtime_matches() {
    static const bool ok = [] {
        std::string v = runtime_version();
        if (v == sherpa::kVersion) return true;
        log::error(kTarget, "speech runtime is sherpa-onnx " + v + ", expected " + sherpa::kVersion +
                                "; local models will not load");
        return false;
    }();
    return ok;
}

std::string result_text(const char* json) {
    if (!json) return {};
    auto v = json::parse(json, json::Duplicates::LastWins);
    if (!v || !v->is_object()) return {};
    auto it = v->find("text");
    if (it == v->end() || !it->is_string()) return {};
    for (const char* k : {"tokens", "timestamps", "durations"}) {
        auto f = v->find(k);
        if (f != v->end() && !f->is_array()) return {};
    }
    return text::trim(it->get<std::string>());
}

Result<EnginePtr> load_cpu_engine(const ModelFiles& files, unsigned threads, std::optional<std::string> language) {
    auto checked = check::recogniser(files);
    if (!checked) return checked.error();
    if (!runtime_matches()) return err(check::kLoadFailed);

    std::string lang;
    if (files.whisper) {
        lang = files.english_only ? std::string("en") : language.value_or("");
        // sherpa-onnx ends the process on a language the model lacks: a multilingual model then
        // detects the language, an English-only file (whatever the catalogue says) runs as English.
        if (!checked->multilingual) lang = "en";
        const auto& known = checked->languages;
        if (checked->multilingual && !lang.empty() && std::find(known.begin(), known.end(), lang) == known.end()) {
            log::info(kTarget, "model has no language \"" + lang + "\"; detecting it instead");
            lang.clear();
        }
    }
    std::string encoder = files.encoder.string(), decoder = files.decoder.string(), tokens = files.tokens.string();
    std::string joiner = files.joiner ? files.joiner->string() : std::string();

    SherpaOnnxOfflineRecognizerConfig c;
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = 16000;
    c.feat_config.feature_dim = 80;
    auto& m = c.model_config;
    if (files.whisper) {
        m.whisper.encoder = encoder.c_str();
        m.whisper.decoder = decoder.c_str();
        m.whisper.language = lang.c_str();
        m.whisper.task = "transcribe";
        m.whisper.tail_paddings = -1;
    } else {
        m.transducer.encoder = encoder.c_str();
        m.transducer.decoder = decoder.c_str();
        m.transducer.joiner = joiner.c_str();
        m.model_type = "nemo_transducer";
    }
    m.tokens = tokens.c_str();
    m.num_threads = static_cast<int32_t>(std::max(threads, 1u));
    m.debug = 0;

    const SherpaOnnxOfflineRecognizer* r = nullptr;
    try {
        r = SherpaOnnxCreateOfflineRecognizer(&c);
    } catch (const std::exception& e) {
        log::warn(kTarget, std::string("recogniser did not load: ") + e.what());
        return err(check::kLoadFailed);
    } catch (...) {
        log::warn(kTarget, "recogniser did not load");
        return err(check::kLoadFailed);
    }
    if (!r) return err(check::kLoadFailed);
    return EnginePtr(std::make_shared<SherpaEngine>(r));
}

Result<SlotPtr> engine(std::string_view id, const std::optional<std::string>& language) {
    const ModelInfo* m = find_model(id);
    if (!m) return err(kUnknownModel);
    EngineSeams s = seams();
    auto plan = s.plan(*m);
    if (!plan) return plan.error();

    std::string lang = (m->whisper && !m->english_only && language) ? *language : std::string();
    bool on_card = plan->device == EnginePlan::Device::Gpu;
    std::string key = std::string(id) + "|" + lang + "|" + (on_card ? "gpu" : "cpu");

    {
        auto g = cache().entries.lock();
        if (!g) return err(kPoisonedText);
        for (auto& e : **g) {
            if (e.key == key) {
                e.last_use = s.clock->now();
                return e.slot;
            }
        }
    }

    auto start = s.clock->now();
    std::optional<std::string> lang_opt = lang.empty() ? std::nullopt : std::optional<std::string>(lang);
    unsigned threads = thread_count(s.processors());
    SlotPtr slot;
    std::string suffix;
    if (!on_card) {
        auto e = s.load_cpu(model_files(model_dir(id), *m), threads, lang_opt);
        if (!e) return e.error();
        slot = std::make_shared<EngineSlot>(std::move(*e), [](const std::string&) {}, std::nullopt);
    } else {
        EngineBuilder fallback;
        if (is_installed(id)) {
            ModelFiles files = model_files(model_dir(id), *m);
            auto load = s.load_cpu;
            fallback = [files, threads, lang_opt, load]() { return load(files, threads, lang_opt); };
        } else {
            fallback = s.processor_builder(gpu::variant_dir(id), lang_opt, threads);
        }
        auto e = s.open_gpu(*m, plan->card, gpu::variant_dir(id), lang_opt);
        if (!e) return e.error();
        slot = std::make_shared<EngineSlot>(std::move(*e), s.note_failure, std::move(fallback));
        suffix = " on the graphics card (" + plan->card.name + ")";
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.clock->now() - start).count();
    log::info(kTarget, "model " + std::string(id) + ": loaded in " + std::to_string(std::max<int64_t>(ms, 0)) +
                           " ms" + suffix);

    auto g = cache().entries.lock();
    if (!g) return slot;  // a poisoned cache still lets this caller transcribe
    auto& list = **g;
    for (auto& e : list) {
        if (e.key == key) return slot;
    }
    if (list.size() >= 2) {
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
        list.erase(list.begin());
    }
    list.push_back(Entry{key, slot, s.clock->now()});
    return slot;
}

Result<std::string> run_engine(EngineSlot& slot, std::span<const float> samples) {
    EnginePtr current;
    {
        auto g = slot.state_.lock();
        if (!g) return err(kPoisonedText);
        current = (*g)->engine;
    }
    auto first = current->transcribe(samples);
    if (first) return first;
    if (!current->uses_card()) return first;

    slot.on_card_failure_(first.error().message);
    auto g = slot.state_.lock();
    if (!g) return err(kPoisonedText);
    if ((*g)->engine != current) {
        EnginePtr now = (*g)->engine;
        g.reset();
        return now->transcribe(samples);
    }
    std::optional<EngineBuilder> builder = std::move((*g)->fallback);
    (*g)->fallback.reset();
    if (!builder) return err(kNoFallback);
    // Under the slot lock: concurrent callers wait for the processor engine.
    std::optional<Result<EnginePtr>> built;
    try {
        built.emplace((*builder)());
    } catch (const std::exception& e) {
        slot.state_.poison();
        return err(std::string("processor engine failed: ") + e.what());
    }
    if (!*built) return built->error();
    EnginePtr replacement = std::move(**built);
    (*g)->engine = replacement;
    g.reset();
    return replacement->transcribe(samples);
}

void drop_gpu_engines() {
    auto g = cache().entries.lock();
    if (!g) return;
    auto& list = **g;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Entry& e) { return text::ends_with(e.key, "|gpu"); }),
               list.end());
}

bool drop_engines_where(const std::function<bool(const std::string& key)>& test) {
    auto g = cache().entries.lock();
    if (!g) return false;
    auto& list = **g;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& e) { return test(e.key); }), list.end());
    return true;
}

std::vector<std::string> cached_keys() {
    std::vector<std::string> out;
    auto g = cache().entries.lock();
    if (!g) return out;
    for (const auto& e : **g) out.push_back(e.key);
    return out;
}

void clear_cache() {
    auto g = cache().entries.lock();
    if (g) (*g)->clear();
}

}  // namespace mondrel::local
