#include "stt/health.hpp"

#include <algorithm>
#include <chrono>

#include "core/installed.hpp"

namespace mondrel::llm {

namespace {

using Entry = HealthList::Entry;

PoisonMutex<std::vector<Entry>>& health_list() { return Installed<HealthList>::get().list; }

Clock& health_clock() { return Installed<HealthList>::get().clock; }

uint64_t age_seconds(Clock::SteadyPoint at, Clock::SteadyPoint now) {
    if (now < at) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - at).count());
}

void drop_expired(std::vector<Entry>& list, Clock::SteadyPoint now) {
    std::erase_if(list, [&](const Entry& e) { return age_seconds(e.at, now) >= kHealthKeepSeconds; });
}

}  // namespace

const char* kind_name(HealthKind kind) { return kind == HealthKind::Ai ? "ai" : "speech"; }

void record_provider_failure(HealthKind kind, const std::string& provider, const std::string& what) {
    auto now = health_clock().now();
    auto list = health_list().lock_or_die();
    drop_expired(*list, now);
    std::erase_if(*list, [&](const Entry& e) { return e.kind == kind && e.provider == provider; });
    list->push_back(Entry{provider, what, std::nullopt, kind, now});
}

void set_answered_by(HealthKind kind, const std::vector<std::string>& failed, const std::string& text) {
    auto list = health_list().lock_or_die();
    for (auto& e : *list) {
        if (e.kind == kind && std::find(failed.begin(), failed.end(), e.provider) != failed.end()) {
            e.answered_by = text;
        }
    }
}

std::vector<ProviderHealth> recent_provider_health() {
    auto now = health_clock().now();
    auto list = health_list().lock_or_die();
    drop_expired(*list, now);
    std::vector<ProviderHealth> out;
    out.reserve(list->size());
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        out.push_back(ProviderHealth{it->kind, it->provider, it->what, it->answered_by, age_seconds(it->at, now)});
    }
    return out;
}

json::OJson to_json(const ProviderHealth& h) {
    json::OJson o = json::OJson::object();
    o["kind"] = kind_name(h.kind);
    o["provider"] = h.provider;
    o["what"] = h.what;
    o["answered_by"] = h.answered_by ? json::OJson(*h.answered_by) : json::OJson(nullptr);
    o["ago_s"] = h.ago_s;
    return o;
}

json::OJson to_json(const std::vector<ProviderHealth>& list) {
    json::OJson a = json::OJson::array();
    for (const auto& h : list) a.push_back(to_json(h));
    return a;
}

}  // namespace mondrel::llm
