#pragma once
// Transcribing a failed dictation again from its saved recording. The retry updates only the
// history row (and today's totals when the row turns 'ok'); nothing is inserted anywhere.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "dictation/enhance.hpp"
#include "dictation/replacements.hpp"
#include "history/history.hpp"
#include "stt/provider.hpp"

namespace mondrel::settings {
struct Settings;
}

namespace mondrel::dictation {

// What the speech routing answered for a clip.
struct RetryTranscript {
    stt::SttResult result;
    std::optional<std::string> fallback_from;  // the provider that failed first, when a fallback answered
    bool answered_offline = false;
};

// What a retry writes into the row, all from the new transcription.
struct RetryUpdate {
    std::string text;      // the final text: Enhance's, else the replaced text
    std::string raw_text;  // the provider's text as returned
    int64_t request_ms = 0;
    std::string provider;
    std::string model;
    std::optional<std::string> fallback_from;
    std::optional<std::string> unenhanced_text;  // the replaced text when Enhance's status is ok
    std::optional<int64_t> enhance_ms;           // absent when Enhance didn't run
    std::optional<std::string> enhance_status;   // absent when Enhance didn't run
};

// In one transaction: sets the row 'ok' with the update's columns and, when the row was not
// 'ok' before, adds it to today's daily totals (its words, 1, its duration with negative values
// as 0). A missing row changes nothing. Rolled back on any failure.
sql::DbStatus save_retry(sql::Db& db, int64_t id, const RetryUpdate& update, Clock& clock = real_clock());

// What a retry needs of the program. The program binds the speech routing and the language
// model to the dictation engine (its network runtime and HTTP client).
struct RetryDeps {
    // A settings snapshot, taken under the settings lock.
    std::function<settings::Settings()> settings;
    // The dictation core's history connection.
    history::Shared* history = nullptr;
    // The speech routing with fallbacks (dictation::transcribe) for one clip; the error is the
    // message of the pill error it ends with (the primary provider's user text).
    std::function<Result<RetryTranscript, std::string>(const settings::Settings& s, stt::AudioClip clip)> transcribe;
    // The dictionary's replacement list of a settings snapshot.
    std::function<std::vector<Replacement>(const settings::Settings& s)> replacements;
    EnhanceHooks enhance;
    Clock* clock = nullptr;  // the real clock when null
};

// Transcribes the recording of dictation `id` again, applies the dictionary and Enhance, saves
// the result and answers the updated row, or the sentence for the front end: "Not found",
// "No recording for this item", "The recording is gone", the transcription's user text, the
// database error's text, or "poisoned lock: another task failed inside". The history lock is
// not held while transcribing.
Result<history::HistoryRow> retry(const RetryDeps& deps, int64_t id);

}  // namespace mondrel::dictation
