#include "local/models.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "local/digest.hpp"

namespace mondrel {

namespace embedded {
std::string_view model_sources_json();
}

namespace local {

namespace {

const char* const kSmallDesc = "OpenAI Whisper, small size. Accurate, but slower than Parakeet for dictation.";
const char* const kBaseDesc = "OpenAI Whisper, base size. Fast, with fair accuracy.";
const char* const kTinyDesc = "OpenAI Whisper's smallest model. The fastest, and the least accurate.";

// What the program itself says about each model; where its files come from is the sources' part.
struct Description {
    const char* id;
    const char* label;
    const char* maker;
    const char* description;
    const char* languages;
    const char* license;
    bool english_only;
    bool whisper;
    bool needs_gpu;
};

const Description kDescriptions[] = {
    {"parakeet-v2", "Parakeet V2", "NVIDIA",
     "NVIDIA's English model: accurate, with punctuation and capitals, and fast on most PCs.", "English", "CC-BY-4.0",
     true, false, false},
    {"whisper-small.en", "Small", "Whisper", kSmallDesc, "English", "MIT", true, true, false},
    {"whisper-base.en", "Base", "Whisper", kBaseDesc, "English", "MIT", true, true, false},
    {"whisper-tiny.en", "Tiny", "Whisper", kTinyDesc, "English", "MIT", true, true, false},
    {"parakeet-v3", "Parakeet V3", "NVIDIA",
     "NVIDIA's model for 25 European languages. It detects the language by itself.", "25 European languages",
     "CC-BY-4.0", false, false, false},
    {"whisper-large-v3", "Large v3", "Whisper", "OpenAI Whisper's largest model. Runs on your graphics card.",
     "99 languages", "MIT", false, true, true},
    {"whisper-turbo", "Large v3 Turbo", "Whisper",
     "A faster Large v3: close to its accuracy, with near-instant dictation on a graphics card.", "99 languages", "MIT",
     false, true, true},
    {"whisper-medium", "Medium", "Whisper", "OpenAI Whisper, medium size. Runs on your graphics card.", "99 languages",
     "MIT", false, true, true},
    {"whisper-small", "Small", "Whisper", kSmallDesc, "99 languages", "MIT", false, true, false},
    {"whisper-base", "Base", "Whisper", kBaseDesc, "99 languages", "MIT", false, true, false},
    {"whisper-tiny", "Tiny", "Whisper", kTinyDesc, "99 languages", "MIT", false, true, false},
};

// The graphics memory each card build needs, in MiB, in the card builds' order.
struct CardNeed {
    const char* id;
    uint64_t vram_mb;
};
const CardNeed kCardNeeds[] = {
    {"whisper-small", 1536}, {"whisper-medium", 3686}, {"whisper-turbo", 2765}, {"whisper-large-v3", 6349}};

// ---- Reading the sources text ----

bool is_hex_of(std::string_view s, size_t n) {
    if (s.size() != n) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool is_plain(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string_view> segments(std::string_view s) {
    std::vector<std::string_view> out;
    size_t from = 0;
    for (size_t at = s.find('/'); at != std::string_view::npos; at = s.find('/', from)) {
        out.push_back(s.substr(from, at - from));
        from = at + 1;
    }
    out.push_back(s.substr(from));
    return out;
}

// Plain segments joined by "/": no "..", ".", empty segment, leading "/" or backslash.
bool is_relative_name(std::string_view s) {
    for (auto seg : segments(s))
        if (!is_plain(seg)) return false;
    return true;
}

bool is_owner_and_name(std::string_view s) {
    auto parts = segments(s);
    return parts.size() == 2 && is_plain(parts[0]) && is_plain(parts[1]);
}

// Walks one parsed document; the first fault wins.
class Reader {
public:
    std::optional<std::string> fault;

    bool fail(const std::string& where, const std::string& what) {
        if (!fault) fault = where + ": " + what;
        return false;
    }
    bool keys(const std::string& where, const json::Json& o, std::initializer_list<const char*> names) {
        if (!o.is_object()) return fail(where, "not an object");
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool known = false;
            for (const char* n : names) known = known || it.key() == n;
            if (!known) return fail(where, "unknown key `" + it.key() + "`");
        }
        for (const char* n : names)
            if (!o.contains(n)) return fail(where, std::string("missing key `") + n + "`");
        return true;
    }
    std::string str(const std::string& where, const json::Json& v) {
        if (!v.is_string()) {
            fail(where, "not a string");
            return {};
        }
        return v.get<std::string>();
    }
    std::string plain(const std::string& where, const json::Json& v) {
        std::string s = str(where, v);
        if (!fault && !is_plain(s)) fail(where, "not a plain name");
        return s;
    }
    std::string name(const std::string& where, const json::Json& v) {
        std::string s = str(where, v);
        if (!fault && !is_relative_name(s)) fail(where, "not a relative file name: " + s);
        return s;
    }
    void size_and_digest(const std::string& where, const json::Json& o, uint64_t& size, std::string& digest) {
        auto n = json::expect_u64(o["size"]);
        if (!n || *n > uint64_t(INT64_MAX)) {
            fail(where + ".size", "not a whole number of bytes");
            return;
        }
        size = *n;
        digest = str(where + ".sha256", o["sha256"]);
        if (fault) return;
        if (!digest.empty() && !is_sha256_text(digest))
            fail(where + ".sha256", "not empty and not 64 lower-case hex digits");
        else if (!digest.empty() && size == 0)
            fail(where + ".size", "0 with a digest");
    }
    ModelFile file(const std::string& where, const json::Json& o) {
        ModelFile f;
        if (!keys(where, o, {"name", "size", "sha256"})) return f;
        f.name = name(where + ".name", o["name"]);
        if (!fault) size_and_digest(where, o, f.size, f.sha256);
        return f;
    }
    const json::Json& array(const std::string& where, const json::Json& v) {
        static const json::Json empty = json::Json::array();
        if (!v.is_array()) {
            fail(where, "not an array");
            return empty;
        }
        return v;
    }
    std::vector<SourceEntry> sources(const std::string& where, const json::Json& v, bool with_id, bool owner) {
        std::vector<SourceEntry> out;
        size_t i = 0;
        for (const auto& o : array(where, v)) {
            const std::string at = where + "[" + std::to_string(i++) + "]";
            bool ok = with_id ? keys(at, o, {"id", "repo", "revision", "files"})
                              : keys(at, o, {"repo", "revision", "files"});
            if (!ok) return out;
            SourceEntry e;
            if (with_id) e.id = plain(at + ".id", o["id"]);
            e.repo = str(at + ".repo", o["repo"]);
            if (!fault && !(owner ? is_owner_and_name(e.repo) : is_plain(e.repo)))
                fail(at + ".repo", "not a repository name: " + e.repo);
            e.revision = str(at + ".revision", o["revision"]);
            if (!fault && !e.revision.empty() && !is_hex_of(e.revision, 40))
                fail(at + ".revision", "not empty and not 40 lower-case hex digits");
            size_t j = 0;
            for (const auto& f : array(at + ".files", o["files"])) {
                ModelFile mf = file(at + ".files[" + std::to_string(j++) + "]", f);
                for (const auto& seen : e.files)
                    if (seen.name == mf.name) fail(at + ".files", "listed twice: " + mf.name);
                e.files.push_back(std::move(mf));
            }
            if (fault) return out;
            // A digest is only worth something for the files of a pinned revision.
            for (const auto& f : e.files)
                if (!f.sha256.empty() && e.revision.empty())
                    fail(at + ".revision", "empty while its files have digests");
            for (const auto& seen : out)
                if (with_id && seen.id == e.id) fail(at + ".id", "listed twice: " + e.id);
            out.push_back(std::move(e));
        }
        return out;
    }
};

const SourceEntry* find_source(const std::vector<SourceEntry>& list, std::string_view id) {
    for (const auto& e : list)
        if (e.id == id) return &e;
    return nullptr;
}

ModelSources builtin_sources() {
    auto r = parse_model_sources(embedded::model_sources_json());
    if (!r) {
        // The build checks the file and the tests read it: this is a broken build, not a user's
        // problem. Running on would download files nobody can vouch for.
        log::error("mondrel_lib::local", "the built-in model sources are damaged: " + r.error().message);
        std::fprintf(stderr, "the built-in model sources are damaged: %s\n", r.error().message.c_str());
        std::abort();
    }
    return std::move(r).value();
}

ModelInfo entry(const Description& d, const ModelSources& s) {
    const SourceEntry* src = find_source(s.models, d.id);  // present: the reader checked every id
    ModelInfo m;
    m.repo = s.hub_account + "/" + src->repo;
    m.revision = src->revision;
    m.files = src->files;
    m.id = d.id;
    m.label = d.label;
    m.maker = d.maker;
    m.description = d.description;
    m.languages = d.languages;
    m.license = d.license;
    m.english_only = d.english_only;
    m.whisper = d.whisper;
    m.needs_gpu = d.needs_gpu;
    return m;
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

Result<ModelSources> parse_model_sources(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return err("not valid JSON: " + doc.error().message);
    const json::Json& o = *doc;
    Reader r;
    ModelSources s;
    if (!r.keys("top", o, {"hub_account", "models", "support", "card_builds", "speaker_model", "graphics_runtime"}))
        return err(*r.fault);
    s.hub_account = r.str("hub_account", o["hub_account"]);
    if (!r.fault && !s.hub_account.empty() && !is_plain(s.hub_account)) r.fail("hub_account", "not a plain name");
    s.models = r.sources("models", o["models"], true, false);
    s.support = r.sources("support", o["support"], false, false);
    s.card_builds = r.sources("card_builds", o["card_builds"], true, true);
    if (r.fault) return err(*r.fault);
    if (s.hub_account.empty()) {
        for (const auto* list : {&s.models, &s.support})
            for (const auto& e : *list)
                if (!e.revision.empty()) return err("hub_account: empty while repositories under it are pinned");
    }

    const json::Json& sp = o["speaker_model"];
    if (r.keys("speaker_model", sp, {"label", "file"})) {
        s.voice_label = r.plain("speaker_model.label", sp["label"]);
        s.voice_model = r.file("speaker_model.file", sp["file"]);
    }
    const json::Json& rt = o["graphics_runtime"];
    if (!r.fault && r.keys("graphics_runtime", rt, {"version", "package", "members"})) {
        s.runtime_version = r.plain("graphics_runtime.version", rt["version"]);
        s.runtime_package = r.file("graphics_runtime.package", rt["package"]);
        size_t i = 0;
        for (const auto& m : r.array("graphics_runtime.members", rt["members"])) {
            const std::string at = "graphics_runtime.members[" + std::to_string(i++) + "]";
            if (r.fault || !r.keys(at, m, {"archive_path", "name", "size", "sha256"})) break;
            PackageMember pm;
            pm.archive_path = r.name(at + ".archive_path", m["archive_path"]);
            pm.name = r.name(at + ".name", m["name"]);
            if (!r.fault) r.size_and_digest(at, m, pm.size, pm.sha256);
            s.runtime_members.push_back(std::move(pm));
        }
    }
    if (r.fault) return err(*r.fault);

    // The program's own tables and the sources must name the same models and files.
    if (s.models.size() != std::size(kDescriptions))
        return err("models: not the catalogue's " + std::to_string(std::size(kDescriptions)) + " entries");
    for (size_t i = 0; i < s.models.size(); ++i) {
        if (s.models[i].id != kDescriptions[i].id)
            return err("models[" + std::to_string(i) + "].id: expected " + kDescriptions[i].id);
        if (kDescriptions[i].needs_gpu && !s.models[i].files.empty())
            return err("models[" + std::to_string(i) + "].files: a graphics-card model has no processor files");
    }
    if (s.card_builds.size() != std::size(kCardNeeds)) return err("card_builds: not the four card builds");
    for (size_t i = 0; i < s.card_builds.size(); ++i) {
        if (s.card_builds[i].id != kCardNeeds[i].id)
            return err("card_builds[" + std::to_string(i) + "].id: expected " + kCardNeeds[i].id);
    }
    if (s.support.size() != 2) return err("support: not the two support repositories");
    for (size_t i = 0; i < s.support.size(); ++i) {
        if (s.support[i].files.size() != 1)
            return err("support[" + std::to_string(i) + "].files: not one file");
    }
    if (s.voice_model.name != kVoiceModelName || s.voice_model.size != kVoiceModelSize)
        return err(std::string("speaker_model.file: not ") + kVoiceModelName + " of " +
                   std::to_string(kVoiceModelSize) + " bytes");
    return s;
}

const ModelSources& model_sources() {
    static const ModelSources s = builtin_sources();
    return s;
}

const std::vector<ModelInfo>& catalogue() {
    static const std::vector<ModelInfo> c = [] {
        std::vector<ModelInfo> out;
        for (const auto& d : kDescriptions) out.push_back(entry(d, model_sources()));
        return out;
    }();
    return c;
}

const std::vector<SupportFile>& support_files() {
    static const std::vector<SupportFile> s = [] {
        const ModelSources& src = model_sources();
        std::vector<SupportFile> out;
        for (const auto& e : src.support)
            out.push_back(SupportFile{src.hub_account + "/" + e.repo, e.revision, e.files.front()});
        return out;
    }();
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

namespace {

// Two downloads that share the support folder, or a download and a speed test, may write one
// manifest at the same moment: each writes its own file beside it and renames that over it, so
// neither renames a file the other is still writing, or finds its own taken away.
Status write_manifest_text(const stdfs::path& folder, const std::string& text) {
    static std::atomic<uint64_t> writes{0};
    const stdfs::path target = folder / kManifestName;
    stdfs::path tmp = target;
    tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(++writes) + ".tmp";
    return fs::write_atomic_via(target, tmp, text);
}

}  // namespace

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
    return write_manifest_text(folder, format_manifest(m));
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
    return write_manifest_text(folder, format_runtime_manifest(m));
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
    static const std::vector<GpuVariant> v = [] {
        std::vector<GpuVariant> out;
        for (const auto& need : kCardNeeds) {
            const SourceEntry* src = find_source(model_sources().card_builds, need.id);
            out.push_back(GpuVariant{need.id, src->repo, src->revision, src->files, need.vram_mb});
        }
        return out;
    }();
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

}  // namespace local
}  // namespace mondrel
