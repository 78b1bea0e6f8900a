#include "llm/store.hpp"

#include <cmath>
#include <limits>

#include "core/fs.hpp"
#include "core/installed.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"

namespace mondrel::llm::models {

namespace {

using json::Json;
using json::OJson;

PoisonMutex<ModelCache::Held>& cache() { return Installed<ModelCache>::get().held; }

// Readers: each gives false when the value does not fit its field.
bool read_u32(const Json& v, uint32_t& out) {
    auto r = json::expect_u32(v);
    if (!r) return false;
    out = *r;
    return true;
}

bool read_opt_u32(const Json* v, std::optional<uint32_t>& out) {
    if (!v || v->is_null()) {
        out.reset();
        return true;
    }
    uint32_t n = 0;
    if (!read_u32(*v, n)) return false;
    out = n;
    return true;
}

bool read_opt_price(const Json* v, std::optional<double>& out) {
    if (!v || v->is_null()) {
        out.reset();
        return true;
    }
    if (!v->is_number()) return false;
    out = v->get<double>();
    return true;
}

bool read_string(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

bool read_entry(const Json& v, ModelEntry& e) {
    if (v.is_array()) {
        if (v.size() != 7) return false;
        return read_string(v[0], e.provider) && read_string(v[1], e.id) && read_string(v[2], e.name) &&
               read_opt_u32(&v[3], e.context) && read_opt_price(&v[4], e.in_per_m) &&
               read_opt_price(&v[5], e.out_per_m) && v[6].is_boolean() && ((e.good_for_deep = v[6].get<bool>()), true);
    }
    if (!v.is_object()) return false;
    const Json* provider = member(v, "provider");
    const Json* id = member(v, "id");
    const Json* name = member(v, "name");
    const Json* deep = member(v, "good_for_deep");
    if (!provider || !id || !name || !deep || !deep->is_boolean()) return false;
    e.good_for_deep = deep->get<bool>();
    return read_string(*provider, e.provider) && read_string(*id, e.id) && read_string(*name, e.name) &&
           read_opt_u32(member(v, "context"), e.context) && read_opt_price(member(v, "in_per_m"), e.in_per_m) &&
           read_opt_price(member(v, "out_per_m"), e.out_per_m);
}

bool read_listing(const Json& v, Listing& l) {
    const Json* at = nullptr;
    const Json* models = nullptr;
    if (v.is_array()) {
        if (v.size() != 2) return false;
        at = &v[0];
        models = &v[1];
    } else if (v.is_object()) {
        at = member(v, "at");
        models = member(v, "models");
    }
    if (!at || !models || !models->is_array()) return false;
    auto a = json::expect_i64(*at);
    if (!a) return false;
    l.at = *a;
    for (const auto& m : *models) {
        ModelEntry e;
        if (!read_entry(m, e)) return false;
        l.models.push_back(std::move(e));
    }
    return true;
}

bool read_cap(const Json& v, Cap& c) {
    if (v.is_array()) {
        if (v.size() != 2) return false;
        return read_opt_u32(&v[0], c.tpm) && read_u32(v[1], c.ok);
    }
    if (!v.is_object()) return false;
    const Json* ok = member(v, "ok");
    return ok && read_u32(*ok, c.ok) && read_opt_u32(member(v, "tpm"), c.tpm);
}

OJson opt_u32(const std::optional<uint32_t>& v) { return v ? OJson(*v) : OJson(nullptr); }
OJson opt_price(const std::optional<double>& v) { return v && std::isfinite(*v) ? OJson(*v) : OJson(nullptr); }

}  // namespace

OJson entry_object(const ModelEntry& e) {
    OJson o = OJson::object();
    o["provider"] = e.provider;
    o["id"] = e.id;
    o["name"] = e.name;
    o["context"] = opt_u32(e.context);
    o["in_per_m"] = opt_price(e.in_per_m);
    o["out_per_m"] = opt_price(e.out_per_m);
    o["good_for_deep"] = e.good_for_deep;
    return o;
}

std::optional<Store> parse_store(std::string_view bytes) {
    auto parsed = json::parse(bytes, json::Duplicates::Reject);
    if (!parsed) return std::nullopt;
    const Json& v = *parsed;
    const Json* lists = nullptr;
    const Json* caps = nullptr;
    const Json* deep = nullptr;
    if (v.is_array()) {
        if (v.size() != 3) return std::nullopt;
        lists = &v[0];
        caps = &v[1];
        deep = &v[2];
    } else if (v.is_object()) {
        lists = member(v, "lists");
        caps = member(v, "caps");
        deep = member(v, "deep");
    }
    if (!lists || !caps || !deep) return std::nullopt;
    if (!lists->is_object() || !caps->is_object() || !deep->is_array()) return std::nullopt;
    Store s;
    for (const auto& [k, lv] : lists->items()) {
        Listing l;
        if (!read_listing(lv, l)) return std::nullopt;
        s.lists.emplace(k, std::move(l));
    }
    for (const auto& [k, cv] : caps->items()) {
        Cap c;
        if (!read_cap(cv, c)) return std::nullopt;
        s.caps.emplace(k, c);
    }
    for (const auto& p : *deep) {
        uint32_t a = 0, b = 0;
        if (!p.is_array() || p.size() != 2 || !read_u32(p[0], a) || !read_u32(p[1], b)) return std::nullopt;
        s.deep.emplace_back(a, b);
    }
    return s;
}

std::string store_json(const Store& s) {
    OJson lists = OJson::object();
    for (const auto& [k, l] : s.lists) {
        OJson models = OJson::array();
        for (const auto& e : l.models) models.push_back(entry_object(e));
        OJson lo = OJson::object();
        lo["at"] = l.at;
        lo["models"] = std::move(models);
        lists[k] = std::move(lo);
    }
    OJson caps = OJson::object();
    for (const auto& [k, c] : s.caps) {
        OJson co = OJson::object();
        co["tpm"] = opt_u32(c.tpm);
        co["ok"] = c.ok;
        caps[k] = std::move(co);
    }
    OJson deep = OJson::array();
    for (const auto& [a, b] : s.deep) deep.push_back(OJson::array({a, b}));
    OJson top = OJson::object();
    top["lists"] = std::move(lists);
    top["caps"] = std::move(caps);
    top["deep"] = std::move(deep);
    return json::write(top);
}

void load(const std::filesystem::path& data_dir) {
    std::filesystem::path path = data_dir / kFileName;
    Store s;
    if (auto bytes = fs::read_file(path)) {
        if (auto parsed = parse_store(*bytes)) s = std::move(*parsed);
    }
    auto g = cache().lock();
    if (!g) return;
    (*g)->path = std::move(path);
    (*g)->store = std::move(s);
    (*g)->loaded = true;
}

void serialize_store() {
    auto g = cache().lock();
    if (!g || !(*g)->loaded) return;
    // Written beside the file and renamed over it, so a crash never leaves half a file.
    (void)fs::write_atomic((*g)->path, store_json((*g)->store), ".tmp");
}

bool is_loaded() {
    auto g = cache().lock();
    return g && (*g)->loaded;
}

std::optional<Listing> listing(std::string_view provider) {
    auto g = cache().lock();
    if (!g || !(*g)->loaded) return std::nullopt;
    auto it = (*g)->store.lists.find(std::string(provider));
    if (it == (*g)->store.lists.end()) return std::nullopt;
    return it->second;
}

std::optional<ModelEntry> find_entry(std::string_view provider, std::string_view id) {
    auto g = cache().lock();
    if (!g || !(*g)->loaded) return std::nullopt;
    auto it = (*g)->store.lists.find(std::string(provider));
    if (it == (*g)->store.lists.end()) return std::nullopt;
    for (const auto& e : it->second.models) {
        if (e.id == id) return e;
    }
    return std::nullopt;
}

std::optional<Cap> cap(std::string_view key) {
    auto g = cache().lock();
    if (!g || !(*g)->loaded) return std::nullopt;
    auto it = (*g)->store.caps.find(std::string(key));
    if (it == (*g)->store.caps.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<uint32_t, uint32_t>> deep_pairs() {
    auto g = cache().lock();
    if (!g || !(*g)->loaded) return {};
    return (*g)->store.deep;
}

void raise_ok(std::string_view key, uint32_t estimate) {
    bool grew = false;
    {
        auto g = cache().lock();
        if (!g || !(*g)->loaded) return;
        Cap& c = (*g)->store.caps[std::string(key)];
        if (estimate > c.ok) {
            c.ok = estimate;
            grew = true;
        }
    }
    if (grew) serialize_store();
}

void replace_listing(const std::string& provider, Listing l) {
    {
        auto g = cache().lock();
        if (!g || !(*g)->loaded) return;
        (*g)->store.lists[provider] = std::move(l);
    }
    serialize_store();
}

void append_deep(uint32_t in, uint32_t out) {
    {
        auto g = cache().lock();
        if (!g || !(*g)->loaded) return;
        auto& d = (*g)->store.deep;
        d.emplace_back(in, out);
        if (d.size() > kDeepKept) d.erase(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() - kDeepKept));
    }
    serialize_store();
}

}  // namespace mondrel::llm::models

namespace mondrel::llm {

void set_tpm_cap(std::string_view model, uint32_t value) {
    bool changed = false;
    {
        auto g = models::cache().lock();
        if (!g || !(*g)->loaded) return;
        models::Cap& c = (*g)->store.caps["groq|" + std::string(model)];
        changed = c.tpm != value;
        c.tpm = value;
    }
    if (changed) models::serialize_store();
}

}  // namespace mondrel::llm
