// Reading the integrations, dictionary, general, updates, onboarding, usage, voices, search,
// connectors and privacy sections: accepted forms, defaults and the exact failure texts.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.hpp"
#include "settings/codec.hpp"
#include "settings/settings.hpp"
#include "testkit/fake_clock.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

Result<Settings> read(const std::string& members) { return parse("{\"schema\": 8, " + members + "}"); }

Settings read_ok(const std::string& members) {
    auto s = read(members);
    EXPECT_TRUE(s.ok()) << members << " -> " << (s ? "" : s.error().message);
    return s ? *s : Settings::defaults();
}

struct ErrorCase {
    std::string members;
    std::string message;
};

TEST(SectionsReader, MalformedValuesFailTheWholeFile) {
    const ErrorCase cases[] = {
        {R"("dictionary": {"replacements": [{"heard": "teh"}]})", "missing field `write`"},
        {R"("dictionary": {"replacements": [{}]})", "missing field `heard`"},
        {R"("dictionary": {"replacements": [["a"]]})", "invalid length 1, expected struct Replacement with 2 elements"},
        {R"("dictionary": {"replacements": [["a", "b", "c"]]})", "invalid length 3, expected fewer elements in array"},
        {R"("dictionary": {"vocabulary": ["a", 3]})", "invalid type: integer `3`, expected a string"},
        {R"("updates": {"channel": null})", "invalid type: null, expected string or map"},
        {R"("updates": {"channel": {"dev": 1}})", "invalid type: integer `1`, expected unit"},
        {R"("updates": {"channel": "Stable"})", "unknown variant `Stable`, expected `dev` or `stable`"},
        {R"("updates": {"auto_restart_when_idle": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"("updates": {"last_checked": 5})", "invalid type: integer `5`, expected a string"},
        {R"("updates": ["dev", null, false, null, 1])", "invalid length 5, expected fewer elements in array"},
        {R"("general": {"home_range": "All"})", "unknown variant `All`, expected one of `7d`, `30d`, `all`"},
        {R"("general": {"pill_position": null})", "invalid type: null, expected string or map"},
        {R"("general": {"history_limit": -1})", "invalid value: integer `-1`, expected u32"},
        {R"("general": {"history_limit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"("general": {"history_limit": 2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"("integrations": {"webhooks": [{"include": null}]})", "invalid type: null, expected struct Include"},
        {R"("integrations": {"webhooks": {}})", "invalid type: map, expected a sequence"},
        {R"("integrations": {"webhooks": ["hook"]})", "invalid type: string \"hook\", expected struct Webhook"},
        {R"("integrations": {"webhooks": [null]})", "invalid type: null, expected struct Webhook"},
        {R"("usage": {"prices": null})", "invalid type: null, expected a map"},
        {R"("usage": {"prices": {"groq": null}})", "invalid type: null, expected struct Price"},
        {R"("usage": {"prices": {"groq": [1, 2, 3, 4]}})", "invalid length 4, expected fewer elements in array"},
        {R"("usage": {"prices": {"groq": {"per_hour": "0.04"}}})", "invalid type: string \"0.04\", expected f64"},
        {R"("usage": {"prices_set": null})", "invalid type: null, expected a string"},
        {R"("search": {"templates": [{"passages": 30.0}]})", "invalid type: floating point `30.0`, expected u32"},
        {R"("search": {"templates": [{"passages": "30"}]})", "invalid type: string \"30\", expected u32"},
        {R"("search": {"templates": ["quick"]})", "invalid type: string \"quick\", expected struct AskTemplate"},
        {R"("search": {"deep_llm": null, "deep_model": null})", "invalid type: null, expected a string"},
        {R"("connectors": {"mcp": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"("onboarding": {"step": -1})", "invalid value: integer `-1`, expected u32"},
        {R"("privacy": {"milestones_sent": ["setup_done", 3]})", "invalid type: integer `3`, expected a string"},
        {R"("voices": {"consent_at": false})", "invalid type: boolean `false`, expected a string"},
    };
    for (const auto& c : cases) {
        auto s = read(c.members);
        ASSERT_FALSE(s.ok()) << c.members;
        EXPECT_EQ(s.error().message, c.message) << c.members;
    }
}

TEST(SectionsReader, ABadValueMakesSettingsJsonDamaged) {
    const char* const bad[] = {
        R"("general": {"home_range": "All"})",
        R"("dictionary": {"replacements": [{"heard": "teh"}]})",
        R"("usage": {"prices": {"groq": {"per_hour": "0.04"}}})",
        R"("integrations": {"webhooks": [null]})",
        R"("usage": {"prices": {"groq": null}})",
    };
    for (const char* members : bad) {
        testkit::TempDir tmp;
        const std::string text = std::string(R"({"schema": 8, "profile": {"name": "Ann"}, )") + members + "}";
        testkit::write_text(tmp / "settings.json", text);
        FakeClock clock;
        Settings s = load(tmp.path(), clock);
        EXPECT_EQ(s.profile.name, "") << members;  // nothing of the damaged file is applied
        EXPECT_EQ(testkit::read_text(tmp / "settings.json.bad-1800000000"), text) << members;
    }
}

TEST(SectionsReader, MissingSectionsAndKeysTakeTheirDefaults) {
    Settings s = read_ok(R"("general": {"history_limit": 0}, "usage": {}, "search": {}, "privacy": {}, "connectors": {})");
    Settings d = Settings::defaults();
    EXPECT_EQ(s.general.history_limit, 0u);
    s.general.history_limit = d.general.history_limit;
    EXPECT_EQ(s, d);
    EXPECT_EQ(s.usage.prices.size(), 7u);
    EXPECT_EQ(s.usage.prices_set, "2026-10-05");
}

TEST(SectionsReader, AcceptedFormsAreKeptAsRead) {
    Settings s = read_ok(R"(
        "dictionary": {"vocabulary": ["Quevra", "Quevra"], "replacements": [["teh", "the"], {"heard": "", "write": "x", "extra": 1}]},
        "updates": {"channel": {"dev": null}, "last_checked": "yesterday"},
        "integrations": {"webhooks": [{"id": "x y", "kind": "fax", "header": "X Bad", "include": {"transcript": true}}, {"id": "x y"}]},
        "onboarding": {"completed": true},
        "voices": {"enabled": true},
        "search": {"deep_llm": "", "default_answer": "briefing", "folders": ["/a", "/a"]},
        "privacy": [false, "not-an-id", false, ["setup_done", "setup_done"]],
        "usage": {"prices": {"zz": {"per_hour": -2}, "groq": [0.5], "aa": {}}}
    )");
    EXPECT_EQ(s.dictionary.vocabulary, (std::vector<std::string>{"Quevra", "Quevra"}));
    EXPECT_EQ(s.dictionary.replacements, (std::vector<Replacement>{{"teh", "the"}, {"", "x"}}));
    EXPECT_EQ(s.updates.channel, UpdateChannel::Dev);
    EXPECT_EQ(s.updates.last_checked, "yesterday");
    EXPECT_FALSE(s.updates.auto_restart_when_idle.has_value());
    ASSERT_EQ(s.integrations.webhooks.size(), 2u);
    const Webhook& w = s.integrations.webhooks[0];
    EXPECT_EQ(w.kind, "fax");
    EXPECT_EQ(w.header, "X Bad");
    EXPECT_TRUE(w.include.summary && w.include.action_items && w.include.transcript);
    EXPECT_FALSE(w.include.decisions || w.include.notes || w.include.images);
    EXPECT_EQ(s.integrations.webhooks[1].include, Include{});
    EXPECT_TRUE(s.onboarding.completed);
    EXPECT_EQ(s.onboarding.step, 0u);
    EXPECT_FALSE(s.voices.consent_at.has_value());
    EXPECT_EQ(s.search.deep_llm, std::optional<std::string>(""));
    EXPECT_EQ(s.search.default_answer, "briefing");
    EXPECT_FALSE(s.privacy.usage_counts);
    EXPECT_EQ(s.privacy.install_id, "not-an-id");
    EXPECT_EQ(s.privacy.milestones_sent, (std::vector<std::string>{"setup_done", "setup_done"}));
    ASSERT_EQ(s.usage.prices.size(), 3u);
    EXPECT_EQ(s.usage.prices["groq"], (Price{0.5, std::nullopt, std::nullopt}));
    EXPECT_EQ(s.usage.prices["zz"].per_hour, -2.0);

    // Written back: every key, in table order, values as read.
    const std::string out = s.to_json();
    for (const char* part : {
             R"("dictionary":{"vocabulary":["Quevra","Quevra"],"replacements":[{"heard":"teh","write":"the"},{"heard":"","write":"x"}]})",
             R"("updates":{"channel":"dev","auto_restart_when_idle":null,"channel_chosen":false,"last_checked":"yesterday"})",
             R"({"id":"x y","name":"","kind":"fax","auto":false,"on_update":false,"include":{"summary":true,"action_items":true,"decisions":false,"transcript":true,"notes":false,"images":false},"tags":[],"templates":[],"header":"X Bad"})",
             R"("usage":{"prices":{"aa":{"per_hour":null,"in_per_m":null,"out_per_m":null},"groq":{"per_hour":0.5,"in_per_m":null,"out_per_m":null},"zz":{"per_hour":-2.0,"in_per_m":null,"out_per_m":null}},"prices_set":"2026-10-05"})",
             R"("deep_llm":"","deep_model":"","quick_llm":null)",
             R"("privacy":{"usage_counts":false,"install_id":"not-an-id","first_ping_pending":false,"milestones_sent":["setup_done","setup_done"],"milestones_pending":[],"milestones_seeded":false})",
         })
        EXPECT_NE(out.find(part), std::string::npos) << part;
}

TEST(SectionsReader, PrivacyAsAnArrayOfOneValue) {
    Settings s = read_ok(R"("privacy": [false])");
    Privacy want;
    want.usage_counts = false;
    EXPECT_EQ(s.privacy, want);
}

TEST(SectionsReader, PricesKeepWholeNumbersAsDoubles) {
    Settings s = read_ok(R"("usage": {"prices": {"groq": {"per_hour": 2, "in_per_m": 1e-1, "out_per_m": 0.075}}})");
    EXPECT_NE(s.to_json().find(R"("groq":{"per_hour":2.0,"in_per_m":0.1,"out_per_m":0.075})"), std::string::npos);
    Settings e = read_ok(R"("usage": {"prices": {}})");
    EXPECT_TRUE(e.usage.prices.empty());
    EXPECT_NE(e.to_json().find(R"("usage":{"prices":{},"prices_set":"2026-10-05"})"), std::string::npos);
}

TEST(SectionsReader, GeneralIsWrittenInTableOrder) {
    Settings s = read_ok(R"("general": {"home_range": "7d", "tray_notice_shown": true, "pill_position": {"top": null}})");
    EXPECT_NE(s.to_json().find(R"("general":{"start_with_windows":true,"start_minimized":true,"show_idle_pill":false,)"
                               R"("pill_position":"top","history_limit":1000,"tray_notice_shown":true,"home_range":"7d"})"),
              std::string::npos);
}

TEST(SectionsReader, AutomaticRestartInForce) {
    struct Case {
        UpdateChannel channel;
        std::optional<bool> stored;
        bool in_force;
    };
    const Case cases[] = {
        {UpdateChannel::Dev, std::nullopt, true},  {UpdateChannel::Stable, std::nullopt, false},
        {UpdateChannel::Dev, false, false},        {UpdateChannel::Stable, true, true},
        {UpdateChannel::Dev, true, true},          {UpdateChannel::Stable, false, false},
    };
    for (const auto& c : cases) {
        Updates u;
        u.channel = c.channel;
        u.auto_restart_when_idle = c.stored;
        EXPECT_EQ(u.auto_restart_in_force(), c.in_force);
    }
}

}  // namespace
}  // namespace mondrel::settings
