#pragma once
// The routing of one dictation take through the speech providers: a local model first while
// the cloud was unreachable moments ago, else the primary provider, then the fallback (after a
// network failure only a local one), then the local model for the dictation language. Failures
// and substitutes are reported to the provider health list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/lock.hpp"
#include "core/result.hpp"
#include "stt/engine.hpp"
#include "stt/provider.hpp"

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::dictation {

// What a routed take gives when some provider answered.
struct Transcription {
    stt::SttResult result;
    std::optional<std::string> fallback_from;  // the primary's id when another provider answered
    bool answered_offline = false;             // a local model answered because the cloud was unreachable
    bool operator==(const Transcription&) const = default;
};

// The pill's error state: the sentence and the settings section its link opens.
struct PillError {
    std::string message;
    std::string section;
    bool operator==(const PillError&) const = default;
};

// How long after a network failure of the primary takes go to this PC first: while at most
// this many whole seconds have passed.
inline constexpr uint64_t kOfflineFirstSeconds = 29;

// Runs one provider to its end from a plain thread (blocking on the engine's runtime) and
// touches its Warmth whatever the outcome. An unknown id is NoKey; a missing key is returned
// as it is; neither sends a request nor touches Warmth.
stt::SttOutcome transcribe_with(stt::DictationEngine& engine, const settings::Settings& s,
                                const std::vector<std::string>& vocabulary, std::string_view id,
                                stt::AudioClip audio);

// Routes one take. On failure the message is always the primary's error, section "speech".
Result<Transcription, PillError> transcribe(stt::DictationEngine& engine, const settings::Settings& s,
                                            const std::vector<std::string>& vocabulary, stt::AudioClip audio);

// When the primary provider last failed with a network error (cleared when it answers), with the
// clock it reads (null: the real one). It outlives each take's speech engine (one per take), so
// the App owns it for the run; a test builds its own. transcribe() reaches the installed one
// (core/installed.hpp).
struct OfflineMemory {
    explicit OfflineMemory(Clock* clock = nullptr) : clock(clock ? *clock : real_clock()) {}
    Clock& clock;
    PoisonMutex<std::optional<Clock::SteadyPoint>> since{"offline"};
};

}  // namespace mondrel::dictation
