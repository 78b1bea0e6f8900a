#pragma once
// The graphics runtime: an ONNX Runtime kept as plain files in the models folder's
// "graphics-runtime", described by one replaceable table, checked, unpacked from its downloaded
// package member by member, and loaded at run time (nothing of it is linked). One loaded runtime
// serves the whole process; the slot keeps it until the delete command takes it out.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace mondrel::local::gpu::runtime {

namespace stdfs = std::filesystem;

struct Member {
    std::string archive_path;  // inside the package
    std::string file;          // in the runtime folder
    uint64_t size = 0;
    std::string sha256;  // 64 lower-case hex digits; empty while no release package is pinned
};

struct Table {
    std::string package;  // the downloaded archive's file name
    uint64_t package_size = 0;
    std::string package_sha256;
    std::string version;  // what the manifest must say
    std::vector<Member> members;
    std::vector<std::string> libraries;  // loaded in this order; the last one is ONNX Runtime itself
    std::string card_provider;           // execution provider for card sessions; empty: none
    std::string card_option_key;         // its device option
};

// The table in use (the built-in one unless replaced).
std::shared_ptr<const Table> table();
// Replaces the table (tests; none restores the built-in one).
void set_table(std::shared_ptr<const Table> t);
// True when every member and the package have a digest.
bool has_digests(const Table& t);

// The package's path inside the runtime folder.
stdfs::path package_path();

// Whether the folder holds a complete, verified runtime of the table's version. Never fails.
bool check();

// The loaded runtime. It keeps its libraries loaded and its environment alive until the last
// holder lets go; then the environment is released and the libraries closed, later first.
struct OrtApiSlots;
struct OrtEnvHandle;
class Runtime {
public:
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    const std::string& version() const { return version_; }
    // The C API table as the runtime handed it out (it stays valid while the library is loaded).
    const OrtApiSlots* api() const { return api_; }
    OrtEnvHandle* env() const { return env_; }
    const std::string& card_provider() const { return card_provider_; }
    const std::string& card_option_key() const { return card_option_key_; }

private:
    Runtime() = default;
    friend Result<std::shared_ptr<Runtime>> load_from(const stdfs::path& folder, const Table& t);
    std::vector<void*> libraries_;
    std::string version_;
    const OrtApiSlots* api_ = nullptr;
    OrtEnvHandle* env_ = nullptr;
    std::string card_provider_;
    std::string card_option_key_;
};
using RuntimePtr = std::shared_ptr<Runtime>;

// The process's runtime: the one in the slot, else loaded from the runtime folder after the
// check. Callers wait for one another and share one load; a failure leaves the slot empty.
Result<RuntimePtr> load();
// Loads the libraries of a table from any folder, without the slot or the check (the speaker
// model's runtime copy and tests).
Result<RuntimePtr> load_from(const stdfs::path& folder, const Table& t);
// dlopen of folder/name, or "{name} is missing" / "{name} didn't load ({reason})".
Result<void*> load_library(const stdfs::path& folder, const std::string& name);

// The version of the runtime in the slot, if one is loaded.
std::optional<std::string> loaded_version();
// Empties the slot when it holds the last reference (the runtime is released at once); false
// when something else still uses it, which leaves it in place. An empty slot answers true.
bool take_out();

// The slot of one run: the runtime once loaded, kept until take_out() or the slot's end. The App
// owns it (for the whole run: the libraries stay until exit); a test builds its own, empty. The
// functions above reach the installed one (core/installed.hpp). The lock is held for a whole
// load, so concurrent callers share one.
struct RuntimeSlot {
    std::mutex m;
    RuntimePtr held;
};

// Unpacks the table's members from the package into the folder; each file takes its name only
// after its size and digest passed. The sentence of the first failure, else nothing.
Status extract(const stdfs::path& package, const stdfs::path& folder);
// After a runtime download: extract, delete the package whatever happened, then write the
// manifest ("Couldn't save the graphics-card support" when that fails).
Status finish_install();

}  // namespace mondrel::local::gpu::runtime
