// Field tables of the integrations, dictionary, general, updates, onboarding, usage, voices,
// search, connectors and privacy sections, the built-in price table, and the small changes other
// parts of the program make to these sections.
#include <ctime>

#include "core/time.hpp"
#include "settings/codec.hpp"

namespace mondrel::settings {

const Record<Include>& Include::record() {
    static const Record<Include> r{
        "Include",
        {
            field("summary", &Include::summary),
            field("action_items", &Include::action_items),
            field("decisions", &Include::decisions),
            field("transcript", &Include::transcript),
            field("notes", &Include::notes),
            field("images", &Include::images),
        },
    };
    return r;
}

const Record<Webhook>& Webhook::record() {
    static const Record<Webhook> r{
        "Webhook",
        {
            field("id", &Webhook::id),
            field("name", &Webhook::name),
            field("kind", &Webhook::kind),
            field("auto", &Webhook::auto_send),
            field("on_update", &Webhook::on_update),
            field("include", &Webhook::include),
            field("tags", &Webhook::tags),
            field("templates", &Webhook::templates),
            field("header", &Webhook::header),
        },
    };
    return r;
}

const Record<Integrations>& Integrations::record() {
    static const Record<Integrations> r{"Integrations", {field("webhooks", &Integrations::webhooks)}};
    return r;
}

const Record<Replacement>& Replacement::record() {
    static const Record<Replacement> r{
        "Replacement",
        {
            field("heard", &Replacement::heard),
            field("write", &Replacement::write),
        },
        [] { return Replacement{}; },
        /*all_required=*/true,
    };
    return r;
}

const Record<Dictionary>& Dictionary::record() {
    static const Record<Dictionary> r{
        "Dictionary",
        {
            field("vocabulary", &Dictionary::vocabulary),
            field("replacements", &Dictionary::replacements),
        },
    };
    return r;
}

const Record<General>& General::record() {
    static const Record<General> r{
        "General",
        {
            field("start_with_windows", &General::start_with_windows),
            field("start_minimized", &General::start_minimized),
            field("show_idle_pill", &General::show_idle_pill),
            field("pill_position", &General::pill_position),
            field("history_limit", &General::history_limit),
            field("tray_notice_shown", &General::tray_notice_shown),
            field("home_range", &General::home_range),
        },
    };
    return r;
}

const Record<Updates>& Updates::record() {
    static const Record<Updates> r{
        "Updates",
        {
            field("channel", &Updates::channel),
            field("auto_restart_when_idle", &Updates::auto_restart_when_idle),
            field("channel_chosen", &Updates::channel_chosen),
            field("last_checked", &Updates::last_checked),
        },
    };
    return r;
}

const Record<Onboarding>& Onboarding::record() {
    static const Record<Onboarding> r{
        "Onboarding",
        {
            field("completed", &Onboarding::completed),
            field("step", &Onboarding::step),
        },
    };
    return r;
}

const Record<Price>& Price::record() {
    static const Record<Price> r{
        "Price",
        {
            field("per_hour", &Price::per_hour),
            field("in_per_m", &Price::in_per_m),
            field("out_per_m", &Price::out_per_m),
        },
    };
    return r;
}

Prices default_prices() {
    return {
        {"anthropic", {std::nullopt, 1.0, 5.0}},
        {"deepgram", {0.258, std::nullopt, std::nullopt}},
        {"elevenlabs", {0.22, std::nullopt, std::nullopt}},
        {"google", {std::nullopt, 0.1, 0.4}},
        {"groq", {0.04, 0.075, 0.3}},
        {"openai", {0.36, 0.4, 1.6}},
        {"openrouter", {std::nullopt, 1.0, 5.0}},
    };
}

const Record<Usage>& Usage::record() {
    static const Record<Usage> r{
        "Usage",
        {
            field("prices", &Usage::prices),
            field("prices_set", &Usage::prices_set),
        },
    };
    return r;
}

const Record<Voices>& Voices::record() {
    static const Record<Voices> r{
        "Voices",
        {
            field("enabled", &Voices::enabled),
            field("consent_at", &Voices::consent_at),
        },
    };
    return r;
}

const Record<SearchPrefs>& SearchPrefs::record() {
    static const Record<SearchPrefs> r{
        "SearchPrefs",
        {
            field("dictations", &SearchPrefs::dictations),
            field("folders", &SearchPrefs::folders),
            field("folders_hint_done", &SearchPrefs::folders_hint_done),
            field("deep_llm", &SearchPrefs::deep_llm),
            field("deep_model", &SearchPrefs::deep_model),
            field("quick_llm", &SearchPrefs::quick_llm),
            field("quick_model", &SearchPrefs::quick_model),
            field("templates", &SearchPrefs::templates),
            field("default_answer", &SearchPrefs::default_answer),
        },
    };
    return r;
}

const Record<Connectors>& Connectors::record() {
    static const Record<Connectors> r{"Connectors", {field("mcp", &Connectors::mcp)}};
    return r;
}

const Record<Privacy>& Privacy::record() {
    static const Record<Privacy> r{
        "Privacy",
        {
            field("usage_counts", &Privacy::usage_counts),
            field("install_id", &Privacy::install_id),
            field("first_ping_pending", &Privacy::first_ping_pending),
            field("milestones_sent", &Privacy::milestones_sent),
            field("milestones_pending", &Privacy::milestones_pending),
            field("milestones_seeded", &Privacy::milestones_seeded),
        },
    };
    return r;
}

void keep_backend_privacy(Settings& next, const Settings& current) {
    const Privacy& p = current.privacy;
    next.privacy.install_id = p.install_id;
    next.privacy.first_ping_pending = p.first_ping_pending;
    next.privacy.milestones_sent = p.milestones_sent;
    next.privacy.milestones_pending = p.milestones_pending;
    next.privacy.milestones_seeded = p.milestones_seeded;
}

void upsert_webhook(Settings& s, const Webhook& w) {
    for (auto& existing : s.integrations.webhooks) {
        if (existing.id == w.id) {
            existing = w;
            return;
        }
    }
    s.integrations.webhooks.push_back(w);
}

void switch_voices(Settings& s, bool on, std::chrono::system_clock::time_point now) {
    s.voices.enabled = on;
    if (on && !s.voices.consent_at) s.voices.consent_at = local_stamp(now);
}

std::string utc_stamp(std::chrono::system_clock::time_point t) {
    // Nine fraction digits, then the trailing zeros (and a bare point) go.
    std::string s = timefmt::rfc3339(t, timefmt::Frac::Nanos, true);
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return s;
    const size_t z = s.size() - 1;  // the "Z"
    size_t end = z;
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    return s.substr(0, end) + "Z";
}

std::string local_stamp(std::chrono::system_clock::time_point t) {
    if (auto s = timefmt::rfc3339_local(t)) return *s;
    // No local time for this moment: UTC, or nothing when even that can't be written.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "";
    return utc_stamp(t);
}

}  // namespace mondrel::settings
