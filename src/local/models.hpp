#pragma once
// The local model catalogue, the models folder and the manifest (qvr.json) of each model
// folder. Plain data and file reads: no locks, no caching; every predicate reads the manifest
// afresh, so a download that has just finished counts at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::local {

namespace stdfs = std::filesystem;

struct ModelFile {
    std::string name;    // relative to the model's folder; may hold a sub-folder ("onnx/x.onnx")
    std::string sha256;  // 64 lower-case hex digits (empty while the hub data is not filled in)
    uint64_t size = 0;
};

struct ModelInfo {
    std::string repo;      // "<account>/<repository>"
    std::string revision;  // 40 hex digits (empty while the hub data is not filled in)
    std::vector<ModelFile> files;
    std::string id;
    std::string label;
    std::string maker;  // "NVIDIA" or "Whisper"
    std::string description;
    std::string languages;
    std::string license;
    bool english_only = false;
    bool whisper = false;
    bool needs_gpu = false;
};

struct GpuVariant {
    std::string id;
    std::string repo;
    std::string revision;
    std::vector<ModelFile> files;
    uint64_t vram_mb = 0;
};

// A file every local model needs beside its own (voice detection, speaker embeddings).
struct SupportFile {
    std::string repo;
    std::string revision;
    ModelFile file;
};

struct ModelManifest {
    bool verified = false;
    std::optional<uint32_t> speed_ms;
    std::optional<uint32_t> clip_ms;
    std::optional<std::string> device;
    bool operator==(const ModelManifest&) const = default;
};

// qvr.json of the graphics-runtime folder.
struct RuntimeManifest {
    bool verified = false;
    std::string version;  // empty when missing
    bool operator==(const RuntimeManifest&) const = default;
};

struct ModelFiles {
    stdfs::path encoder;
    stdfs::path decoder;
    std::optional<stdfs::path> joiner;
    stdfs::path tokens;
    bool whisper = false;
    bool english_only = false;
};

// Where the catalogue's files come from and what they must hash to: the hub account, each
// repository's pinned revision and every file's size and SHA-256. Built into the program from
// data/model-sources.json (checked by the build, filled by scripts/fill-model-sources.py as a
// release step); revisions and digests stay empty until then, and downloads refuse such files.
struct SourceEntry {
    std::string id;        // the catalogue id (models and card builds); empty for support files
    std::string repo;      // models and support: the name under the hub account; card builds: "<owner>/<name>"
    std::string revision;  // 40 lower-case hex digits, or empty
    std::vector<ModelFile> files;
};

struct PackageMember {
    std::string archive_path;  // inside the runtime package
    std::string name;          // in the runtime folder
    uint64_t size = 0;
    std::string sha256;
};

struct ModelSources {
    std::string hub_account;
    std::vector<SourceEntry> models;
    std::vector<SourceEntry> support;
    std::vector<SourceEntry> card_builds;
    std::string voice_label;  // the speaker model's release tag
    ModelFile voice_model;
    std::string runtime_version;
    ModelFile runtime_package;
    std::vector<PackageMember> runtime_members;
};

// Reads a model-sources text: exact keys, digests empty or 64 lower-case hex digits, revisions
// empty or 40, relative file names without "..", every catalogue id once and no other, the
// speaker model's fixed name and size. The first fault, named by where it is.
Result<ModelSources> parse_model_sources(std::string_view text);
// The sources built into the program (a fault there stops the program at first use; the build
// and the tests check the file long before).
const ModelSources& model_sources();

inline constexpr const char* kManifestName = "qvr.json";
inline constexpr const char* kSupportFolder = "support";
inline constexpr const char* kVoiceFolder = "voice";
inline constexpr const char* kRuntimeFolder = "graphics-runtime";
inline constexpr const char* kVoiceModelName = "qvr-voice-ecapa-1.onnx";
inline constexpr uint64_t kVoiceModelSize = 84201527;
inline constexpr uint64_t kSupportBytes = 31910079;

// The eleven catalogue entries in screen order.
const std::vector<ModelInfo>& catalogue();
// The two shared support files (Silero VAD, CAM++ speaker embeddings).
const std::vector<SupportFile>& support_files();

// MONDREL_MODELS_DIR unchanged when set; else $XDG_DATA_HOME (when absolute), else
// ~/.local/share, joined with "Quevra Voice/models". Never the shared temporary folder.
stdfs::path models_dir();
stdfs::path model_dir(std::string_view id);
stdfs::path support_dir();
stdfs::path voice_dir();

// The entry whose id equals `id` byte for byte.
const ModelInfo* find_model(std::string_view id);

// The folder's qvr.json; the defaults when it is missing, unreadable, not UTF-8 or malformed.
ModelManifest read_manifest(const stdfs::path& folder);
// The manifest's exact file text.
std::string format_manifest(const ModelManifest& m);
// Replaces the folder's qvr.json (written beside it, then renamed over). The folder must exist.
Status write_manifest(const stdfs::path& folder, const ModelManifest& m);

// The same for the graphics-runtime folder: {"verified": true, "version": "..."}.
RuntimeManifest read_runtime_manifest(const stdfs::path& folder);
std::string format_runtime_manifest(const RuntimeManifest& m);
Status write_runtime_manifest(const stdfs::path& folder, const RuntimeManifest& m);

bool support_ready();
bool is_installed(std::string_view id);
// Installed for the processor or the graphics card, with the support files ready.
bool is_usable(std::string_view id);
const ModelInfo* pick_for_language(std::string_view language);
std::string model_label(const ModelInfo& entry);
ModelFiles model_files(const stdfs::path& folder, const ModelInfo& entry);

namespace gpu {
// The four graphics-card builds.
const std::vector<GpuVariant>& variants();
const GpuVariant* find_variant(std::string_view id);
stdfs::path variant_dir(std::string_view id);
stdfs::path runtime_dir();
bool variant_installed(std::string_view id);
}  // namespace gpu

}  // namespace mondrel::local
