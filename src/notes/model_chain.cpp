#include "notes/model_chain.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "llm/chat.hpp"
#include "llm/error.hpp"
#include "net/runtime.hpp"
#include "settings/settings.hpp"
#include "stt/health.hpp"

namespace mondrel::notes {

namespace {

constexpr const char* kTarget = "mondrel_lib::notes";

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += ids[i];
    }
    return out;
}

// One chat call driven to its end on the runtime, bounded as a whole by the time limit.
llm::ChatResult send(const ChainCall& call, const llm::LlmClient& client, const std::string& model,
                     const std::string& system, const std::string& user) {
    llm::ChatRequest req;
    req.system = system;
    req.user = user;
    req.model = model;
    req.timeout = call.time_limit;
    req.max_tokens = call.reply_limit;
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(call.time_limit);
    auto op = net::with_time_limit<llm::ChatResult>(llm::chat(call.http, client, std::move(req)), limit,
                                                    [] { return llm::ChatResult(llm::LlmError::timeout()); });
    auto done = call.runtime.block_on(std::move(op));
    if (!done) {
        if (done.error().is_timeout()) return llm::LlmError::timeout();
        return llm::LlmError::network(done.error().message);
    }
    return std::move(done).value();
}

}  // namespace

uint32_t chain_estimate(const std::string& system, const std::string& user, uint32_t reply_limit) {
    uint32_t bytes = static_cast<uint32_t>(system.size()) + static_cast<uint32_t>(user.size());
    return bytes / 4 + reply_limit + 40;
}

Result<ModelReply, ChainError> run_model_chain(const ChainCall& call, const llm::CustomList& custom,
                                               const std::vector<llm::Candidate>& candidates,
                                               const std::string& system, const std::string& user) {
    if (candidates.empty()) return ChainError{kNoModelAnswered};
    const uint32_t estimate = chain_estimate(system, user, call.reply_limit);
    std::optional<std::string> first;
    std::vector<std::string> failed;
    auto note_first = [&](const std::string& text) {
        if (!first) first = text;
    };
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& [provider, model] = candidates[i];
        const std::string name = llm::provider_name(provider, custom);
        if (auto e = llm::too_large_hook(provider)) {
            note_first(llm::error_text(*e, provider, name));
            continue;
        }
        if (i + 1 < candidates.size()) {
            llm::Fit fit = llm::models::check_fit(provider, model, estimate);
            if (fit != llm::Fit::Fits) {
                std::string text = llm::error_text(llm::LlmError::too_large(fit == llm::Fit::TooBigForMinuteCap),
                                                   provider, name);
                log::info(kTarget, provider + " " + model + ": skipped unsent, ~" + std::to_string(estimate) +
                                       " tokens (" + text + ")");
                note_first(text);
                continue;
            }
        }
        auto client = llm::client_for(provider, custom);
        llm::ChatResult r = client ? send(call, *client, model, system, user) : llm::ChatResult(client.error());
        if (r) {
            ModelReply out;
            out.text = std::move(*r);
            out.provider = provider;
            out.model = model;
            out.model_display = llm::model_display(provider, model, custom);
            out.first_failure = first;
            if (!failed.empty()) {
                llm::set_answered_by(llm::HealthKind::Ai, failed, out.model_display);
                log::info(kTarget, provider + " answered after " + joined(failed) + " failed");
            }
            return out;
        }
        // The program's stop dropped the request: no failure of the provider's, nothing to keep.
        if (client && call.runtime.stopping()) return ChainError{{}, true};
        const llm::LlmError& e = r.error();
        std::string text = llm::error_text(e, provider, name);
        log::warn(kTarget, provider + " " + model + ": " + e.log_form());
        llm::record_provider_failure(llm::HealthKind::Ai, provider, text);
        failed.push_back(provider);
        note_first(text);
        if (e.kind == llm::LlmError::Kind::Network) break;
    }
    return ChainError{first.value_or(kNoModelAnswered)};
}

Result<ModelReply, ChainError> ask_llm_for_summary(net::Runtime& runtime, const net::Client& http,
                                                   const llm::CustomList& custom,
                                                   const std::vector<llm::Candidate>& candidates,
                                                   const std::string& system, const std::string& user) {
    return run_model_chain(ChainCall{runtime, http, std::chrono::seconds(180), 4000}, custom, candidates, system,
                           user);
}

Result<Answered, ChainError> ask_model_chain(net::Runtime& runtime, const net::Client& http,
                                             const settings::Settings& s,
                                             const std::vector<llm::Candidate>& candidates,
                                             const std::string& system, const std::string& user,
                                             std::chrono::seconds time_limit, uint32_t reply_limit) {
    auto r = run_model_chain(ChainCall{runtime, http, time_limit, reply_limit}, s.llm.custom, candidates, system, user);
    if (!r) return std::move(r).error();
    Answered out;
    out.answer = Answer{text::trim(r->text), r->model_display, r->first_failure};
    out.candidate = {r->provider, r->model};
    return out;
}

}  // namespace mondrel::notes
