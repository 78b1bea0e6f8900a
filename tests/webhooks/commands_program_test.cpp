// The webhook commands in the running program: a headless test copy with a gnome-keyring of its
// own (run through tests/keys/keyring_session.sh; skipped without it), asked over its loopback
// bridge the way the webhooks page and the note page ask, posting to a receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "net/fake_server.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"
#include "webhooks/delivery.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;
using json::Json;
using testkit::wait_for;

namespace {

int64_t insert_ready_note(const stdfs::path& db_path) {
    auto db = notes::open_notes_db(db_path);
    EXPECT_TRUE(db.ok());
    notes::Note n;
    n.created_at = "2026-12-16T10:00:00+00:00";
    n.title = "Harbour lights plan";
    n.status = "ready";
    n.source = "manual";
    n.template_id = "meeting-notes";
    n.summary = "## Overview\nThe lights go up in spring.";
    n.speakers = {notes::Speaker{"me", 1, "Iris Vale", true, "", false}};
    n.segments = {notes::Segment{0, 2000, "me", "Spring it is.", std::nullopt}};
    return notes::insert_note(**db, n).value();
}

}  // namespace

TEST(WebhookProgram, SaveTestSendAndDeleteThroughTheBridge) {
    if (!std::getenv("MONDREL_KEYRING_SESSION")) GTEST_SKIP() << "needs keyring_session.sh";
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json",
                        Json{{"notes", {{"folder", (d / "Notes").string()}}}}.dump());
    const int64_t note = insert_ready_note(data / "notes.db");
    testnet::FakeServer rx;
    rx.set_default({200, {}, "received"});

    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_KEYS_SERVICE", "com.example.webhook-cmds"}, {"MONDREL_TONES_SILENT", "1"}};
    o.read_limit = 30s;
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    auto post = [&](const std::string& name, const Json& body) { return p.post(name, body.dump()); };

    const Json hook = {{"id", "webhook-1"}, {"name", "Harbour team"}, {"kind", "generic"}, {"header", "X-Team"}};
    auto saved = post("webhook_save", {{"webhook", hook}, {"url", rx.url("/in")}, {"secret", "harbour-key"}, {"headerValue", "crew-7"}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string file = testkit::read_text(data / "settings.json");
    EXPECT_NE(file.find("Harbour team"), std::string::npos);
    for (const std::string& secret : {rx.url("/in"), std::string("harbour-key"), std::string("crew-7")})
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;

    // The status reads the three entries back from the keyring.
    testkit::HeadlessProgram::Reply status;
    ASSERT_TRUE(wait_for([&] { return (status = post("webhooks_status", Json::object())).status == 200; }, 20s)) << status.body;
    EXPECT_EQ(status.body, R"([{"id":"webhook-1","has_url":true,"has_secret":true,"has_header":true,"waiting":0,"last":null}])");

    // A test delivery arrives signed with the stored secret and carries the custom header.
    auto tested = post("webhook_test", {{"webhook", hook}});
    ASSERT_EQ(tested.status, 200) << tested.body;
    EXPECT_EQ(tested.body, R"({"status":200,"body":"received"})");
    ASSERT_TRUE(rx.wait_requests(1, 5s));
    auto r = rx.requests()[0];
    EXPECT_EQ(r.target, "/in");
    EXPECT_EQ(r.header("X-Quevra-Signature"), "sha256=" + notes::webhooks::signature("harbour-key", r.body));
    EXPECT_EQ(r.header("X-Team"), "crew-7");
    EXPECT_EQ(json::parse(r.body).value()["note"]["title"], "Platform stand-up (test)");

    // The note sent now, and its delivery shown on the note page.
    auto sent = post("notes_send_webhook", {{"id", note}, {"webhook", "webhook-1"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.body, "null");
    ASSERT_TRUE(rx.wait_requests(2, 5s));
    EXPECT_EQ(json::parse(rx.requests()[1].body).value()["note"]["title"], "Harbour lights plan");
    auto rows = json::parse(post("notes_deliveries", {{"id", note}}).body).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["detail"], "Delivered");
    EXPECT_EQ(rows[0]["auto"], false);

    // Deleted: gone from the keyring and the settings; its log stays.
    ASSERT_EQ(post("webhook_delete", {{"id", "webhook-1"}}).status, 200);
    EXPECT_EQ(post("webhooks_status", Json::object()).body, "[]");
    EXPECT_EQ(json::parse(post("webhook_log", {{"id", "webhook-1"}}).body).value().size(), 1u);
    auto again = post("webhook_test", {{"webhook", hook}});
    EXPECT_EQ(again.body, R"("Paste the webhook URL")");
    EXPECT_EQ(testkit::read_text(data / "settings.json").find("webhook-1"), std::string::npos);
    EXPECT_TRUE(p.end());
}

// The outbox thread of the running program with a notes.db that refuses to remove entries (a
// trigger stands in for a failing disk): the delivery arrives once, later passes log the kept
// outcome and post nothing, and once the database takes writes again the outcome is written.
TEST(WebhookProgram, AnOutcomeTheDatabaseRefusesIsNotPostedAgain) {
    if (!std::getenv("MONDREL_KEYRING_SESSION")) GTEST_SKIP() << "needs keyring_session.sh";
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    testkit::write_text(data / "settings.json", Json{{"notes", {{"folder", (d / "Notes").string()}}}}.dump());
    const int64_t note = insert_ready_note(data / "notes.db");
    auto run_sql = [&](const std::string& sql) {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((**db).run(sql).ok()) << sql;
    };
    testnet::FakeServer rx;
    rx.set_default({200, {}, "received"});

    testkit::HeadlessOptions o;
    o.env = {{"MONDREL_KEYS_SERVICE", "com.example.webhook-refused"}, {"MONDREL_TONES_SILENT", "1"}};
    o.read_limit = 30s;
    testkit::HeadlessProgram p(data, d.path(), o);
    ASSERT_TRUE(p.ready()) << p.error();
    auto post = [&](const std::string& name, const Json& body) { return p.post(name, body.dump()); };
    const Json hook = {{"id", "webhook-1"}, {"name", "Harbour team"}, {"kind", "generic"}};
    ASSERT_EQ(post("webhook_save", {{"webhook", hook}, {"url", rx.url("/in")}}).status, 200);
    ASSERT_TRUE(wait_for([&] { return post("webhooks_status", Json::object()).status == 200; }, 20s));

    run_sql("CREATE TRIGGER refuse BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
    auto queued = post("webhook_resend", {{"note", note}, {"webhook", "webhook-1"}, {"event", "note.completed"}});
    ASSERT_EQ(queued.status, 200) << queued.body;
    ASSERT_TRUE(rx.wait_requests(1, 10s));
    const stdfs::path log = data / "logs" / "mondrel.log";
    EXPECT_TRUE(wait_for([&] { return testkit::read_text(log).find("still not written, nothing more is posted for now: disk went away") != std::string::npos; }, 15s))
        << testkit::read_text(log);
    EXPECT_EQ(rx.requests().size(), 1u);

    run_sql("DROP TRIGGER refuse");
    EXPECT_TRUE(wait_for([&] { return json::parse(post("notes_deliveries", {{"id", note}}).body).value().size() == 1; }, 15s));
    auto rows = json::parse(post("notes_deliveries", {{"id", note}}).body).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["detail"], "Delivered");
    EXPECT_EQ(json::parse(post("webhooks_status", Json::object()).body).value()[0]["waiting"], 0);
    EXPECT_EQ(rx.requests().size(), 1u);
    EXPECT_TRUE(p.end());
}
