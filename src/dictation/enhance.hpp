#pragma once
// The Enhance step of a dictation: whether it runs, which language-model provider and model
// answer, the clean-up itself (run by the language-model module and blocking the calling plain
// thread), the log line of its outcome, and what the caller inserts and records.
//
// The language-model side is reached through EnhanceHooks, which the program wires to the
// language-model module (its default model, candidate list, endpoint resolution and clean-up).
// This step never fails a dictation: every problem gives an outcome whose text is the input.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::settings {
struct Llm;
struct Settings;
}  // namespace mondrel::settings

namespace mondrel::dictation {

// The outcome of the clean-up; the name is what history.db keeps in `enhance_status`.
enum class EnhanceStatus { Ok, Unchanged, Timeout, Error, Guard };
const char* status_name(EnhanceStatus s);

// A language-model failure as this step sees it.
struct EnhanceError {
    bool timeout = false;  // the call's time limit passed
    std::string log_form;  // the error as the language-model module writes it in the log
    bool operator==(const EnhanceError&) const = default;
};

struct EnhanceOutcome {
    std::string text;  // the text to use from now on: the accepted reply, else the input
    std::optional<EnhanceError> error;
    uint64_t ms = 0;  // how long the call took; 0 when none was made
    EnhanceStatus status = EnhanceStatus::Unchanged;
    bool operator==(const EnhanceOutcome&) const = default;
};

struct EnhanceChoice {
    std::string provider;
    std::string model;
    bool operator==(const EnhanceChoice&) const = default;
};

struct EnhanceHooks {
    // The model to use with a chosen provider (llm::default_model over the llm section).
    std::function<std::string(const std::string& provider, const settings::Llm& llm)> default_model;
    // The ready providers in the order they would serve, each with its model, worked out without
    // an explicit provider (llm::candidates).
    std::function<std::vector<EnhanceChoice>(const settings::Settings& s)> candidates;
    // Resolves the provider's endpoint (llm::client_for with the llm section's custom entries)
    // and runs the clean-up of `text` on the engine's network runtime, blocking until it ends
    // within the enhance section's time limit (llm::enhance::clean_up). An endpoint that can't
    // be resolved comes back as the error, and then no request was made.
    std::function<Result<EnhanceOutcome, EnhanceError>(const EnhanceChoice& choice, const settings::Settings& s,
                                                        const std::string& text)>
        clean_up;
};

// Nothing when Enhance is off, the text is blank, or no provider is set or ready (Enhance then
// silently doesn't run); else the outcome, logged.
std::optional<EnhanceOutcome> enhance(const EnhanceHooks& hooks, const settings::Settings& s, const std::string& text);

// What a history row keeps of an outcome: (unenhanced_text, enhance_ms, enhance_status).
// `unenhanced_text` is the input only when the status is ok; all three are absent without an
// outcome.
struct EnhanceColumns {
    std::optional<std::string> unenhanced_text;
    std::optional<int64_t> enhance_ms;
    std::optional<std::string> enhance_status;
};
EnhanceColumns columns_for(const std::optional<EnhanceOutcome>& outcome, const std::string& input);

}  // namespace mondrel::dictation
