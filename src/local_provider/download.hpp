#pragma once
// Model downloads: every file of a processor model, a Whisper model's card build, the support
// files, the speaker model and the graphics runtime package. A file is written beside its final
// name as "{name}.part", resumed with a range request, hashed over the whole file and renamed
// into place only when its SHA-256 matches. The process-wide downloads table records every
// running, failed or just-finished download; each download runs on a thread of its own, which
// the download service stops and joins.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "local/models.hpp"

namespace mondrel::local::download {

// Where a set of files comes from: a hub repository at a pinned revision, or a base URL
// ("https://", or "http://" in tests) with the revision as a mere label.
struct FileSource {
    std::string location;
    std::string revision;
    std::vector<ModelFile> files;
};

struct Job {
    std::string url;
    stdfs::path dest;
    ModelFile file;
};

enum class Kind { Model = 0, CardBuild = 1, Voice = 2, Runtime = 3 };

struct Entry {
    std::optional<std::string> error;
    std::shared_ptr<std::atomic<bool>> cancel;
    uint64_t done = 0;
    uint64_t total = 0;
    bool testing = false;
    bool running = true;
    bool gpu = false;
};

inline constexpr const char* kVoiceKey = "voice";
inline constexpr const char* kRuntimeKey = "graphics-runtime";
inline constexpr uint64_t kMargin = 500000000;

// One job per file, sources in order.
std::vector<Job> jobs(const std::vector<FileSource>& sources, const stdfs::path& folder);
// The graphics runtime package's one job.
std::vector<Job> runtime_jobs();
// Length of "{dest}.part"; 0 when it is missing or can't be examined.
uint64_t part_len(const stdfs::path& dest);
// "{n} MB" below 1,000,000,000 bytes, else "{x.x} GB" (decimal units).
std::string amount(uint64_t bytes);
// Free bytes for the folder (its nearest existing ancestor); none when it can't be read.
std::optional<uint64_t> free_space(const stdfs::path& folder);

// Starts the download an id names ("voice", or a catalogue id; card-only models go to
// start_gpu). Returns at once; a download of the same key already running answers success.
Status start(std::string_view id);
Status start_gpu(std::string_view id);
// Free-space check, table entry, state event, then the work on the service.
Status spawn(const std::string& key, Kind kind, std::vector<Job> jobs, const std::string& label);
// Sets the cancel flag of a key's entry; false when there is none.
bool cancel(std::string_view key);
// Removes a key's entry (a failed or finished download); a running one stays.
void forget(std::string_view key);
// A copy of a key's entry.
std::optional<Entry> entry(std::string_view key);

// Cancels every download and joins their threads within `limit` (program exit); the names of
// the threads still running then, left behind. A download started afterwards gets a new thread.
std::vector<std::string> shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(900));

// The seams the states and the speed test fill in, and the tests' knobs.
struct Seams {
    // Emits the state of a key ("local-model" or "gpu-runtime").
    std::function<void(const std::string& key)> emit;
    // The speed test after a model download; its error is logged.
    std::function<Status(const std::string& id)> speed_test;
    std::function<std::optional<uint64_t>(const stdfs::path&)> free_space;
    Clock* clock = nullptr;
    std::chrono::seconds stall{30};
    // Tests: makes starting the work fail with this text.
    std::optional<std::string> start_failure;
};
void set_seams(Seams s);

}  // namespace mondrel::local::download
