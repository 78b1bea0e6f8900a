#pragma once
// The model lists of the built-in providers: fetched at most daily (or when forced), filtered
// to chat models, priced, stored in the model-list cache, and merged into the view the
// language-model screens show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "llm/providers.hpp"
#include "llm/store.hpp"
#include "net/http.hpp"
#include "net/op.hpp"

namespace mondrel::llm::models {

struct ProviderRow {
    std::string id;
    std::string name;
    uint32_t count = 0;
    bool from_cache = false;
    std::optional<int64_t> at;
    std::optional<std::string> error;
    bool operator==(const ProviderRow&) const = default;
};

struct NewerModel {
    std::string provider;
    std::string current;
    ModelEntry entry;
    bool operator==(const NewerModel&) const = default;
};

struct ModelsView {
    std::vector<ModelEntry> models;
    std::vector<ProviderRow> providers;
    uint32_t deep_in = 20000;
    uint32_t deep_out = 1500;
    bool deep_from_history = false;
    std::optional<NewerModel> newer;
};

inline constexpr const char* kLogTarget = "mondrel_lib::llm::models";

// Asks every keyed built-in provider whose cached list is a day old or more (all of them with
// `force`), one after the other; one row per keyed provider in catalogue order. `clock` gives
// the wall-clock time for freshness and for the stored "at". The keys are read here, on the
// calling thread, and not on the network's workers: a locked keyring can hold a read for its
// whole time limit, so call this off the network runtime.
net::Op<std::vector<ProviderRow>> refresh(const net::Client& http, const CustomList& custom, bool force,
                                          Clock& clock = real_clock());

ProviderRow from_cache(std::string_view id, std::string_view name, std::optional<std::string> error, bool from_cache);
ModelsView summary(const settings::Settings& s, std::vector<ProviderRow> rows);
std::string serialize_listing(const ModelsView& view);

std::optional<std::pair<double, double>> price_for(std::string_view provider, std::string_view model);
bool good_for_deep(std::string_view id, std::optional<uint32_t> context);
ModelEntry make_entry(std::string_view provider, std::string_view id, std::string_view name,
                      std::optional<uint32_t> context, std::optional<double> in_per_m, std::optional<double> out_per_m);
std::vector<ModelEntry> catalogue_entries(std::string_view provider);

// The entry rules, each given the elements of a reply's "data" array.
std::vector<ModelEntry> parse_openrouter(const json::Json& data);
std::vector<ModelEntry> parse_openai(const json::Json& data);
std::vector<ModelEntry> parse_anthropic(const json::Json& data);
std::vector<ModelEntry> parse_groq(const json::Json& data);
std::vector<ModelEntry> parse_google(const json::Json& data);

// Dollars per million tokens from a price per token (a number or a decimal text), rounded to
// four decimals; none when missing, unreadable, negative or not finite.
std::optional<double> per_million(const json::Json* value);

}  // namespace mondrel::llm::models
