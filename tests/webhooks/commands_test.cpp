// The webhook commands on an in-process dispatcher: a real notes.db, a fake keyring, settings
// saved to settings.json, and receivers on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "commands_notes/notes_cmds.hpp"
#include "core/log.hpp"
#include "fixture.hpp"
#include "net/fake_server.hpp"
#include "state/app_state.hpp"
#include "testkit/held_secrets.hpp"
#include "webhooks/delivery.hpp"

using namespace mondrel;
using namespace mondrel::notes;
using namespace mondrel::notes::webhooks::testing;
using namespace std::chrono_literals;
using json::Json;

namespace {

constexpr const char* kStillStarting = "Still starting; try again in a moment";

struct Cmds {
    Hooks h;
    std::shared_ptr<state::AppState> app;
    commands::Env env;
    std::unique_ptr<commands::Dispatcher> d;
    bool ready = true;

    explicit Cmds(bool with_engine = true) {
        std::filesystem::create_directories(data());
        app = std::make_shared<state::AppState>(data(), h.settings);
        // The engine reads the same settings the commands change, as in the program.
        h.engine->services.settings = [a = app] { return a->settings(); };
        env.state_registered = true;
        env.state = app.get();
        env.notes_ready = [this] { return ready; };
        if (with_engine) app->set_notes_engine(h.engine);
        d = std::make_unique<commands::Dispatcher>(env);
        commands_notes::register_notes_commands(*d);
    }
    ~Cmds() { d->stop(5s); }

    std::filesystem::path data() const { return h.dir / "data"; }
    std::string settings_file() const { return testkit::read_text(h.dir / "data" / "settings.json"); }

    std::future<commands::Answer> start(std::string_view name, Json args) {
        auto p = std::make_shared<std::promise<commands::Answer>>();
        auto fut = p->get_future();
        EXPECT_TRUE(d->invoke(name, std::move(args), "main", [p](commands::Answer a) { p->set_value(std::move(a)); }));
        return fut;
    }
    commands::Answer call(std::string_view name, Json args, std::chrono::seconds limit = 10s) {
        auto fut = start(name, std::move(args));
        if (fut.wait_for(limit) != std::future_status::ready) return commands::Answer::error("no answer");
        return fut.get();
    }
    std::string err(std::string_view name, Json args) {
        commands::Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, commands::Answer::Kind::Error) << name << " " << a.json_text;
        return a.error_text();
    }
    Json value(std::string_view name, Json args) {
        commands::Answer a = call(name, std::move(args));
        EXPECT_EQ(a.kind, commands::Answer::Kind::Value) << name << " " << a.error_text();
        auto v = json::parse(a.json_text);
        return v ? *v : Json();
    }

    // A saved webhook: the record through the command, its URL and secrets in the keyring.
    void saved(const std::string& id, const std::string& kind, const std::string& url, Json extra = Json::object()) {
        Json args = {{"webhook", {{"id", id}, {"name", "Team " + id}, {"kind", kind}}}, {"url", url}};
        args.update(extra);
        value("webhook_save", args);
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& w : app->settings().integrations.webhooks) out.push_back(w.id);
        return out;
    }
    void delivery(int64_t note, const std::string& hook, const std::string& detail, std::optional<int> status = 200) {
        auto g = h.core->db_lock.lock();
        Delivery row;
        row.note_id = note;
        row.webhook_id = hook;
        row.at = "2026-12-01T10:00:00+00:00";
        row.ok = status && *status < 300;
        row.auto_sent = true;
        row.detail = detail;
        if (status) row.status = static_cast<uint16_t>(*status);
        row.bytes = 42;
        ASSERT_TRUE(record_delivery(***g, row).ok());
    }
    void waiting(int64_t note, const std::string& hook) {
        auto g = h.core->db_lock.lock();
        ASSERT_TRUE((***g).run("INSERT INTO outbox (webhook_id, note_id, event, body, auto, attempts, next_at, created) "
                               "VALUES (?1, ?2, 'note.completed', '{}', 1, 0, 4102444800, 0)",
                               {hook, note})
                        .ok());
    }
};

Json hook_json(const std::string& id, const std::string& kind, const std::string& header = "") {
    return {{"id", id}, {"name", "Ops"}, {"kind", kind}, {"header", header}};
}

// ---- Saving and deleting ----

TEST(WebhookSave, StoresTheSecretsInTheKeyringAndTheRecordInTheSettings) {
    Cmds c;
    c.saved("webhook-1", "generic", "https://hooks.example.net/one");
    log::Capture logs;
    Json s = c.value("webhook_save", {{"webhook", hook_json("webhook-2", "generic", "X-Token")},
                                      {"url", "  https://hooks.example.net/two  "},
                                      {"secret", " s3cr3t-sign "},
                                      {"headerValue", "tok-991"}});
    EXPECT_EQ(keys::get("webhook-2"), "https://hooks.example.net/two");
    EXPECT_EQ(keys::get("webhook-2#secret"), "s3cr3t-sign");
    EXPECT_EQ(keys::get("webhook-2#header"), "tok-991");
    // Appended after the one there, and the answer is the whole settings.
    EXPECT_EQ(c.ids(), (std::vector<std::string>{"webhook-1", "webhook-2"}));
    EXPECT_EQ(s["integrations"]["webhooks"][1]["header"], "X-Token");
    const std::string file = c.settings_file();
    EXPECT_NE(file.find("webhook-2"), std::string::npos);
    for (const char* secret : {"hooks.example.net/two", "s3cr3t-sign", "tok-991"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(logs.contains(secret)) << secret;
    }
    EXPECT_TRUE(logs.contains("webhook webhook-2 saved (generic)"));

    // The same id again replaces its entry in place.
    c.value("webhook_save", {{"webhook", {{"id", "webhook-1"}, {"name", "Renamed"}, {"kind", "n8n"}}}});
    EXPECT_EQ(c.ids(), (std::vector<std::string>{"webhook-1", "webhook-2"}));
    EXPECT_EQ(c.app->settings().integrations.webhooks[0].name, "Renamed");
    EXPECT_EQ(c.app->settings().integrations.webhooks[0].kind, "n8n");
}

TEST(WebhookSave, ABlankValueDeletesASecretAndAMissingOneKeepsIt) {
    struct Case {
        const char* name;
        Json args;
        std::optional<std::string> secret, header;
    };
    const std::vector<Case> cases = {
        {"missing", Json::object(), "old-secret", "old-header"},
        {"null", {{"secret", nullptr}, {"headerValue", nullptr}}, "old-secret", "old-header"},
        {"empty", {{"secret", ""}, {"headerValue", ""}}, std::nullopt, std::nullopt},
        {"blank", {{"secret", "   "}, {"headerValue", " \t"}}, std::nullopt, std::nullopt},
        {"new", {{"secret", "new-secret"}}, "new-secret", "old-header"},
    };
    for (const auto& k : cases) {
        Cmds c;
        c.saved("webhook-7", "generic", "https://hooks.example.net/7", {{"secret", "old-secret"}, {"headerValue", "old-header"}});
        Json args = {{"webhook", hook_json("webhook-7", "generic", "X-Key")}};
        args.update(k.args);
        c.value("webhook_save", args);
        EXPECT_EQ(keys::get("webhook-7#secret"), k.secret) << k.name;
        EXPECT_EQ(keys::get("webhook-7#header"), k.header) << k.name;
        EXPECT_EQ(keys::get("webhook-7"), "https://hooks.example.net/7") << k.name;
    }
}

TEST(WebhookSave, ARefusedSaveChangesNeitherTheKeyringNorTheSettings) {
    struct Case {
        const char* name;
        Json args;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"no URL anywhere", {{"webhook", hook_json("webhook-5", "generic")}, {"secret", "fresh"}, {"headerValue", "fresh"}}, "Paste the webhook URL"},
        {"blank URL", {{"webhook", hook_json("webhook-5", "generic")}, {"url", "  "}, {"secret", "fresh"}}, "Paste the webhook URL"},
        {"http elsewhere", {{"webhook", hook_json("webhook-3", "generic")}, {"url", "http://example.com/h"}, {"secret", ""}, {"headerValue", "fresh"}}, "Use an https:// URL"},
        {"line break", {{"webhook", hook_json("webhook-3", "generic")}, {"url", "https://a.example/h\r\nX-Evil: 1"}, {"secret", "fresh"}}, "That isn't a URL"},
        {"telegram without chat", {{"webhook", hook_json("webhook-3", "telegram")}, {"url", "https://api.telegram.org/bot1:x/sendMessage"}, {"secret", "fresh"}},
         "Paste https://api.telegram.org/bot<token>/sendMessage?chat_id=<chat id>"},
        {"kind case", {{"webhook", hook_json("webhook-3", "Slack")}, {"url", "https://hooks.slack.com/services/T/B/C"}, {"secret", "fresh"}}, "Pick a webhook type"},
        {"kind missing", {{"webhook", {{"id", "webhook-3"}}}, {"url", "https://a.example/h"}, {"secret", "fresh"}}, "Pick a webhook type"},
        {"header blank inside", {{"webhook", hook_json("webhook-3", "generic", "X Token")}, {"secret", "fresh"}}, "A header name has only letters, digits and dashes"},
        {"header underscore", {{"webhook", hook_json("webhook-3", "generic", "X_Token")}, {"secret", "fresh"}}, "A header name has only letters, digits and dashes"},
        {"id prefix only", {{"webhook", hook_json("webhook-", "generic")}, {"secret", "fresh"}}, "Unknown webhook"},
        {"id capital", {{"webhook", hook_json("Webhook-3", "generic")}, {"secret", "fresh"}}, "Unknown webhook"},
        {"id letter after digits", {{"webhook", hook_json("webhook-3a", "generic")}, {"secret", "fresh"}}, "Unknown webhook"},
        {"id other digits", {{"webhook", hook_json("webhook-\u0661", "generic")}, {"secret", "fresh"}}, "Unknown webhook"},
        {"id missing", {{"webhook", {{"kind", "generic"}}}, {"secret", "fresh"}}, "Unknown webhook"},
    };
    for (const auto& k : cases) {
        Cmds c;
        c.saved("webhook-3", "generic", "https://hooks.example.net/3", {{"secret", "kept"}, {"headerValue", "kept-h"}});
        const std::string before = c.settings_file();
        EXPECT_EQ(c.err("webhook_save", k.args), k.sentence) << k.name;
        EXPECT_EQ(keys::get("webhook-3"), "https://hooks.example.net/3") << k.name;
        EXPECT_EQ(keys::get("webhook-3#secret"), "kept") << k.name;
        EXPECT_EQ(keys::get("webhook-3#header"), "kept-h") << k.name;
        EXPECT_EQ(keys::get("webhook-5#secret"), std::nullopt) << k.name;
        EXPECT_EQ(keys::get("webhook-5#header"), std::nullopt) << k.name;
        EXPECT_EQ(c.settings_file(), before) << k.name;
    }
}

TEST(WebhookSave, AStoredUrlIsNotCheckedAgainAndAPaddedHeaderNamePasses) {
    Cmds c;
    c.saved("webhook-4", "generic", "https://hooks.example.net/4");
    // The generic URL would be refused for Slack; without a new URL it isn't looked at.
    Json s = c.value("webhook_save", {{"webhook", hook_json("webhook-4", "slack", " X-Token ")}});
    EXPECT_EQ(s["integrations"]["webhooks"][0]["kind"], "slack");
    EXPECT_EQ(s["integrations"]["webhooks"][0]["header"], " X-Token ");
    EXPECT_EQ(keys::get("webhook-4"), "https://hooks.example.net/4");
}

TEST(WebhookSave, BadArgumentsStoreNothing) {
    for (Json args : {Json{{"webhook", hook_json("webhook-8", "generic")}, {"url", 12}, {"secret", "x"}},
                      Json{{"webhook", "webhook-8"}, {"url", "https://a.example/h"}},
                      Json{{"webhook", {{"id", 8}, {"kind", "generic"}}}, {"url", "https://a.example/h"}},
                      Json{{"url", "https://a.example/h"}}}) {
        Cmds c;
        const std::string sentence = c.err("webhook_save", args);
        EXPECT_NE(sentence.find("invalid"), std::string::npos) << args.dump() << " → " << sentence;
        EXPECT_EQ(keys::get("webhook-8"), std::nullopt);
        EXPECT_EQ(keys::get("webhook-8#secret"), std::nullopt);
        EXPECT_TRUE(c.ids().empty());
    }
}

TEST(WebhookDelete, RemovesTheRecordAndTheKeyringEntriesButKeepsTheLog) {
    Cmds c;
    c.saved("webhook-1", "generic", "https://hooks.example.net/1", {{"secret", "s1"}, {"headerValue", "h1"}});
    c.saved("webhook-2", "generic", "https://hooks.example.net/2");
    const int64_t note = c.h.insert(ready_note());
    c.delivery(note, "webhook-1", "Delivered");
    Json s = c.value("webhook_delete", {{"id", "webhook-1"}});
    EXPECT_EQ(s["integrations"]["webhooks"].size(), 1u);
    EXPECT_EQ(c.ids(), std::vector<std::string>{"webhook-2"});
    EXPECT_EQ(c.settings_file().find("webhook-1"), std::string::npos);
    for (const char* entry : {"webhook-1", "webhook-1#secret", "webhook-1#header"}) EXPECT_EQ(keys::get(entry), std::nullopt) << entry;
    EXPECT_EQ(keys::get("webhook-2"), "https://hooks.example.net/2");
    EXPECT_EQ(c.value("webhook_log", {{"id", "webhook-1"}}).size(), 1u);
    // Not configured: the settings are saved unchanged, stray entries go.
    std::filesystem::remove(c.data() / "settings.json");
    ASSERT_TRUE(keys::set("webhook-9#secret", "stray").ok());
    c.value("webhook_delete", {{"id", "webhook-9"}});
    EXPECT_EQ(keys::get("webhook-9#secret"), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(c.data() / "settings.json"));
    EXPECT_EQ(c.err("webhook_delete", {{"id", "webhook-x"}}), "Unknown webhook");
}

// ---- Status, log and deliveries ----

TEST(WebhookStatus, ShowsWhatIsStoredWhatWaitsAndTheLastDelivery) {
    Cmds c;
    c.saved("webhook-1", "generic", "https://hooks.example.net/1", {{"secret", "s1"}});
    c.saved("webhook-2", "generic", "https://hooks.example.net/2", {{"headerValue", "h2"}});
    const int64_t a = c.h.insert(ready_note("Alpha")), b = c.h.insert(ready_note("Beta"));
    c.delivery(a, "webhook-1", "Error 500", 500);
    c.delivery(b, "webhook-1", "Delivered");
    c.delivery(a, "webhook-6", "Delivered");  // no longer configured
    c.waiting(a, "webhook-1");
    c.waiting(b, "webhook-1");
    c.waiting(a, "webhook-6");
    commands::Answer ans = c.call("webhooks_status", Json::object());
    // Fields in this order, the last delivery as the log's record.
    EXPECT_EQ(ans.json_text.rfind(R"([{"id":"webhook-1","has_url":true,"has_secret":true,"has_header":false,"waiting":2,"last":{"note_id":)", 0), 0u)
        << ans.json_text;
    Json st = json::parse(ans.json_text).value();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[0]["last"]["detail"], "Delivered");
    EXPECT_EQ(st[0]["last"]["title"], "Beta");
    EXPECT_EQ(st[1]["id"], "webhook-2");
    EXPECT_EQ(st[1]["has_secret"], false);
    EXPECT_EQ(st[1]["has_header"], true);
    EXPECT_EQ(st[1]["waiting"], 0);
    EXPECT_TRUE(st[1]["last"].is_null());
}

TEST(WebhookLog, GivesTheFiftyNewestAndAnEmptyTitleForDeletedNotes) {
    Cmds c;
    const int64_t kept = c.h.insert(ready_note("Kept"));
    for (int i = 0; i < 55; ++i) c.delivery(kept, "webhook-1", "row " + std::to_string(i));
    {
        // A row whose note is gone (the cascade keeps this from happening now; older logs have them).
        auto g = c.h.core->db_lock.lock();
        ASSERT_TRUE((***g).run("PRAGMA foreign_keys = OFF").ok());
    }
    c.delivery(kept + 100, "webhook-1", "gone note");
    c.delivery(kept, "webhook-2", "other");
    Json log = c.value("webhook_log", {{"id", "webhook-1"}});
    ASSERT_EQ(log.size(), 50u);
    EXPECT_EQ(log[0]["detail"], "gone note");
    EXPECT_EQ(log[0]["title"], "");
    EXPECT_EQ(log[1]["detail"], "row 54");
    EXPECT_EQ(log[1]["title"], "Kept");
    EXPECT_EQ(log[49]["detail"], "row 6");
    EXPECT_EQ(c.value("webhook_log", {{"id", "nothing-here"}}), Json::array());
}

TEST(NotesDeliveries, GivesTheNewestRowPerWebhookInIdOrder) {
    Cmds c;
    const int64_t n = c.h.insert(ready_note()), other = c.h.insert(ready_note("Other"));
    c.delivery(n, "webhook-2", "first", 500);
    c.delivery(n, "webhook-1", "only");
    c.delivery(n, "webhook-2", "second");
    c.delivery(other, "webhook-2", "not this note");
    commands::Answer a = c.call("notes_deliveries", {{"id", n}});
    Json rows = json::parse(a.json_text).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["webhook_id"], "webhook-1");
    EXPECT_EQ(rows[1]["detail"], "second");
    // Fields in the record's order.
    EXPECT_EQ(a.json_text.find("{\"note_id\":"), 1u);
    EXPECT_LT(a.json_text.find("\"bytes\""), a.json_text.find("\"title\""));
}

// ---- Resend ----

TEST(WebhookResend, QueuesTheNoteAgainForOneWebhook) {
    Cmds c;
    c.saved("webhook-1", "generic", "https://hooks.example.net/1");
    c.saved("webhook-2", "slack", "https://hooks.slack.com/services/T/B/C");
    const int64_t n = c.h.insert(ready_note());
    Note bare = ready_note("No summary");
    bare.summary.reset();
    const int64_t no_summary = c.h.insert(bare);

    EXPECT_TRUE(c.value("webhook_resend", {{"note", n}, {"webhook", "webhook-1"}, {"event", "note.updated"}}).is_null());
    EXPECT_TRUE(c.value("webhook_resend", {{"note", n}, {"webhook", "webhook-1"}, {"event", "anything"}}).is_null());
    auto entries = c.h.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].event, "note.updated");
    EXPECT_EQ(entries[1].event, "note.completed");
    EXPECT_FALSE(entries[0].auto_sent);
    EXPECT_EQ(json::parse(entries[0].body).value()["note"]["title"], "Budget review");
    EXPECT_EQ(c.value("webhooks_status", Json::object())[0]["waiting"], 2);

    EXPECT_EQ(c.err("webhook_resend", {{"note", n}, {"webhook", "webhook-4"}, {"event", ""}}), "Webhook not found");
    EXPECT_EQ(c.err("webhook_resend", {{"note", n + 50}, {"webhook", "webhook-1"}, {"event", ""}}), "Note not found");
    EXPECT_EQ(c.err("webhook_resend", {{"note", no_summary}, {"webhook", "webhook-2"}, {"event", ""}}), "This note has no summary yet");
    EXPECT_NE(c.err("webhook_resend", {{"note", "1"}, {"webhook", "webhook-1"}, {"event", ""}}).find("invalid"), std::string::npos);
    EXPECT_EQ(c.h.entries().size(), 2u);
}

// ---- Before the notes core ----

TEST(WebhookCommands, BeforeTheNotesCoreOnlySaveDeleteAndAMissingUrlAnswer) {
    Cmds c(false);
    c.ready = false;
    c.value("webhook_save", {{"webhook", hook_json("webhook-1", "generic")}, {"url", "https://hooks.example.net/1"}});
    c.value("webhook_save", {{"webhook", hook_json("webhook-2", "generic")}, {"url", "https://hooks.example.net/2"}});
    EXPECT_EQ(keys::get("webhook-1"), "https://hooks.example.net/1");
    c.value("webhook_delete", {{"id", "webhook-2"}});
    EXPECT_EQ(c.ids(), std::vector<std::string>{"webhook-1"});

    EXPECT_EQ(c.err("webhooks_status", Json::object()), kStillStarting);
    EXPECT_EQ(c.err("webhook_log", {{"id", "webhook-1"}}), kStillStarting);
    EXPECT_EQ(c.err("webhook_resend", {{"note", 1}, {"webhook", "webhook-1"}, {"event", ""}}), kStillStarting);
    EXPECT_EQ(c.err("notes_deliveries", {{"id", 1}}), kStillStarting);
    EXPECT_EQ(c.err("notes_send_webhook", {{"id", 1}, {"webhook", "webhook-1"}}), kStillStarting);
    // The test's own checks come first.
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-3", "generic")}, {"url", " "}}), "Paste the webhook URL");
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook", "generic")}}), "Unknown webhook");
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-1", "generic")}}), kStillStarting);
}

TEST(WebhookCommands, ALockedKeyringHoldsOnlyTheSaveWaitingOnIt) {
    Cmds c;
    testkit::HeldSecretStore held;
    Installed<keys::KeyStore> locked{&held};
    auto save = c.start("webhook_save", {{"webhook", hook_json("webhook-1", "generic")}, {"url", "https://hooks.example.net/1"}});
    // A synchronous command still answers while the save waits for the keyring.
    EXPECT_EQ(c.value("webhook_log", {{"id", "webhook-1"}}), Json::array());
    EXPECT_EQ(save.wait_for(0ms), std::future_status::timeout);
    held.let_go();
    ASSERT_EQ(save.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(save.get().kind, commands::Answer::Kind::Value);
    EXPECT_GE(held.calls(), 1);
}

// ---- Test send ----

TEST(WebhookTest, PostsASignedSampleAndAnswersWithTheReceiversWords) {
    Cmds c;
    testnet::FakeServer rx;
    rx.push({200, {}, std::string(600, 'y')});
    c.saved("webhook-1", "generic", rx.url("/stored"), {{"secret", "stored-secret"}, {"headerValue", "stored-h"}});
    const std::string settings_before = c.settings_file();

    Json a = c.value("webhook_test", {{"webhook", hook_json("webhook-1", "generic", "X-Team")}});
    EXPECT_EQ(a["status"], 200);
    EXPECT_EQ(a["body"], std::string(500, 'y'));
    ASSERT_TRUE(rx.wait_requests(1, 5s));
    auto r = rx.requests()[0];
    EXPECT_EQ(r.target, "/stored");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Quevra Voice webhooks");
    EXPECT_EQ(r.header("X-Quevra-Event"), "note.completed");
    EXPECT_TRUE(r.header("X-Quevra-Timestamp").has_value());
    EXPECT_EQ(r.header("X-Quevra-Signature"), "sha256=" + webhooks::signature("stored-secret", r.body));
    EXPECT_EQ(r.header("X-Team"), "stored-h");
    Json body = json::parse(r.body).value();
    EXPECT_EQ(body["event"], "note.completed");
    EXPECT_EQ(body["note"]["title"], "Platform stand-up (test)");

    // Values sent with the call win; an empty secret means no signature, not the stored one.
    rx.push({204, {}, ""});
    Json b = c.value("webhook_test", {{"webhook", hook_json("webhook-1", "generic", "X-Team")},
                                      {"url", rx.url("/given")},
                                      {"secret", ""},
                                      {"headerValue", "given-h"}});
    EXPECT_EQ(b.dump(), R"({"body":"","status":204})");
    ASSERT_TRUE(rx.wait_requests(2, 5s));
    r = rx.requests()[1];
    EXPECT_EQ(r.target, "/given");
    EXPECT_FALSE(r.header("X-Quevra-Signature").has_value());
    EXPECT_EQ(r.header("X-Team"), "given-h");

    // Nothing was stored by either test.
    EXPECT_EQ(keys::get("webhook-1"), rx.url("/stored"));
    EXPECT_EQ(keys::get("webhook-1#secret"), "stored-secret");
    EXPECT_EQ(c.settings_file(), settings_before);
    EXPECT_TRUE(c.h.rows().empty());
    EXPECT_TRUE(c.h.entries().empty());
}

TEST(WebhookTest, AnswerOrderAndFailures) {
    Cmds c;
    testnet::FakeServer rx;
    rx.push({200, {}, "ok"});
    commands::Answer a = c.call("webhook_test", {{"webhook", hook_json("webhook-12", "make")}, {"url", rx.url()}});
    EXPECT_EQ(a.json_text, R"({"status":200,"body":"ok"})");

    rx.push({401, {}, "bad"});
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-12", "generic")}, {"url", rx.url()}}),
              "Refused (401): check the URL, secret or header: bad");
    rx.push({404, {}, ""});
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-12", "generic")}, {"url", rx.url()}}),
              "Not found (404): was the webhook deleted?");
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-12", "Generic")}, {"url", rx.url()}}), "Unknown webhook type");
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-12", "generic")}, {"url", "http://example.com/x"}}),
              "Use an https:// URL");
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-12", "generic")},
                                     {"url", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"}}),
              "Couldn't reach it (offline?)");
    EXPECT_EQ(rx.requests().size(), 3u);
    EXPECT_EQ(keys::get("webhook-12"), std::nullopt);
}

TEST(WebhookTest, TheStoredUrlIsCheckedForTheKindBeingTested) {
    Cmds c;
    testnet::FakeServer rx;
    c.saved("webhook-2", "generic", rx.url("/d"));
    // Saving a new kind keeps the stored URL unchecked; the test send checks it and posts nothing.
    c.value("webhook_save", {{"webhook", hook_json("webhook-2", "discord")}});
    EXPECT_EQ(c.err("webhook_test", {{"webhook", hook_json("webhook-2", "discord")}}),
              "Paste the Discord webhook URL (https://discord.com/api/webhooks/\u2026)");
    EXPECT_TRUE(rx.requests().empty());
}

// ---- Send now ----

TEST(NotesSendWebhook, DeliversRecordsAndTellsThePages) {
    Cmds c;
    testnet::FakeServer rx;
    rx.push({200, {}, "thanks"});
    c.saved("webhook-1", "generic", rx.url("/in"), {{"secret", "k"}});
    const int64_t n = c.h.insert(ready_note());
    EXPECT_TRUE(c.value("notes_send_webhook", {{"id", n}, {"webhook", "webhook-1"}}).is_null());
    ASSERT_TRUE(rx.wait_requests(1, 5s));
    const auto req = rx.requests()[0];
    EXPECT_EQ(req.header("X-Quevra-Signature"), "sha256=" + webhooks::signature("k", req.body));
    Json rows = c.value("notes_deliveries", {{"id", n}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["ok"], true);
    EXPECT_EQ(rows[0]["auto"], false);
    EXPECT_EQ(rows[0]["detail"], "Delivered");
    EXPECT_EQ(rows[0]["status"], 200);
    EXPECT_EQ(rows[0]["event"], "note.completed");
    EXPECT_EQ(rows[0]["bytes"], static_cast<int64_t>(req.body.size()));
    EXPECT_EQ(c.h.note_changed(n), 1u);

    rx.push({401, {}, "bad"});
    EXPECT_EQ(c.err("notes_send_webhook", {{"id", n}, {"webhook", "webhook-1"}}), "Refused (401): check the URL, secret or header");
    EXPECT_EQ(c.value("notes_deliveries", {{"id", n}})[0]["detail"], "Refused (401): check the URL, secret or header");
}

TEST(NotesSendWebhook, FailuresBeforeAndAfterThePost) {
    Cmds c;
    c.saved("webhook-1", "generic", "https://hooks.example.net/1");
    c.saved("webhook-2", "slack", "https://hooks.slack.com/services/T/B/C");
    c.saved("webhook-3", "generic", "http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    ASSERT_TRUE(keys::set("webhook-1", "").ok());  // its URL lost from the keyring
    const int64_t n = c.h.insert(ready_note());
    Note bare = ready_note("Bare");
    bare.summary.reset();
    const int64_t no_summary = c.h.insert(bare);

    EXPECT_EQ(c.err("notes_send_webhook", {{"id", n}, {"webhook", "webhook-9"}}), "Webhook not found");
    EXPECT_EQ(c.err("notes_send_webhook", {{"id", n + 40}, {"webhook", "webhook-1"}}), "Note not found");
    EXPECT_EQ(c.err("notes_send_webhook", {{"id", no_summary}, {"webhook", "webhook-2"}}), "This note has no summary yet");
    EXPECT_TRUE(c.h.rows().empty());

    EXPECT_EQ(c.err("notes_send_webhook", {{"id", n}, {"webhook", "webhook-1"}}), "This webhook has no URL");
    EXPECT_EQ(c.err("notes_send_webhook", {{"id", n}, {"webhook", "webhook-3"}}), "Couldn't reach it (offline?)");
    auto rows = c.h.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].ok);
    EXPECT_EQ(rows[0].detail, "This webhook has no URL");
    EXPECT_EQ(rows[0].status, std::nullopt);
    EXPECT_EQ(rows[1].detail, "Couldn't reach it (offline?)");
}

TEST(NotesSendWebhook, AReceiverThatNeverAnswersEndsAfterTwentySeconds) {
    Cmds c;
    testnet::FakeServer rx;
    testnet::Reply never;
    never.hold = true;
    rx.push(never);
    c.saved("webhook-1", "generic", rx.url("/slow"));
    const int64_t n = c.h.insert(ready_note());
    const auto t0 = std::chrono::steady_clock::now();
    commands::Answer a = c.call("notes_send_webhook", {{"id", n}, {"webhook", "webhook-1"}}, 40s);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(a.error_text(), "No answer in 20 s");
    EXPECT_GE(took, 19s);
    EXPECT_LT(took, 30s);
}

}  // namespace
