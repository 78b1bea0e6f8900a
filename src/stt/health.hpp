#pragma once
// The provider health list: which cloud providers (speech or language model) failed in the
// last ten minutes, why, and who answered in their place. Process-wide, in memory only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/lock.hpp"

namespace mondrel::llm {

enum class HealthKind { Speech = 0, Ai = 1 };
// "speech" or "ai".
const char* kind_name(HealthKind kind);

// How long a failure stays listed.
inline constexpr uint64_t kHealthKeepSeconds = 600;

// One entry as the front end gets it, newest first.
struct ProviderHealth {
    HealthKind kind = HealthKind::Speech;
    std::string provider;
    std::string what;
    std::optional<std::string> answered_by;
    uint64_t ago_s = 0;
    bool operator==(const ProviderHealth&) const = default;
};

// The health list of one run, with the clock its ages are read from (null: the real one). It is
// one list for the whole program on purpose: speech takes, enhancements and the home page's
// commands all write and read it, and the App is the only owner they have in common. A test
// builds its own (empty, on its own clock); the functions below reach the installed one
// (core/installed.hpp).
struct HealthList {
    struct Entry {
        std::string provider;
        std::string what;
        std::optional<std::string> answered_by;
        HealthKind kind;
        Clock::SteadyPoint at;
    };
    explicit HealthList(Clock* clock = nullptr) : clock(clock ? *clock : real_clock()) {}
    Clock& clock;
    PoisonMutex<std::vector<Entry>> list{"provider health"};
};

// Records a failure, replacing an earlier one of the same kind and provider.
void record_provider_failure(HealthKind kind, const std::string& provider, const std::string& what);
// Notes who answered for the listed failed providers of this kind.
void set_answered_by(HealthKind kind, const std::vector<std::string>& failed, const std::string& text);
// The entries of the last ten minutes, newest first.
std::vector<ProviderHealth> recent_provider_health();

// {"kind", "provider", "what", "answered_by" (null when unset), "ago_s"} in that order.
json::OJson to_json(const ProviderHealth& h);
json::OJson to_json(const std::vector<ProviderHealth>& list);

}  // namespace mondrel::llm
