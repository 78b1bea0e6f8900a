#pragma once
// The model-list cache: llm-models.json in the data folder and its one in-memory copy. It keeps
// the last model list of each provider, the per-minute token caps learned per Groq model and the
// token counts of recent deep answers. Until load() runs every lookup finds nothing and every
// change is skipped.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/lock.hpp"

namespace mondrel::llm::models {

struct ModelEntry {
    std::string provider;
    std::string id;
    std::string name;
    std::optional<uint32_t> context;
    std::optional<double> in_per_m;
    std::optional<double> out_per_m;
    bool good_for_deep = false;
    bool operator==(const ModelEntry&) const = default;
};

struct Listing {
    int64_t at = 0;  // seconds since 1970 (system clock) of the fetch
    std::vector<ModelEntry> models;
    bool operator==(const Listing&) const = default;
};

struct Cap {
    std::optional<uint32_t> tpm;
    uint32_t ok = 0;
    bool operator==(const Cap&) const = default;
};

struct Store {
    std::map<std::string, Listing> lists;  // by provider id
    std::map<std::string, Cap> caps;       // by "groq|<model>"
    std::vector<std::pair<uint32_t, uint32_t>> deep;
    bool operator==(const Store&) const = default;
};

// The model-list cache of one run: the program's App owns one, a test builds its own (not loaded
// until load() runs). The functions below reach the installed one (core/installed.hpp).
struct ModelCache {
    struct Held {
        bool loaded = false;
        std::filesystem::path path;
        Store store;
    };
    PoisonMutex<Held> held{"llm-models"};
};

inline constexpr const char* kFileName = "llm-models.json";
inline constexpr size_t kDeepKept = 20;

// The file's bytes to a Store; none when anything is wrong with them.
std::optional<Store> parse_store(std::string_view bytes);
// The compact file form with its fixed key order.
std::string store_json(const Store& s);
// One model entry in the same form (the model-list view uses it too).
json::OJson entry_object(const ModelEntry& e);

// Reads <data_dir>/llm-models.json (an unreadable or invalid file gives an empty store, silently)
// and makes the cache loaded.
void load(const std::filesystem::path& data_dir);
// Writes the whole store over the file; nothing while not loaded. Failures are ignored.
void serialize_store();
bool is_loaded();

// Lookups (copies taken under the lock).
std::optional<Listing> listing(std::string_view provider);
std::optional<ModelEntry> find_entry(std::string_view provider, std::string_view id);
std::optional<Cap> cap(std::string_view key);
std::vector<std::pair<uint32_t, uint32_t>> deep_pairs();

// Changes; each saves the file when something changed.
void raise_ok(std::string_view key, uint32_t estimate);
void replace_listing(const std::string& provider, Listing listing);
void append_deep(uint32_t in, uint32_t out);

}  // namespace mondrel::llm::models

namespace mondrel::llm {
// Stores a learned per-minute cap for a Groq model; saves unless it was already that value.
void set_tpm_cap(std::string_view model, uint32_t cap);
}  // namespace mondrel::llm
