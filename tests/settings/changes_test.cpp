// Changes other parts make to these sections: the front end's copy, the webhook upsert, the
// voices switch, and the time stamps they write.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <string>

#include "core/json.hpp"
#include "settings/codec.hpp"
#include "settings/settings.hpp"
#include "testkit/testkit.hpp"

namespace mondrel::settings {
namespace {

using std::chrono::system_clock;

// A moment given as seconds and nanoseconds since 1970.
system_clock::time_point at(int64_t secs, int64_t nanos = 0) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Sets TZ for the object's life (POSIX form, no time zone database needed).
struct TzReread {
    ~TzReread() { tzset(); }
};
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) : env_("TZ", tz) { tzset(); }

private:
    TzReread reread_;  // destroyed last: re-reads TZ once env_ has put it back
    testkit::ScopedEnv env_;
};

TEST(FrontEndCopy, KeepsTheBackEndPrivacyKeysAndTakesTheRest) {
    Settings current = Settings::defaults();
    current.privacy.install_id = "0d9f2c1a-3b4e-4f5a-8b6c-7d8e9f0a1b2c";
    current.privacy.first_ping_pending = true;
    current.privacy.milestones_sent = {"setup_done"};
    current.privacy.milestones_pending = {"first_note"};
    current.privacy.milestones_seeded = true;
    current.voices.enabled = true;
    current.voices.consent_at = "2026-01-02T03:04:05+01:00";

    Json page = json::parse(current.to_json()).value();
    page.erase("voices");
    page["privacy"] = Json{{"usage_counts", false},
                           {"install_id", "11111111-1111-4111-8111-111111111111"},
                           {"first_ping_pending", false},
                           {"milestones_sent", Json::array()},
                           {"milestones_pending", Json::array({"x"})},
                           {"milestones_seeded", false}};
    page["search"]["templates"] = Json::array();
    page["search"]["default_answer"] = "deep";

    auto next = Settings::from_value(page);
    ASSERT_TRUE(next.ok()) << next.error().message;
    keep_backend_privacy(*next, current);

    EXPECT_FALSE(next->privacy.usage_counts);
    EXPECT_EQ(next->privacy.install_id, current.privacy.install_id);
    EXPECT_TRUE(next->privacy.first_ping_pending);
    EXPECT_EQ(next->privacy.milestones_sent, current.privacy.milestones_sent);
    EXPECT_EQ(next->privacy.milestones_pending, current.privacy.milestones_pending);
    EXPECT_TRUE(next->privacy.milestones_seeded);
    EXPECT_EQ(next->voices, Voices{});                 // a missing section takes its defaults
    EXPECT_TRUE(next->search.templates.empty());       // no repairs on the front end's copy
    EXPECT_EQ(next->search.default_answer, "deep");
}

TEST(FrontEndCopy, AMalformedValueFailsTheWholeCopy) {
    Json page = json::parse(Settings::defaults().to_json()).value();
    page["usage"]["prices"]["groq"]["per_hour"] = "0.04";
    auto next = Settings::from_value(page);
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message, "invalid type: string \"0.04\", expected f64");
}

TEST(WebhookUpsert, AppendsNewIdsAndReplacesOldOnesInPlace) {
    Settings s = Settings::defaults();
    Webhook a, b;
    a.id = "webhook-1";
    a.name = "A";
    b.id = "webhook-2";
    b.name = "B";
    upsert_webhook(s, a);
    upsert_webhook(s, b);
    Webhook a2 = a;
    a2.name = "A again";
    a2.kind = "slack";
    upsert_webhook(s, a2);
    ASSERT_EQ(s.integrations.webhooks.size(), 2u);
    EXPECT_EQ(s.integrations.webhooks[0], a2);
    EXPECT_EQ(s.integrations.webhooks[1], b);
}

TEST(WebhookUpsert, CommandTextRefusesARepeatedKey) {
    auto w = deserialize_text<Webhook>(R"({"id": "webhook-1", "include": {"summary": false, "summary": true}})");
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message, "duplicate field `summary`");
    auto ok = deserialize_text<Webhook>(R"({"id": "webhook-1", "auto": true})");
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok->auto_send);
    EXPECT_EQ(ok->include, Include{});
}

TEST(VoicesSwitch, TheFirstSwitchOnStampsTheConsentTime) {
    ScopedTz tz("XYZ-5:30");
    Settings s = Settings::defaults();
    switch_voices(s, true, at(1781625600, 120'000'000));  // 2026-06-16T16:00:00.12Z
    EXPECT_TRUE(s.voices.enabled);
    EXPECT_EQ(s.voices.consent_at, "2026-06-16T21:30:00.12+05:30");
    switch_voices(s, false, at(1781629200));
    EXPECT_FALSE(s.voices.enabled);
    switch_voices(s, true, at(1781632800));
    EXPECT_TRUE(s.voices.enabled);
    EXPECT_EQ(s.voices.consent_at, "2026-06-16T21:30:00.12+05:30");

    Settings off = Settings::defaults();
    switch_voices(off, false, at(1781625600));
    EXPECT_FALSE(off.voices.consent_at.has_value());
}

TEST(Stamps, LocalAndUtcForms) {
    {
        ScopedTz tz("UTC0");
        EXPECT_EQ(local_stamp(at(1781625600)), "2026-06-16T16:00:00Z");
    }
    {
        ScopedTz tz("ABC+3");
        EXPECT_EQ(local_stamp(at(1781625600, 1'234'567'00)), "2026-06-16T13:00:00.1234567-03:00");
    }
    ScopedTz tz("XYZ-5:30");
    EXPECT_EQ(utc_stamp(at(1781625600)), "2026-06-16T16:00:00Z");
    EXPECT_EQ(utc_stamp(at(1781625603, 123'456'700)), "2026-06-16T16:00:03.1234567Z");
    EXPECT_EQ(utc_stamp(at(1781625603, 500'000'000)), "2026-06-16T16:00:03.5Z");
}

}  // namespace
}  // namespace mondrel::settings
