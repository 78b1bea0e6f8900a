// The bodies sent to webhooks: golden bodies of the test send's sample note, the summary withheld
// after someone was left out, the message limits, the Discord embeds, the transcript size limit
// and the small rules (ids, seconds, decisions, typed notes).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "net/http.hpp"
#include "testkit/fake_clock.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/kinds.hpp"
#include "webhooks/payload.hpp"
#include "webhooks/fixture.hpp"

namespace mondrel::notes::webhooks {
namespace {

using json::Json;
using testing::hook;
using testing::ready_note;

constexpr const char* kSentAt = "2027-01-15T08:00:00Z";

std::string golden(const std::string& name) {
    std::ifstream in(std::string(WEBHOOKS_GOLDEN_DIR) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The program's version changes with every release: the files hold a stand-in.
    const std::string mark = "{version}";
    if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), net::program_version());
    return text;
}

std::string body(const settings::Webhook& w, const Note& n, const settings::Settings& s = settings::Settings::defaults()) {
    auto b = body_for(s, w, n, "note.completed", kSentAt);
    EXPECT_TRUE(b.ok()) << (b ? "" : b.error().message);
    return b ? *b : std::string();
}

size_t chars(const std::string& s) { return text::decode(s).size(); }

TEST(WebhookBodies, SampleNoteGoldens) {
    settings::Webhook generic = hook("webhook-1", "generic");
    EXPECT_EQ(body(generic, sample_note()), golden("generic-default.json"));
    settings::Webhook every = hook("webhook-2", "n8n");
    every.include = settings::Include{true, true, true, true, true, true};
    EXPECT_EQ(body(every, sample_note()), golden("generic-every-flag.json"));
    EXPECT_EQ(body(hook("webhook-3", "slack"), sample_note()), golden("slack.json"));
    EXPECT_EQ(body(hook("webhook-4", "telegram"), sample_note()), golden("telegram.json"));
    EXPECT_EQ(body(hook("webhook-5", "discord"), sample_note()), golden("discord.json"));
}

TEST(WebhookBodies, TemplateIdBecomesItsNameAndUnknownKindsAreRefused) {
    settings::Settings s = settings::Settings::defaults();
    s.notes.templates.push_back(settings::Template{});
    s.notes.templates.back().id = "retro";
    s.notes.templates.back().name = "Retro board";
    Note n = ready_note();
    n.template_id = "retro";
    EXPECT_EQ(json::parse(body(hook("w", "zapier"), n, s)).value()["note"]["template"], "Retro board");
    n.template_id = "gone";
    EXPECT_EQ(json::parse(body(hook("w", "zapier"), n, s)).value()["note"]["template"], "gone");
    for (const char* kind : {"Slack", "", "fax"}) {
        auto b = body_for(s, hook("w", kind), n, "note.completed", kSentAt);
        ASSERT_FALSE(b.ok());
        EXPECT_EQ(b.error().message, kUnknownKind);
    }
}

TEST(WebhookBodies, SummaryWithheldWhileSomeoneLeftOutWaitsForItsRewrite) {
    Note n = sample_note();
    n.exclusions.pending = "excluded";
    settings::Webhook generic = hook("w", "generic");
    generic.include.decisions = true;
    Json g = json::parse(body(generic, n)).value();
    EXPECT_EQ(g["note"]["summary_md"], "");
    EXPECT_EQ(g["note"]["action_items"], Json::array());
    EXPECT_EQ(g["note"]["decisions"], Json::array());
    for (const char* kind : {"slack", "telegram"}) {
        std::string message = json::parse(body(hook("w", kind), n)).value()["text"];
        EXPECT_TRUE(text::ends_with(message, "\n\nNo summary.")) << kind << ": " << message;
    }
    Json d = json::parse(body(hook("w", "discord"), n)).value();
    ASSERT_EQ(d["embeds"].size(), 1u);
    EXPECT_EQ(d["embeds"][0]["description"], "No summary.");

    n.exclusions.pending = "included";  // brought back: the summary is sent again
    EXPECT_NE(json::parse(body(generic, n)).value()["note"]["summary_md"], "");
}

TEST(WebhookBodies, NoSummaryYet) {
    Note n = sample_note();
    n.summary.reset();
    for (const char* kind : {"slack", "telegram", "discord"}) {
        auto b = body_for(settings::Settings::defaults(), hook("w", kind), n, "note.completed", kSentAt);
        ASSERT_FALSE(b.ok()) << kind;
        EXPECT_EQ(b.error().message, kNoSummaryYet);
    }
    Json g = json::parse(body(hook("w", "generic"), n)).value();
    EXPECT_EQ(g["note"]["summary_md"], "");
    EXPECT_EQ(g["note"]["action_items"].size(), 1u);  // nothing withheld: there is just no summary
}

TEST(WebhookBodies, MessageTextsAreClippedByCharacters) {
    Note n = ready_note();
    std::string line(99, 'x');
    std::string summary;
    while (chars(summary) < 40'000) summary += "\u00e9" + line + "\n";  // two bytes for the first of each line
    n.summary = summary;
    std::string slack = json::parse(body(hook("w", "slack"), n)).value()["text"];
    EXPECT_LE(chars(slack), 39'000u);
    EXPECT_GT(chars(slack), 38'800u);
    EXPECT_TRUE(text::ends_with(slack, "\n\u2026"));
    EXPECT_TRUE(text::is_utf8(slack));
    std::string telegram = json::parse(body(hook("w", "telegram"), n)).value()["text"];
    EXPECT_LE(chars(telegram), 4'000u);
    EXPECT_TRUE(text::ends_with(telegram, "\n\u2026"));
}

TEST(WebhookBodies, ClipText) {
    struct Case {
        std::string text;
        size_t limit;
        std::string ending, out;
    };
    const Case cases[] = {
        {"short", 5, "\u2026", "short"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 6, "\u2026", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 6, "\u2026", "\u00e9\u00e9\u00e9\u00e9\u00e9\u2026"},
        {"abcdef\nghijkl", 10, "~", "abcdef~"},       // the line break lies past half: cut there
        {"ab\ncdefghijkl", 10, "~", "ab\ncdefgh~"},   // before half: kept
        {"abc   defg", 7, "~", "abc~"},               // blanks before the ending go
        {"abcdef", 1, "~~", "~~"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.text, c.limit, c.ending), c.out) << c.text;
}

TEST(WebhookBodies, DiscordTitleAndEmbeds) {
    Note n = ready_note(std::string(300, 'T'));
    std::string summary;
    for (int i = 0; i < 90; ++i) summary += std::string(99, 'a' + i % 26) + "\n";  // 9,000 characters
    n.summary = summary;
    Json d = json::parse(body(hook("w", "discord"), n)).value();
    EXPECT_EQ(d["username"], "Quevra Voice");
    EXPECT_EQ(d["allowed_mentions"], (Json{{"parse", Json::array()}}));
    ASSERT_EQ(d["embeds"].size(), 2u);
    const std::string title = d["embeds"][0]["title"];
    EXPECT_EQ(title, std::string(249, 'T') + "\u2026");
    const std::string first = d["embeds"][0]["description"], second = d["embeds"][1]["description"];
    EXPECT_EQ(first.size(), 39u * 100 + 99);  // up to the last line break before character 4,000
    EXPECT_EQ(first.find('\n', first.size() - 99), std::string::npos);
    EXPECT_LE(chars(first) + 1 + chars(second), 5'350u);
    EXPECT_TRUE(text::ends_with(second, "\n\n\u2026 (the full summary is in the note's folder)"));
    EXPECT_FALSE(d["embeds"][0].contains("footer"));
    EXPECT_FALSE(d["embeds"][1].contains("title"));
    EXPECT_EQ(d["embeds"][1]["footer"]["text"],
              "Quevra Voice \u00b7 2026-11-03 14:30 \u00b7 10 min \u00b7 Iris Vale, Speaker 2 \u00b7 #finance");
    EXPECT_EQ(d["embeds"][0]["color"], 2841559);
}

TEST(WebhookBodies, TranscriptLeftOutPastTenMebibytes) {
    settings::Include inc;
    inc.transcript = true;
    auto with_text = [&](size_t len) {
        Note n = ready_note();
        n.segments[1].text = std::string(len, 'w');
        return build_payload(n, inc, "note.completed", kSentAt);
    };
    const size_t base = json::write(with_text(1000)).size();
    const size_t exact = 1000 + (kMaxBodyBytes - base);
    Json at_limit = with_text(exact);
    EXPECT_EQ(json::write(at_limit).size(), kMaxBodyBytes);
    EXPECT_TRUE(at_limit["note"].contains("transcript"));
    EXPECT_FALSE(at_limit["note"].contains("transcript_omitted"));
    Json over = with_text(exact + 1);
    EXPECT_FALSE(over["note"].contains("transcript"));
    EXPECT_EQ(over["note"]["transcript_omitted"], "too_large");
    EXPECT_EQ(over["note"]["summary_md"], at_limit["note"]["summary_md"]);
}

TEST(WebhookBodies, FiftyThousandLines) {
    Note n = ready_note();
    n.segments.clear();
    for (uint64_t i = 0; i < 50'000; ++i) n.segments.push_back(Segment{i * 1000, i * 1000 + 999, i % 2 ? "me" : "s2", "Line.", std::nullopt});
    settings::Webhook w = hook("w", "generic");
    w.include.transcript = true;
    Json b = json::parse(body(w, n)).value();
    EXPECT_EQ(b["note"]["transcript"]["segments"].size(), 50'000u);
    EXPECT_EQ(b["note"]["participants"][1]["talk_sec"], 24'975u);  // 25,000 lines of 999 ms
    EXPECT_FALSE(body(hook("w", "discord"), n).empty());
}

TEST(WebhookBodies, PayloadIdIsStableAndFollowsCreatedAt) {
    Note n = sample_note();
    EXPECT_EQ(payload_id(n), "d43415d6-5cbf-1b96-5d61-e55d23ce3897");
    n.id = 42;
    n.created_at = "2026-11-03T14:30:00+01:00";
    EXPECT_EQ(payload_id(n), "4a4d21d7-580b-eadd-ccdd-2540213fc056");
    Note same_id = n;
    same_id.created_at = "2026-11-03T14:30:01+01:00";
    EXPECT_NE(payload_id(same_id), payload_id(n));
    Note edited = n;
    edited.title = "Other";
    EXPECT_EQ(payload_id(edited), payload_id(n));
}

TEST(WebhookBodies, SecondsAreRoundedOrKeepAFraction) {
    Note n = ready_note();
    n.duration_ms = 1499;
    n.speakers.push_back(Speaker{"s3", 3, " Tova ", false, "", false});
    n.segments = {Segment{0, 4499, "me", "a", std::nullopt}, Segment{5000, 5000, "s2", "b", std::nullopt},
                  Segment{7000, 6000, "s2", "c", std::nullopt}, Segment{10, 1500, "s3", "d", std::nullopt},
                  Segment{7000, 12345, "ghost", "e", std::nullopt}};
    n.typed = {Typed{59'000, " short ", ""}, Typed{3'600'000, "x", "decision"}, Typed{61'000, "y", "callout"},
               Typed{0, "z", "action"}, Typed{1, "q", "aside"}};
    n.images = {Image{"a.png", 1999, "  Whiteboard ", "clipboard"}};
    settings::Include every{true, true, true, true, true, true};
    Json note = build_payload(n, every, "note.updated", kSentAt)["note"];
    EXPECT_EQ(json::write(note["duration_sec"]), "1");
    EXPECT_EQ(json::write(note["participants"]),
              R"([{"is_me":true,"name":"Iris Vale","talk_sec":4},{"is_me":false,"name":"Tova","talk_sec":1}])");
    EXPECT_EQ(json::write(note["transcript"]["segments"][0]), R"({"end":4.499,"speaker":"Iris Vale","start":0.0,"text":"a"})");
    EXPECT_EQ(json::write(note["transcript"]["segments"][1]["start"]), "5.0");
    EXPECT_EQ(note["transcript"]["segments"][1]["speaker"], "Speaker 2");
    EXPECT_EQ(note["transcript"]["segments"][4]["speaker"], "ghost");
    EXPECT_EQ(note["notes_md"],
              "- [00:59] short\n- [1:00:00] **Decision:** x\n- [01:01] **Callout:** y\n- [00:00] **Action:** z\n"
              "- [00:00] **Note:** q");
    EXPECT_EQ(json::write(note["images"]), R"([{"at_sec":1,"caption":"Whiteboard"}])");
    n.duration_ms = 1500;
    EXPECT_EQ(json::write(build_payload(n, {}, "note.completed", kSentAt)["note"]["duration_sec"]), "2");
}

TEST(WebhookBodies, SourceStartAndDecisions) {
    Note n = ready_note();
    settings::Include none{false, false, false, false, false, false};
    auto note_of = [&](const Note& x) { return build_payload(x, none, "note.completed", kSentAt)["note"]; };
    EXPECT_EQ(note_of(n)["source"], "manual");
    n.app = "";
    EXPECT_EQ(note_of(n)["source"], "");
    n.app = "teams";
    EXPECT_EQ(note_of(n)["source"], "teams");
    EXPECT_EQ(json::write(note_of(n)), json::write(note_of(n)));
    EXPECT_FALSE(note_of(n).contains("summary_md"));
    EXPECT_FALSE(note_of(n).contains("action_items"));

    const std::pair<std::string, std::string> starts[] = {
        {"2026-11-03T14:30:00+01:00", "2026-11-03T13:30:00Z"},
        {"2026-11-03T00:30:00.250+02:00", "2026-11-02T22:30:00.25Z"},
        {"2026-11-03T14:30:00Z", "2026-11-03T14:30:00Z"},
        {"yesterday", "yesterday"},
    };
    for (const auto& [in, out] : starts) EXPECT_EQ(started_at(in), out) << in;

    EXPECT_EQ(decisions("## Overview\n- not this\n## Decisions\r\n- Ship on Friday\r\n  - Keep the name \n-\n- none.\n- NONE.\n"
                        "text\n##  decisions \n- Again\n## Next\n- no"),
              (std::vector<std::string>{"Ship on Friday", "Keep the name", "Again"}));
    EXPECT_TRUE(decisions("# Decisions\n- no").empty());
}

}  // namespace
}  // namespace mondrel::notes::webhooks
