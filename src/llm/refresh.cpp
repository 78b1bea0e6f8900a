#include "llm/refresh.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "core/log.hpp"
#include "core/text.hpp"
#include "keys/keys.hpp"
#include "settings/settings.hpp"

namespace mondrel::llm::models {

namespace {

using json::Json;
using json::OJson;

struct PriceRow {
    const char* prefix;
    double in;
    double out;
};

const std::vector<PriceRow>* price_table(std::string_view provider) {
    static const std::vector<PriceRow> anthropic = {
        {"claude-haiku-5", 0.1, 0.5},   {"claude-haiku-4", 1.0, 5.0},   {"claude-sonnet-5", 2.0, 10.0},
        {"claude-sonnet", 3.0, 15.0},   {"claude-opus-5", 5.0, 25.0},   {"claude-opus-4-5", 5.0, 25.0},
        {"claude-opus-4-1", 15.0, 75.0}, {"claude-opus", 5.0, 25.0},
    };
    static const std::vector<PriceRow> openai = {
        {"gpt-5-nano", 0.05, 0.4},  {"gpt-5-mini", 0.25, 2.0},  {"gpt-5", 1.25, 10.0}, {"gpt-4.1-nano", 0.1, 0.4},
        {"gpt-4.1-mini", 0.4, 1.6}, {"gpt-4.1", 2.0, 8.0},      {"gpt-4o-mini", 0.15, 0.6}, {"gpt-4o", 2.5, 10.0},
    };
    static const std::vector<PriceRow> google = {
        {"gemini-2.5-flash-lite", 0.1, 0.4}, {"gemini-2.5-flash", 0.3, 2.5}, {"gemini-2.5-pro", 1.25, 10.0},
    };
    static const std::vector<PriceRow> groq = {
        {"openai/gpt-oss-20b", 0.075, 0.3}, {"openai/gpt-oss-120b", 0.15, 0.6}, {"llama-3.1-8b-instant", 0.05, 0.08},
        {"llama-3.3-70b", 0.59, 0.79},      {"qwen/qwen3-32b", 0.29, 0.59},
    };
    if (provider == "anthropic") return &anthropic;
    if (provider == "openai") return &openai;
    if (provider == "google") return &google;
    if (provider == "groq") return &groq;
    return nullptr;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (auto p : parts) {
        if (contains(s, p)) return true;
    }
    return false;
}

// "mini" outside the word "gemini".
bool has_mini(std::string_view s) {
    for (size_t at = s.find("mini"); at != std::string_view::npos; at = s.find("mini", at + 1)) {
        if (!(at >= 2 && s.substr(at - 2, 6) == "gemini")) return true;
    }
    return false;
}

const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A non-negative whole number as a token count (larger values are held at the 32-bit maximum).
std::optional<uint32_t> count_of(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        return static_cast<uint32_t>(std::min<uint64_t>(v->get<uint64_t>(), std::numeric_limits<uint32_t>::max()));
    }
    if (v->is_number_integer() && v->get<int64_t>() >= 0) {
        return static_cast<uint32_t>(std::min<int64_t>(v->get<int64_t>(), std::numeric_limits<uint32_t>::max()));
    }
    return std::nullopt;
}

// Walks the objects of `data` that have a string "id".
template <class F>
std::vector<ModelEntry> walk(const Json& data, F f) {
    std::vector<ModelEntry> out;
    if (!data.is_array()) return out;
    for (const auto& el : data) {
        if (!el.is_object()) continue;
        const Json* id = member(el, "id");
        if (!id || !id->is_string()) continue;
        if (auto e = f(el, id->get<std::string>())) out.push_back(std::move(*e));
    }
    return out;
}

struct Source {
    const char* id;
    const char* path;
    std::vector<ModelEntry> (*parse)(const Json&);
};

const std::vector<Source>& sources() {
    // Never destroyed: a refresh still walking the list when a process without the ordered stop
    // (a test) ends must not find it gone.
    static const auto* s = new std::vector<Source>{
        {"openrouter", "/api/v1/models", parse_openrouter}, {"openai", "/v1/models", parse_openai},
        {"anthropic", "/v1/models?limit=1000", parse_anthropic}, {"groq", "/openai/v1/models", parse_groq},
        {"google", "/v1beta/openai/models", parse_google},
    };
    return *s;
}

int64_t unix_now(Clock& clock) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

using Fetched = Result<std::vector<ModelEntry>, LlmError>;

Fetched read_reply(const Source& src, const net::SendResult& r) {
    if (!r) {
        if (r.error().is_timeout()) return LlmError::timeout();
        return LlmError::network(r.error().message);
    }
    uint16_t status = r->status;
    if (status == 401 || status == 403) return LlmError::auth();
    if (status == 429) return LlmError::rate_limited();
    if (status != 200) return LlmError::server(status);
    auto v = json::parse(r->body, json::Duplicates::LastWins);
    if (!v) return LlmError::bad_response(v.error().message);
    const Json* data = v->is_object() ? member(*v, "data") : nullptr;
    std::vector<ModelEntry> entries;
    if (data && data->is_array()) entries = src.parse(*data);
    if (entries.empty()) return LlmError::bad_response("an empty list");
    return entries;
}

struct Walk {
    net::Client http;
    bool force = false;
    Clock* clock = nullptr;
    std::map<std::string, std::string, std::less<>> keys;  // source id -> key, keyed sources only
    std::vector<ProviderRow> rows;
};

net::Op<std::vector<ProviderRow>> step(std::shared_ptr<Walk> w, size_t index);

net::Op<std::vector<ProviderRow>> finish_provider(std::shared_ptr<Walk> w, size_t index, Fetched fetched) {
    const Source& src = sources()[index];
    std::string name = provider_name(src.id, {});
    if (fetched) {
        Listing l;
        l.at = unix_now(*w->clock);
        l.models = std::move(*fetched);
        replace_listing(src.id, std::move(l));
        w->rows.push_back(from_cache(src.id, name, std::nullopt, false));
    } else {
        const LlmError& e = fetched.error();
        log::warn(kLogTarget, "models: " + std::string(src.id) + " list: " + e.log_form());
        w->rows.push_back(from_cache(src.id, name, e.message(name), true));
    }
    return step(std::move(w), index + 1);
}

net::Op<std::vector<ProviderRow>> step(std::shared_ptr<Walk> w, size_t index) {
    for (; index < sources().size(); ++index) {
        const Source& src = sources()[index];
        const auto keyed = w->keys.find(std::string_view(src.id));
        if (keyed == w->keys.end()) continue;
        if (!w->force) {
            if (auto l = listing(src.id); l && l->at >= unix_now(*w->clock) - 86399) {
                w->rows.push_back(from_cache(src.id, provider_name(src.id, {}), std::nullopt, true));
                continue;
            }
        }
        const std::string& key = keyed->second;
        net::Request req = net::Request::get(api_host(src.id) + src.path);
        if (std::string_view(src.id) == "anthropic") {
            req.header("x-api-key", key);
            req.header("anthropic-version", "2023-06-01");
        } else if (!key.empty()) {
            req.header("Authorization", "Bearer " + key);
        }
        req.timeout(std::chrono::seconds(20));
        return w->http.send(std::move(req)).and_then([w, index](net::SendResult r) {
            return finish_provider(w, index, read_reply(sources()[index], r));
        });
    }
    return net::Op<std::vector<ProviderRow>>::ready(w->rows);
}

OJson row_json(const ProviderRow& r) {
    OJson o = OJson::object();
    o["id"] = r.id;
    o["name"] = r.name;
    o["count"] = r.count;
    o["from_cache"] = r.from_cache;
    o["at"] = r.at ? OJson(*r.at) : OJson(nullptr);
    o["error"] = r.error ? OJson(*r.error) : OJson(nullptr);
    return o;
}

}  // namespace

net::Op<std::vector<ProviderRow>> refresh(const net::Client& http, const CustomList& /*custom*/, bool force,
                                          Clock& clock) {
    auto w = std::make_shared<Walk>();
    w->http = http;
    w->force = force;
    w->clock = &clock;
    for (const Source& src : sources()) {
        if (auto key = keys::get(src.id)) w->keys.emplace(src.id, std::move(*key));
    }
    return net::Op<std::vector<ProviderRow>>(
        [w](net::Runtime& rt, const net::CancelPtr& cancel, net::Op<std::vector<ProviderRow>>::Done done) {
            step(w, 0).run(rt, cancel, std::move(done));
        });
}

ProviderRow from_cache(std::string_view id, std::string_view name, std::optional<std::string> error, bool cached) {
    ProviderRow row;
    row.id = std::string(id);
    row.name = std::string(name);
    row.error = std::move(error);
    bool loaded = is_loaded();
    auto l = listing(id);
    if (l) {
        row.count = static_cast<uint32_t>(l->models.size());
        row.at = l->at;
    }
    if (row.count == 0 || !loaded) {
        const auto* p = find_provider(id);
        row.count = p ? static_cast<uint32_t>(p->models.size()) : 0;
    }
    row.from_cache = cached && l.has_value();
    return row;
}

std::optional<std::pair<double, double>> price_for(std::string_view provider, std::string_view model) {
    const auto* table = price_table(provider);
    if (!table) return std::nullopt;
    std::string id = text::to_lower(model);
    for (const auto& row : *table) {
        if (text::starts_with(id, row.prefix)) return std::make_pair(row.in, row.out);
    }
    return std::nullopt;
}

bool good_for_deep(std::string_view model, std::optional<uint32_t> context) {
    if (context && *context < 100000) return false;
    std::string id = text::to_lower(model);
    bool small = has_mini(id) || contains_any(id, {"nano", "lite", "haiku", "flash-8b", "instant", "oss-20b"});
    bool good = contains(id, "gemini") && contains(id, "flash") && !contains(id, "lite");
    if (!small && contains_any(id, {"claude-sonnet", "claude-opus", "gpt-4.1", "gpt-5", "gemini-2.5-pro",
                                    "gemini-2.5-flash", "gemini-3", "gpt-oss-120b", "o3"})) {
        good = true;
    }
    return good;
}

ModelEntry make_entry(std::string_view provider, std::string_view id, std::string_view name,
                      std::optional<uint32_t> context, std::optional<double> in_per_m, std::optional<double> out_per_m) {
    ModelEntry e;
    e.provider = std::string(provider);
    e.id = std::string(id);
    e.name = std::string(name);
    if (context) {
        e.context = context;
    } else if (auto k = known_context(provider, id); k.known) {
        e.context = k.context;
    }
    auto table = price_for(provider, id);
    e.in_per_m = in_per_m ? in_per_m : (table ? std::optional<double>(table->first) : std::nullopt);
    e.out_per_m = out_per_m ? out_per_m : (table ? std::optional<double>(table->second) : std::nullopt);
    e.good_for_deep = good_for_deep(id, e.context);
    return e;
}

std::vector<ModelEntry> catalogue_entries(std::string_view provider) {
    std::vector<ModelEntry> out;
    if (const auto* p = find_provider(provider)) {
        for (const auto& [id, label] : p->models) out.push_back(make_entry(provider, id, label, {}, {}, {}));
    }
    return out;
}

std::optional<double> per_million(const Json* v) {
    if (!v) return std::nullopt;
    double d = 0;
    if (v->is_number()) {
        d = v->get<double>();
    } else if (v->is_string()) {
        std::string s = v->get<std::string>();
        std::string_view t(s);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d) || d < 0) return std::nullopt;
    double r = std::round(d * 1000000.0 * 10000.0) / 10000.0;
    if (!std::isfinite(r)) return std::nullopt;
    return r;
}

std::vector<ModelEntry> parse_openai(const Json& data) {
    return walk(data, [](const Json&, const std::string& id) -> std::optional<ModelEntry> {
        std::string l = text::to_lower(id);
        bool prefix = false;
        for (const char* p : {"gpt-", "chatgpt-", "o1", "o3", "o4"}) prefix = prefix || text::starts_with(l, p);
        if (!prefix) return std::nullopt;
        if (contains_any(l, {"embedding", "whisper", "tts", "transcribe", "dall-e", "image", "moderation", "realtime",
                             "audio", "instruct", "search-preview", "computer-use", "codex", "davinci", "babbage"})) {
            return std::nullopt;
        }
        return make_entry("openai", id, id, {}, {}, {});
    });
}

std::vector<ModelEntry> parse_anthropic(const Json& data) {
    return walk(data, [](const Json& el, const std::string& id) -> std::optional<ModelEntry> {
        const Json* dn = member(el, "display_name");
        std::string name = dn && dn->is_string() ? dn->get<std::string>() : id;
        return make_entry("anthropic", id, name, count_of(member(el, "max_input_tokens")), {}, {});
    });
}

std::vector<ModelEntry> parse_groq(const Json& data) {
    return walk(data, [](const Json& el, const std::string& id) -> std::optional<ModelEntry> {
        std::string l = text::to_lower(id);
        if (contains_any(l, {"whisper", "tts", "guard", "orpheus", "distil-whisper", "embed"})) return std::nullopt;
        if (const Json* a = member(el, "active"); a && a->is_boolean() && !a->get<bool>()) return std::nullopt;
        return make_entry("groq", id, id, count_of(member(el, "context_window")), {}, {});
    });
}

std::vector<ModelEntry> parse_google(const Json& data) {
    return walk(data, [](const Json&, const std::string& raw) -> std::optional<ModelEntry> {
        std::string_view id(raw);
        while (text::starts_with(id, "models/")) id.remove_prefix(7);
        std::string l = text::to_lower(id);
        if (!text::starts_with(l, "gemini") && !text::starts_with(l, "gemma")) return std::nullopt;
        if (contains_any(l, {"embedding", "image", "tts", "audio", "live", "veo", "imagen"})) return std::nullopt;
        return make_entry("google", id, id, {}, {}, {});
    });
}

std::vector<ModelEntry> parse_openrouter(const Json& data) {
    return walk(data, [](const Json& el, const std::string& id) -> std::optional<ModelEntry> {
        if (text::ends_with(id, ":batch") || text::starts_with(id, "~")) return std::nullopt;
        if (const Json* arch = member(el, "architecture"); arch && arch->is_object()) {
            if (const Json* mods = member(*arch, "output_modalities"); mods && mods->is_array()) {
                bool text_out = false;
                for (const auto& m : *mods) text_out = text_out || (m.is_string() && m.get<std::string>() == "text");
                if (!text_out) return std::nullopt;
            }
        }
        std::string name = id;
        if (const Json* n = member(el, "name"); n && n->is_string()) {
            name = n->get<std::string>();
            if (size_t at = name.find(": "); at != std::string::npos) name = name.substr(at + 2);
        }
        std::optional<double> in, out;
        if (const Json* pricing = member(el, "pricing"); pricing && pricing->is_object()) {
            in = per_million(member(*pricing, "prompt"));
            out = per_million(member(*pricing, "completion"));
        }
        return make_entry("openrouter", id, name, count_of(member(el, "context_length")), in, out);
    });
}

ModelsView summary(const settings::Settings& s, std::vector<ProviderRow> rows) {
    ModelsView view;
    auto deep = deep_pairs();
    if (!deep.empty()) {
        std::vector<uint32_t> ins, outs;
        for (const auto& [a, b] : deep) {
            ins.push_back(a);
            outs.push_back(b);
        }
        std::sort(ins.begin(), ins.end());
        std::sort(outs.begin(), outs.end());
        view.deep_in = ins[ins.size() / 2];
        view.deep_out = outs[outs.size() / 2];
        view.deep_from_history = true;
    }
    if (s.notes.llm) {
        const std::string& provider = *s.notes.llm;
        std::string current = text::trim(s.notes.llm_model);
        if (current.empty()) current = default_model(provider, s.llm);
        auto cur_v = haiku_version(current);
        auto l = listing(provider);
        if (cur_v && l) {
            if (auto newest = newest_haiku(l->models)) {
                auto new_v = haiku_version(*newest);
                if (new_v && *new_v > *cur_v) {
                    for (const auto& e : l->models) {
                        if (e.id == *newest) {
                            view.newer = NewerModel{provider, current, e};
                            break;
                        }
                    }
                }
            }
        }
    }
    for (const auto& p : catalogue()) {
        if (!keys::get(p.id)) continue;
        std::vector<ModelEntry> entries;
        if (auto l = listing(p.id); l && !l->models.empty()) {
            entries = l->models;
        } else {
            entries = catalogue_entries(p.id);
        }
        if (auto it = s.llm.providers.find(p.id); it != s.llm.providers.end()) {
            std::string m = text::trim(it->second.model);
            bool listed = std::any_of(entries.begin(), entries.end(), [&](const ModelEntry& e) { return e.id == m; });
            if (!m.empty() && !listed) entries.push_back(make_entry(p.id, m, m, {}, {}, {}));
        }
        view.models.insert(view.models.end(), entries.begin(), entries.end());
    }
    for (const auto& c : s.llm.custom) {
        if (text::trim(c.base_url).empty()) continue;
        ModelEntry e;
        e.provider = c.id;
        e.id = c.model;
        e.name = c.model.empty() ? c.name : c.model;
        view.models.push_back(std::move(e));
    }
    view.providers = std::move(rows);
    return view;
}

std::string serialize_listing(const ModelsView& v) {
    OJson models = OJson::array();
    for (const auto& e : v.models) models.push_back(entry_object(e));
    OJson rows = OJson::array();
    for (const auto& r : v.providers) rows.push_back(row_json(r));
    OJson o = OJson::object();
    o["models"] = std::move(models);
    o["providers"] = std::move(rows);
    o["deep_in"] = v.deep_in;
    o["deep_out"] = v.deep_out;
    o["deep_from_history"] = v.deep_from_history;
    if (v.newer) {
        OJson n = OJson::object();
        n["provider"] = v.newer->provider;
        n["current"] = v.newer->current;
        n["entry"] = entry_object(v.newer->entry);
        o["newer"] = std::move(n);
    } else {
        o["newer"] = nullptr;
    }
    return json::write(o);
}

}  // namespace mondrel::llm::models
