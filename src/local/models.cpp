#include "local/models.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace mondrel::local {

// Hub data not known yet: the account, the pinned revisions and the digests stay empty until
// they are filled in from the model hub; downloads refuse files without a digest.
const char* const kHubAccount = "";

namespace {

std::string hub_repo(const char* name) { return std::string(kHubAccount) + "/" + name; }

const char* const kSmallDesc = "OpenAI Whisper, small size. Accurate, but slower than Parakeet for dictation.";
const char* const kBaseDesc = "OpenAI Whisper, base size. Fast, with fair accuracy.";
const char* const kTinyDesc = "OpenAI Whisper's smallest model. The fastest, and the least accurate.";

ModelInfo entry(const char* repo, std::vector<ModelFile> files, const char* id, const char* label, const char* maker,
                const char* description, const char* languages, const char* license, bool english_only, bool whisper,
                bool needs_gpu) {
    ModelInfo m;
    m.repo = hub_repo(repo);
    m.files = std::move(files);
    m.id = id;
    m.label = label;
    m.maker = maker;
    m.description = description;
    m.languages = languages;
    m.license = license;
    m.english_only = english_only;
    m.whisper = whisper;
    m.needs_gpu = needs_gpu;
    return m;
}

ModelFile f(const char* name, uint64_t size) { return ModelFile{name, "", size}; }

std::vector<ModelFile> whisper_files(const char* prefix, uint64_t enc, uint64_t dec, uint64_t tokens) {
    std::string p(prefix);
    return {ModelFile{p + "-encoder.int8.onnx", "", enc}, ModelFile{p + "-decoder.int8.onnx", "", dec},
            ModelFile{p + "-tokens.txt", "", tokens}};
}

std::vector<ModelFile> gpu_files(uint64_t enc, uint64_t dec, uint64_t past, uint64_t tok, uint64_t cfg, uint64_t gen) {
    return {f("onnx/encoder_model_fp16.onnx", enc), f("onnx/decoder_model_fp16.onnx", dec),
            f("onnx/decoder_with_past_model_fp16.onnx", past), f("tokenizer.json", tok), f("config.json", cfg),
            f("generation_config.json", gen)};
}

bool is_usable_entry(const ModelInfo& m) {
    return (is_installed(m.id) || gpu::variant_installed(m.id)) && support_ready();
}

// The first file whose name ends with `suffix`, else the suffix itself.
std::string role_file(const ModelInfo& entry, std::string_view suffix) {
    for (const auto& file : entry.files) {
        if (text::ends_with(file.name, suffix)) return file.name;
    }
    return std::string(suffix);
}

std::optional<uint32_t> read_u32(const json::Json& obj, const char* key, bool& ok) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    auto v = json::expect_u32(*it);
    if (!v) {
        ok = false;
        return std::nullopt;
    }
    return *v;
}

}  // namespace

const std::vector<ModelInfo>& catalogue() {
    static const std::vector<ModelInfo> c = {
        entry("sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8",
              {f("encoder.int8.onnx", 652184296), f("decoder.int8.onnx", 7257753), f("joiner.int8.onnx", 1739080),
               f("tokens.txt", 9384)},
              "parakeet-v2", "Parakeet V2", "NVIDIA",
              "NVIDIA's English model: accurate, with punctuation and capitals, and fast on most PCs.", "English",
              "CC-BY-4.0", true, false, false),
        entry("sherpa-onnx-whisper-small.en", whisper_files("small.en", 112442483, 262223042, 835554),
              "whisper-small.en", "Small", "Whisper", kSmallDesc, "English", "MIT", true, true, false),
        entry("sherpa-onnx-whisper-base.en", whisper_files("base.en", 29120534, 130669978, 835554), "whisper-base.en",
              "Base", "Whisper", kBaseDesc, "English", "MIT", true, true, false),
        entry("sherpa-onnx-whisper-tiny.en", whisper_files("tiny.en", 12937772, 89853865, 835554), "whisper-tiny.en",
              "Tiny", "Whisper", kTinyDesc, "English", "MIT", true, true, false),
        entry("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8",
              {f("encoder.int8.onnx", 652184281), f("decoder.int8.onnx", 11845275), f("joiner.int8.onnx", 6355277),
               f("tokens.txt", 93939)},
              "parakeet-v3", "Parakeet V3", "NVIDIA",
              "NVIDIA's model for 25 European languages. It detects the language by itself.", "25 European languages",
              "CC-BY-4.0", false, false, false),
        entry("sherpa-onnx-whisper-large-v3", {}, "whisper-large-v3", "Large v3", "Whisper",
              "OpenAI Whisper's largest model. Runs on your graphics card.", "99 languages", "MIT", false, true, true),
        entry("sherpa-onnx-whisper-turbo", {}, "whisper-turbo", "Large v3 Turbo", "Whisper",
              "A faster Large v3: close to its accuracy, with near-instant dictation on a graphics card.",
              "99 languages", "MIT", false, true, true),
        entry("sherpa-onnx-whisper-medium", {}, "whisper-medium", "Medium", "Whisper",
              "OpenAI Whisper, medium size. Runs on your graphics card.", "99 languages", "MIT", false, true, true),
        entry("sherpa-onnx-whisper-small", whisper_files("small", 112442483, 262226114, 816730), "whisper-small",
              "Small", "Whisper", kSmallDesc, "99 languages", "MIT", false, true, false),
        entry("sherpa-onnx-whisper-base", whisper_files("base", 29120534, 130672026, 816730), "whisper-base", "Base",
              "Whisper", kBaseDesc, "99 languages", "MIT", false, true, false),
        entry("sherpa-onnx-whisper-tiny", whisper_files("tiny", 12937772, 89855401, 816730), "whisper-tiny", "Tiny",
              "Whisper", kTinyDesc, "99 languages", "MIT", false, true, false),
    };
    return c;
}

const std::vector<SupportFile>& support_files() {
    static const std::vector<SupportFile> s = {
        SupportFile{hub_repo("vad"), "", f("silero_vad_v5.onnx", 2313101)},
        SupportFile{hub_repo("speaker-embedding-models"), "",
                    f("3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx", 29596978)},
    };
    return s;
}

stdfs::path models_dir() {
    if (const char* d = std::getenv("MONDREL_MODELS_DIR")) return stdfs::path(d);
    stdfs::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            // No HOME: the account's home folder from the user database.
            struct passwd pw {};
            struct passwd* out = nullptr;
            char buf[4096];
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir) h = out->pw_dir;
        }
        // Without any home folder the path stays relative to the working folder.
        base = h.empty() ? stdfs::path(".local") / "share" : stdfs::path(h) / ".local" / "share";
    }
    return base / "Quevra Voice" / "models";
}

stdfs::path model_dir(std::string_view id) { return models_dir() / std::string(id); }
stdfs::path support_dir() { return models_dir() / kSupportFolder; }
stdfs::path voice_dir() { return models_dir() / kVoiceFolder; }

const ModelInfo* find_model(std::string_view id) {
    for (const auto& m : catalogue()) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

ModelManifest read_manifest(const stdfs::path& folder) {
    auto bytes = fs::read_file(folder / kManifestName);
    if (!bytes || !text::is_utf8(*bytes)) return {};
    auto v = json::parse(*bytes);
    if (!v || !v->is_object()) return {};
    const json::Json& o = *v;
    ModelManifest m;
    bool ok = true;
    if (auto it = o.find("verified"); it != o.end()) {
        if (!it->is_boolean()) return {};
        m.verified = it->get<bool>();
    }
    m.speed_ms = read_u32(o, "speed_ms", ok);
    m.clip_ms = read_u32(o, "clip_ms", ok);
    if (auto it = o.find("device"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) return {};
        m.device = it->get<std::string>();
    }
    if (!ok) return {};
    return m;
}

std::string format_manifest(const ModelManifest& m) {
    json::OJson o = json::OJson::object();
    o["verified"] = m.verified;
    o["speed_ms"] = m.speed_ms ? json::OJson(*m.speed_ms) : json::OJson(nullptr);
    o["clip_ms"] = m.clip_ms ? json::OJson(*m.clip_ms) : json::OJson(nullptr);
    o["device"] = m.device ? json::OJson(*m.device) : json::OJson(nullptr);
    return json::write(o, 2);
}

Status write_manifest(const stdfs::path& folder, const ModelManifest& m) {
    return fs::write_atomic(folder / kManifestName, format_manifest(m), ".tmp");
}

RuntimeManifest read_runtime_manifest(const stdfs::path& folder) {
    auto bytes = fs::read_file(folder / kManifestName);
    if (!bytes || !text::is_utf8(*bytes)) return {};
    auto v = json::parse(*bytes);
    if (!v || !v->is_object()) return {};
    RuntimeManifest m;
    if (auto it = v->find("verified"); it != v->end()) {
        if (!it->is_boolean()) return {};
        m.verified = it->get<bool>();
    }
    if (auto it = v->find("version"); it != v->end()) {
        if (!it->is_string()) return {};
        m.version = it->get<std::string>();
    }
    return m;
}

std::string format_runtime_manifest(const RuntimeManifest& m) {
    json::OJson o = json::OJson::object();
    o["verified"] = m.verified;
    o["version"] = m.version;
    return json::write(o, 2);
}

Status write_runtime_manifest(const stdfs::path& folder, const RuntimeManifest& m) {
    return fs::write_atomic(folder / kManifestName, format_runtime_manifest(m), ".tmp");
}

bool support_ready() { return read_manifest(support_dir()).verified; }

bool is_installed(std::string_view id) {
    const ModelInfo* m = find_model(id);
    if (!m || m->needs_gpu) return false;
    return read_manifest(model_dir(id)).verified;
}

bool is_usable(std::string_view id) {
    const ModelInfo* m = find_model(id);
    return m && is_usable_entry(*m);
}

const ModelInfo* pick_for_language(std::string_view language) {
    static const char* const kEnglish[] = {"parakeet-v2",  "parakeet-v3", "whisper-small.en", "whisper-base.en",
                                           "whisper-small", "whisper-base", "whisper-tiny.en",  "whisper-tiny"};
    static const char* const kOther[] = {"parakeet-v3", "whisper-small", "whisper-base", "whisper-tiny"};
    bool english = language.empty() || language == "en" || language == "auto";
    auto pick = [](const auto& order) -> const ModelInfo* {
        for (const char* id : order) {
            const ModelInfo* m = find_model(id);
            if (m && !m->needs_gpu && is_usable_entry(*m)) return m;
        }
        return nullptr;
    };
    return english ? pick(kEnglish) : pick(kOther);
}

std::string model_label(const ModelInfo& entry) {
    if (entry.maker == "Whisper") {
        return entry.english_only ? "Whisper " + entry.label + " (English)" : "Whisper " + entry.label;
    }
    return entry.label;
}

ModelFiles model_files(const stdfs::path& folder, const ModelInfo& entry) {
    ModelFiles out;
    out.encoder = folder / role_file(entry, "encoder.int8.onnx");
    out.decoder = folder / role_file(entry, "decoder.int8.onnx");
    if (!entry.whisper) out.joiner = folder / role_file(entry, "joiner.int8.onnx");
    out.tokens = folder / role_file(entry, "tokens.txt");
    out.whisper = entry.whisper;
    out.english_only = entry.english_only;
    return out;
}

namespace gpu {

const std::vector<GpuVariant>& variants() {
    static const std::vector<GpuVariant> v = {
        GpuVariant{"whisper-small", "onnx-community/whisper-small", "",
                   gpu_files(176607756, 307924740, 279478163, 2480466, 2227, 3893), 1536},
        GpuVariant{"whisper-medium", "onnx-community/whisper-medium-ONNX", "",
                   gpu_files(614716372, 914123686, 813235375, 3930494, 1389, 3780), 3686},
        GpuVariant{"whisper-turbo", "onnx-community/whisper-large-v3-turbo", "",
                   gpu_files(1274342603, 344003183, 317771757, 2480617, 1332, 3897), 2765},
        GpuVariant{"whisper-large-v3", "onnx-community/whisper-large-v3-ONNX", "",
                   gpu_files(1274316249, 1814135805, 1604106234, 3930645, 1288, 3896), 6349},
    };
    return v;
}

const GpuVariant* find_variant(std::string_view id) {
    for (const auto& v : variants()) {
        if (v.id == id) return &v;
    }
    return nullptr;
}

stdfs::path variant_dir(std::string_view id) { return models_dir() / (std::string(id) + ".gpu"); }
stdfs::path runtime_dir() { return models_dir() / kRuntimeFolder; }

bool variant_installed(std::string_view id) {
    if (!find_variant(id)) return false;
    return read_manifest(variant_dir(id)).verified;
}

}  // namespace gpu

}  // namespace mondrel::local
