#include "dictation/enhance.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "settings/settings.hpp"

namespace mondrel::dictation {

namespace {

constexpr const char* kTarget = "mondrel_lib::dictation";

size_t chars(std::string_view s) { return text::decode(s).size(); }

}  // namespace

const char* status_name(EnhanceStatus s) {
    switch (s) {
        case EnhanceStatus::Ok: return "ok";
        case EnhanceStatus::Unchanged: return "unchanged";
        case EnhanceStatus::Timeout: return "timeout";
        case EnhanceStatus::Error: return "error";
        case EnhanceStatus::Guard: return "guard";
    }
    return "error";
}

std::optional<EnhanceOutcome> enhance(const EnhanceHooks& hooks, const settings::Settings& s, const std::string& text) {
    if (!s.enhance.enabled || text::trim(text).empty()) return std::nullopt;
    if (!hooks.clean_up) return std::nullopt;  // no language-model module wired in

    EnhanceChoice choice;
    if (s.llm.active) {
        choice.provider = *s.llm.active;
        if (hooks.default_model) choice.model = hooks.default_model(choice.provider, s.llm);
    } else {
        std::vector<EnhanceChoice> list = hooks.candidates ? hooks.candidates(s) : std::vector<EnhanceChoice>{};
        if (list.empty()) return std::nullopt;
        choice = std::move(list.front());
    }

    auto ran = hooks.clean_up(choice, s, text);
    if (!ran) {
        const EnhanceError& e = ran.error();
        log::warn(kTarget, "enhance skipped: " + choice.provider + " not ready (" + e.log_form + ")");
        return EnhanceOutcome{text, e, 0, e.timeout ? EnhanceStatus::Timeout : EnhanceStatus::Error};
    }
    EnhanceOutcome out = std::move(ran).value();
    const std::string status = status_name(out.status);
    if (out.error) {
        log::warn(kTarget, "enhance: " + status + " after " + std::to_string(out.ms) + " ms (" + out.error->log_form +
                               "); raw text used");
    } else {
        log::info(kTarget, "enhance: " + status + " in " + std::to_string(out.ms) + " ms (" + choice.provider + " " +
                               choice.model + "), " + std::to_string(chars(text)) + " -> " +
                               std::to_string(chars(out.text)) + " chars");
    }
    return out;
}

EnhanceColumns columns_for(const std::optional<EnhanceOutcome>& outcome, const std::string& input) {
    EnhanceColumns c;
    if (!outcome) return c;
    if (outcome->status == EnhanceStatus::Ok) c.unenhanced_text = input;
    c.enhance_ms = static_cast<int64_t>(outcome->ms);
    c.enhance_status = status_name(outcome->status);
    return c;
}

}  // namespace mondrel::dictation
