#include "dictation/enhance_llm.hpp"

#include "llm/enhance.hpp"
#include "llm/providers.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {

namespace {

EnhanceStatus status_of(llm::enhance::EnhanceStatus s) {
    switch (s) {
        case llm::enhance::EnhanceStatus::Ok: return EnhanceStatus::Ok;
        case llm::enhance::EnhanceStatus::Unchanged: return EnhanceStatus::Unchanged;
        case llm::enhance::EnhanceStatus::Timeout: return EnhanceStatus::Timeout;
        case llm::enhance::EnhanceStatus::Error: return EnhanceStatus::Error;
        case llm::enhance::EnhanceStatus::Guard: return EnhanceStatus::Guard;
    }
    return EnhanceStatus::Error;
}

}  // namespace

EnhanceHooks llm_enhance_hooks(net::Runtime& runtime, net::Client http) {
    EnhanceHooks h;
    h.default_model = [](const std::string& provider, const settings::Llm& llm) {
        return llm::default_model(provider, llm);
    };
    h.candidates = [](const settings::Settings& s) {
        std::vector<EnhanceChoice> out;
        if (auto c = llm::candidates(s, std::nullopt, "")) {
            for (auto& [provider, model] : *c) out.push_back({provider, model});
        }
        return out;
    };
    h.clean_up = [&runtime, http = std::move(http)](const EnhanceChoice& choice, const settings::Settings& s,
                                                    const std::string& text) -> Result<EnhanceOutcome, EnhanceError> {
        auto client = llm::client_for(choice.provider, s.llm.custom);
        if (!client) return EnhanceError{false, client.error().log_form()};
        llm::enhance::Dictionary dict;
        dict.vocabulary = s.dictionary.vocabulary;
        for (const auto& r : s.dictionary.replacements) dict.replacements.push_back({r.heard, r.write});
        auto done = runtime.block_on(llm::enhance::clean_up(http, *client, choice.model, s.enhance, dict, text));
        if (!done) return EnhanceError{done.error().is_timeout(), done.error().message};
        EnhanceOutcome out;
        out.text = done->text;
        out.ms = done->ms;
        out.status = status_of(done->status);
        if (done->error) out.error = EnhanceError{done->status == llm::enhance::EnhanceStatus::Timeout,
                                                  done->error->log_form()};
        return out;
    };
    return h;
}

}  // namespace mondrel::dictation
