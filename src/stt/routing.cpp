#include "stt/routing.hpp"

#include <algorithm>
#include <chrono>

#include "core/installed.hpp"
#include "core/lock.hpp"
#include "core/log.hpp"
#include "local/models.hpp"
#include "settings/settings.hpp"
#include "stt/health.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";
constexpr std::string_view kLocalPrefix = "local:";

bool is_local(std::string_view id) { return id.substr(0, kLocalPrefix.size()) == kLocalPrefix; }

Clock& routing_clock() { return Installed<OfflineMemory>::get().clock; }

PoisonMutex<std::optional<Clock::SteadyPoint>>& offline_since() { return Installed<OfflineMemory>::get().since; }

bool offline_is_fresh() {
    auto now = routing_clock().now();
    std::optional<Clock::SteadyPoint> since = *offline_since().lock_or_die();
    if (!since) return false;
    uint64_t whole = 0;
    if (now > *since) {
        whole = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - *since).count());
    }
    return whole <= kOfflineFirstSeconds;
}

}  // namespace

stt::SttOutcome transcribe_with(stt::DictationEngine& engine, const settings::Settings& s,
                                const std::vector<std::string>& vocabulary, std::string_view id,
                                stt::AudioClip audio) {
    stt::ProviderPtr provider = stt::provider_for(id, s.speech.custom);
    if (!provider) return stt::SttError::no_key();
    auto key = stt::key_for(id);
    if (!key) return std::move(key).error();
    stt::SttOptions options = stt::request_options(s, vocabulary, id);
    auto done = engine.runtime.block_on(
        provider->transcribe(engine.client, std::move(key).value(), std::move(audio), std::move(options)));
    engine.warmth.touch(provider->name());
    if (!done) return stt::from_http_error(done.error());
    return std::move(done).value();
}

Result<Transcription, PillError> transcribe(stt::DictationEngine& engine, const settings::Settings& s,
                                            const std::vector<std::string>& vocabulary, stt::AudioClip audio) {
    const std::string primary = s.speech.primary;
    const auto& custom = s.speech.custom;
    std::optional<std::string> local;
    if (const local::ModelInfo* m = local::pick_for_language(s.dictation.language)) {
        local = std::string(kLocalPrefix) + m->id;
    }

    // Offline first: while the cloud was unreachable moments ago, do not wait for its time-out.
    if (local && *local != primary && !is_local(primary) && offline_is_fresh()) {
        auto r = transcribe_with(engine, s, vocabulary, *local, audio);
        if (r) {
            log::info(kTarget, "still offline: answered on this PC");
            return Transcription{std::move(r).value(), primary, true};
        }
    }

    auto first = transcribe_with(engine, s, vocabulary, primary, audio);
    if (first) {
        *offline_since().lock_or_die() = std::nullopt;
        return Transcription{std::move(first).value(), std::nullopt, false};
    }
    const stt::SttError error = first.error();
    const bool network = error.kind == stt::SttError::Kind::Network;
    log::warn(kTarget, primary + " failed: " + error.log_form());
    if (network) *offline_since().lock_or_die() = routing_clock().now();
    const std::string primary_text = stt::error_text(stt::provider_name(primary, custom), error);
    llm::record_provider_failure(llm::HealthKind::Speech, primary, primary_text);

    std::vector<std::string> candidates;
    if (const auto& fb = s.speech.fallback;
        fb && *fb != primary && stt::is_ready(*fb, custom) && (!network || is_local(*fb))) {
        candidates.push_back(*fb);
    }
    if (local) candidates.push_back(*local);

    std::vector<std::string> tried = {primary};
    for (const auto& candidate : candidates) {
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end()) continue;
        tried.push_back(candidate);
        auto r = transcribe_with(engine, s, vocabulary, candidate, audio);
        if (r) {
            llm::set_answered_by(llm::HealthKind::Speech, {primary},
                                 stt::provider_name(candidate, custom) + " · " +
                                     stt::model_label(candidate, stt::model_for(candidate, s.speech)));
            return Transcription{std::move(r).value(), primary, network && is_local(candidate)};
        }
        log::warn(kTarget, candidate + " failed too: " + r.error().log_form());
    }
    return PillError{primary_text, "speech"};
}

}  // namespace mondrel::dictation
