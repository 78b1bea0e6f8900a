// The webhook kinds, the address each accepts, the note filters and the stored record's forms.
#include <gtest/gtest.h>

#include "settings/codec.hpp"
#include "webhooks/kinds.hpp"

namespace mondrel::notes::webhooks {
namespace {

const std::string kNotUrl = "That isn't a URL";
const std::string kHttps = "Use an https:// URL";
const std::string kDiscord = "Paste the Discord webhook URL (https://discord.com/api/webhooks/\u2026)";
const std::string kSlack = "Paste the Slack webhook URL (https://hooks.slack.com/services/\u2026)";
const std::string kTelegram = "Paste https://api.telegram.org/bot<token>/sendMessage?chat_id=<chat id>";

TEST(WebhookKinds, StoredNamesAreExact) {
    EXPECT_EQ(parse_kind("discord"), Kind::Discord);
    EXPECT_EQ(parse_kind("make"), Kind::Make);
    EXPECT_EQ(parse_kind("n8n"), Kind::N8n);
    EXPECT_EQ(parse_kind("Slack"), std::nullopt);
    EXPECT_EQ(parse_kind(""), std::nullopt);
    EXPECT_EQ(parse_kind(" slack"), std::nullopt);
    for (Kind k : {Kind::Discord, Kind::Generic, Kind::Slack, Kind::Telegram, Kind::N8n, Kind::Zapier, Kind::Make})
        EXPECT_EQ(parse_kind(kind_name(k)), k);
}

TEST(WebhookKinds, AddressRulesAndTheirSentences) {
    struct Case {
        Kind kind;
        std::string url;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {Kind::Generic, "  https://hooks.example.net/in  ", std::nullopt},
        {Kind::Generic, "not a url", kNotUrl},
        {Kind::Generic, "", kNotUrl},
        {Kind::Generic, "https://exa mple.net/x", kNotUrl},
        {Kind::Generic, "HTTPS://HOOKS.EXAMPLE.NET/In", std::nullopt},
        {Kind::Generic, "HTTP://LOCALHOST:5678/x", std::nullopt},
        {Kind::N8n, "http://localhost:5678/webhook/abc", std::nullopt},
        {Kind::Make, "http://127.0.0.1/x", std::nullopt},
        {Kind::Zapier, "http://127.1/x", std::nullopt},  // IPv4 written short comes out dotted
        {Kind::Generic, "http://10.0.0.1/x", kHttps},
        {Kind::Generic, "http://hooks.example.net/x", kHttps},
        {Kind::Generic, "ftp://hooks.example.net/x", kHttps},
        {Kind::Generic, "https://user:pw@hooks.example.net/x", std::nullopt},
        {Kind::Generic, "https://hooks.example.net/a b", std::nullopt},  // sent as a%20b
        {Kind::Generic, "https:hooks.example.net/x", std::nullopt},
        {Kind::Generic, "mailto:someone@example.net", kHttps},
        {Kind::Generic, "localhost:5678/x", kHttps},  // "localhost" is read as a scheme
        {Kind::Generic, "https://", kNotUrl},
        {Kind::Slack, "https://hooks.slack.com", std::nullopt},
        {Kind::Slack, "https://hooks.slack.com/services/T/B/X", std::nullopt},
        {Kind::Slack, "http://hooks.slack.com/services/T/B/X", kSlack},
        {Kind::Slack, "https://slack.com/services/T", kSlack},
        {Kind::Slack, "nope", kNotUrl},
        {Kind::Discord, "https://discord.com/api/webhooks/1/abc", std::nullopt},
        {Kind::Discord, "https://canary.discord.com/api/webhooks/1/abc", std::nullopt},
        {Kind::Discord, "https://ptb.discord.com/api/webhooks/1/abc", std::nullopt},
        {Kind::Discord, "https://discordapp.com/api/webhooks/1/abc", std::nullopt},
        {Kind::Discord, "https://Discord.COM/api/webhooks/1/abc", std::nullopt},
        {Kind::Discord, "https://discord.com/api/webhooks", kDiscord},
        {Kind::Discord, "https://beta.discord.com/api/webhooks/1/abc", kDiscord},
        {Kind::Discord, "http://discord.com/api/webhooks/1/abc", kDiscord},
        {Kind::Telegram, "https://api.telegram.org/bot1:x/sendMessage?chat_id=5", std::nullopt},
        {Kind::Telegram, "https://api.telegram.org/bot1:x/sendMessage?parse_mode=HTML&chat_id=5", std::nullopt},
        {Kind::Telegram, "https://api.telegram.org/bot1:x/sendMessage", kTelegram},
        {Kind::Telegram, "https://api.telegram.org/bot1:x/sendMessage?parse_mode=HTML", kTelegram},
        {Kind::Telegram, "https://api.telegram.org/bot1:x/getMe?chat_id=5", kTelegram},
        {Kind::Telegram, "http://api.telegram.org/bot1:x/sendMessage?chat_id=5", kTelegram},
    };
    for (const auto& c : cases) EXPECT_EQ(check_url(c.kind, c.url), c.answer) << kind_name(c.kind) << " " << c.url;
}

TEST(WebhookKinds, AddressAsSent) {
    EXPECT_EQ(normalized_url(" https://Hooks.example.net/a b?x=1 "), "https://Hooks.example.net/a%20b?x=1");
    EXPECT_EQ(normalized_url("https:hooks.example.net/x"), "https://hooks.example.net/x");
    EXPECT_EQ(normalized_url("mailto:someone@example.net"), std::nullopt);
    EXPECT_EQ(normalized_url("not a url"), std::nullopt);
}

TEST(WebhookKinds, TagAndTemplateFilters) {
    Note note;
    note.tags = {"finance", "q4"};
    note.template_id = "meeting-notes";
    Note untagged;
    untagged.template_id = "one-on-one";
    struct Case {
        std::vector<std::string> tags, templates;
        const Note* note;
        bool matches;
    };
    const Case cases[] = {
        {{}, {}, &note, true},
        {{}, {}, &untagged, true},
        {{"##FINANCE"}, {}, &note, true},
        {{"sales", "Q4"}, {}, &note, true},
        {{"sales"}, {}, &note, false},
        {{" finance"}, {}, &note, false},
        {{"finance"}, {}, &untagged, false},
        {{}, {"meeting-notes"}, &note, true},
        {{}, {"Meeting-Notes"}, &note, false},
        {{"finance"}, {"one-on-one"}, &note, false},
        {{"finance"}, {"one-on-one", "meeting-notes"}, &note, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_note(c.tags, c.templates, *c.note), c.matches)
            << (c.tags.empty() ? "" : c.tags[0]) << " / " << (c.templates.empty() ? "" : c.templates[0]);
}

TEST(WebhookKinds, StoredRecordForms) {
    auto read = [](const std::string& text) { return settings::Codec<settings::Webhook>::read(json::parse(text).value()); };

    auto array_form = read(R"(["webhook-7", "Team", "slack", true, false, {"transcript": true}, ["a"], [], " X-Team "])");
    ASSERT_TRUE(array_form.ok()) << array_form.error().message;
    EXPECT_EQ(array_form->id, "webhook-7");
    EXPECT_TRUE(array_form->auto_send);
    EXPECT_TRUE(array_form->include.transcript);
    EXPECT_TRUE(array_form->include.summary);  // a missing flag keeps its own default
    EXPECT_EQ(array_form->header, " X-Team ");

    auto shorter = read(R"(["webhook-8", "Short"])");
    ASSERT_TRUE(shorter.ok());
    EXPECT_EQ(shorter->kind, "");
    EXPECT_EQ(shorter->include, settings::Include{});

    auto surplus = read(R"(["webhook-9", "", "generic", false, false, {}, [], [], "", "extra"])");
    ASSERT_FALSE(surplus.ok());
    EXPECT_EQ(surplus.error().message, "invalid length 10, expected fewer elements in array");

    auto no_include = read(R"({"id": "webhook-1", "kind": "Slack", "unknown": 1})");
    ASSERT_TRUE(no_include.ok());
    EXPECT_EQ(no_include->include, settings::Include{});
    EXPECT_FALSE(no_include->include.decisions);
    EXPECT_EQ(parse_kind(no_include->kind), std::nullopt);
}

}  // namespace
}  // namespace mondrel::notes::webhooks
