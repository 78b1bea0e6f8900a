#pragma once
// Enhance: a dictated text cleaned by a language model within a short time limit. The prompt is
// built from fixed rules and the user's settings; a missing, late or disproportionate reply
// falls back to the raw text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat.hpp"
#include "llm/error.hpp"
#include "llm/providers.hpp"
#include "net/http.hpp"
#include "net/op.hpp"

namespace mondrel::settings {
struct Enhance;
}

namespace mondrel::llm::enhance {

enum class EnhanceStatus { Ok, Unchanged, Timeout, Error, Guard };

struct EnhanceOutcome {
    std::string text;               // the cleaned reply when accepted, else the raw text
    std::optional<LlmError> error;  // the call's failure, for the log
    uint64_t ms = 0;
    EnhanceStatus status = EnhanceStatus::Ok;
    bool operator==(const EnhanceOutcome&) const = default;
};

// The parts of the user's dictionary that Enhance uses.
struct Replacement {
    std::string heard;
    std::string write;
};
struct Dictionary {
    std::vector<std::string> vocabulary;
    std::vector<Replacement> replacements;
};

// The fixed start of every clean-up prompt (680 bytes).
extern const std::string_view kRules;
inline constexpr size_t kMaxTerms = 200;

std::chrono::milliseconds time_limit(const settings::Enhance& e);
std::string system_prompt(const settings::Enhance& e, const Dictionary& dict);
std::string user_message(std::string_view raw);
uint32_t max_tokens_for(std::string_view raw);

// Never fails: every failure ends with the raw text and the matching status. At the time limit
// the call is dropped and its request aborted.
net::Op<EnhanceOutcome> clean_up(const net::Client& http, const LlmClient& client, std::string model,
                                 const settings::Enhance& settings, const Dictionary& dict, std::string raw);

EnhanceOutcome check_reply(std::string_view raw, const ChatResult& result, uint64_t ms);

}  // namespace mondrel::llm::enhance
