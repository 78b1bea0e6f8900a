#pragma once
// The processing thread (mondrel-process): every finished take, one at a time, from samples to
// text in the user's window, a history row and the pill's answer. Also the warm-up thread and
// the per-take watchdog.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "audio/devices.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "dictation/engine.hpp"
#include "dictation/enhance.hpp"
#include "dictation/retry.hpp"
#include "dictation/take.hpp"
#include "insert/target.hpp"
#include "insert/text.hpp"
#include "stt/routing.hpp"

namespace mondrel::dictation {

inline constexpr const char* kNoInsertVariable = "MONDREL_NO_INSERT";
inline constexpr const char* kTimedOut = "Timed out after 15 s. Nothing was pasted";
inline constexpr std::chrono::seconds kWatchdog{15};

// What the processing reaches beyond the engine; tests swap every part.
struct ProcessDeps {
    std::function<Result<Transcription, PillError>(const settings::Settings& s, stt::AudioClip audio)> transcribe;
    EnhanceHooks enhance;
    // 0 not muted, 1 muted, 2 unknown (at most 600 ms).
    std::function<uint8_t(const std::optional<std::string>& device)> check_muted;
    // Another microphone that is not muted (at most 900 ms).
    std::function<std::optional<audio::capture::InputDevice>(const std::optional<std::string>& in_use)> find_unmuted;
    // The saved recording's path; none when saving is off.
    std::function<std::optional<std::string>(const settings::Settings& s, std::span<const float> samples)> save_audio;
    // Reads and clears the graphics-card note of the local recogniser.
    std::function<std::optional<std::string>()> gpu_note;
    std::function<insert::TargetProbe&()> probe;
    std::function<platform::KeyInjector*()> keys;
    bool no_insert = false;  // MONDREL_DATA_DIR and MONDREL_NO_INSERT both set
    // Runs the watchdog of a take; by default a detached thread sleeping 15 s.
    std::function<void(std::shared_ptr<DictationUi> ui, uint64_t take)> start_watchdog;
};

// The real parts for `engine`.
ProcessDeps default_process_deps(DictationEngine& engine);
// A retry's parts: the speech routing, dictionary and Enhance of a live take, bound to `engine`
// (kept alive by the returned functions).
RetryDeps default_retry_deps(std::shared_ptr<DictationEngine> engine);

// Body of mondrel-process: handles takes until every sender is gone.
void process_takes(DictationEngine& engine, ChannelPtr<Take> takes, ProcessDeps deps);
// One take (the loop's body).
void process_take(DictationEngine& engine, Take take, ProcessDeps& deps);

// Body of a take's watchdog: waits 15 s on `clock`, then shows the time-out when the take is
// still running. A stop during the wait ends it quietly.
void watchdog(std::shared_ptr<DictationUi> ui, uint64_t take, Clock& clock, std::stop_token stop = {});
// The number of the newest take received and of the last finished one.
uint64_t takes_received();
uint64_t last_finished_take();

// Pastes the last transcription again into the window in front and shows the outcome.
void paste_last(DictationEngine& engine, const std::string& text, const settings::Settings& s,
                insert::TargetProbe& probe, platform::KeyInjector* keys);

}  // namespace mondrel::dictation
