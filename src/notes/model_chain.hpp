#pragma once
// The model chain: one request (a system text and a user text) sent to the candidate models in
// order until one answers. Candidates whose known limits the request exceeds are skipped unsent
// (never the last), every real failure goes on the provider health list, and a failure of the
// network itself ends the walk. Summaries and every kind of question use it; each caller fixes
// only the time limit and the reply limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "llm/providers.hpp"
#include "net/http.hpp"

namespace mondrel::net {
class Runtime;
}
namespace mondrel::settings {
struct Settings;
}

namespace mondrel::notes {

inline constexpr const char* kNoModelAnswered = "No language model answered";

// What a walk takes besides the texts: the network and each request's limits.
struct ChainCall {
    net::Runtime& runtime;
    const net::Client& http;
    std::chrono::seconds time_limit;
    uint32_t reply_limit;
};

// The answer of a walk.
struct ModelReply {
    std::string text;  // as the model returned it
    std::string provider;
    std::string model;
    std::string model_display;                 // llm::model_display of the answering pair
    std::optional<std::string> first_failure;  // the first candidate's failure text, skipped or failed
};

// A walk without an answer: the first failure's text, or, when the program's stop cut the
// network off under it, `stopped` (nothing recorded, no text: the work is done again at the
// next start).
struct ChainError {
    std::string text;
    bool stopped = false;
    bool operator==(const ChainError&) const = default;
};

// (system bytes + user bytes) / 4 + reply limit + 40, in 32-bit arithmetic.
uint32_t chain_estimate(const std::string& system, const std::string& user, uint32_t reply_limit);

// Blocks the calling thread (never a network worker) until a candidate answers or all failed.
Result<ModelReply, ChainError> run_model_chain(const ChainCall& call, const llm::CustomList& custom,
                                               const std::vector<llm::Candidate>& candidates,
                                               const std::string& system, const std::string& user);

// The summary's walk: 180 s and 4,000 reply tokens per request.
Result<ModelReply, ChainError> ask_llm_for_summary(net::Runtime& runtime, const net::Client& http,
                                                   const llm::CustomList& custom,
                                                   const std::vector<llm::Candidate>& candidates,
                                                   const std::string& system, const std::string& user);

// A question's answer as the front end gets it ({"text", "by", "after"}).
struct Answer {
    std::string text;  // trimmed
    std::string by;
    std::optional<std::string> after;
    bool operator==(const Answer&) const = default;
};
struct Answered {
    Answer answer;
    llm::Candidate candidate;
};

// The questions' walk, with the caller's limits.
Result<Answered, ChainError> ask_model_chain(net::Runtime& runtime, const net::Client& http,
                                             const settings::Settings& s,
                                             const std::vector<llm::Candidate>& candidates,
                                             const std::string& system, const std::string& user,
                                             std::chrono::seconds time_limit, uint32_t reply_limit);

}  // namespace mondrel::notes
