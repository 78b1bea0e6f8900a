// The outbox on a fake clock: queueing, the retry schedule, offline retries for a day, ten
// entries a pass, quiet edits turned into "note.updated", refreshed bodies, entries whose webhook
// or note went, the program's stop and a restart, and the delivery log's reads.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/thread.hpp"
#include "net/fake_server.hpp"
#include "notes/exclude.hpp"
#include "webhooks/fixture.hpp"
#include "webhooks/outbox.hpp"

namespace mondrel::notes {
namespace {

using namespace std::chrono_literals;
using webhooks::testing::closed_port;
using webhooks::testing::hook;
using webhooks::testing::Hooks;
using webhooks::testing::ready_note;

settings::Webhook queue_one(Hooks& h, const std::string& id, const std::string& kind, const std::string& url, int64_t note) {
    settings::Webhook w = hook(id, kind);
    h.add(w, url);
    auto n = get_note(*h.core, note);
    EXPECT_TRUE(queue_webhook(*h.engine, *n, w, kNoteCompleted, true).ok());
    return w;
}

TEST(WebhookOutbox, QueuedEntryIsDeliveredInTheNextPass) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t id = h.insert(ready_note());
    queue_one(h, "webhook-1", "generic", srv.url("/in"), id);
    auto waiting = h.entries();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].attempts, 0);
    EXPECT_TRUE(waiting[0].auto_sent);
    EXPECT_EQ(waiting[0].created, h.unix_now());
    EXPECT_EQ(h.next_at(waiting[0].id), h.unix_now());

    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].body, waiting[0].body);
    EXPECT_EQ(srv.requests()[0].header("X-Quevra-Event"), "note.completed");
    EXPECT_TRUE(h.entries().empty());
    auto rows = h.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].ok);
    EXPECT_TRUE(rows[0].auto_sent);
    EXPECT_EQ(rows[0].detail, "Delivered");
    EXPECT_EQ(rows[0].bytes, static_cast<int64_t>(waiting[0].body.size()));
    EXPECT_EQ(h.note_changed(id), 1u);
}

TEST(WebhookOutbox, FailuresRetryAfterTenSecondsOneAndFiveMinutesThenGiveUp) {
    Hooks h;
    testnet::FakeServer srv;
    testnet::Reply error;
    error.status = 500;
    srv.set_default(error);
    const int64_t id = h.insert(ready_note());
    queue_one(h, "webhook-1", "generic", srv.url(), id);
    queue_one(h, "webhook-2", "generic", "", id);  // no address in the keyring

    for (auto wait : {10s, 60s, 300s}) {
        EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
        const size_t posted = srv.requests().size();
        h.clock.advance(wait - 1s);
        EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
        EXPECT_EQ(srv.requests().size(), posted) << "not due yet after " << wait.count() - 1 << " s";
        h.clock.advance(1s);
    }
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(srv.requests().size(), 4u);
    EXPECT_EQ(h.details(), (std::vector<std::string>{
                               "Error 500 \u00b7 trying again in 10 s",
                               "This webhook has no URL \u00b7 trying again in 10 s",
                               "Error 500 \u00b7 trying again in 1 min",
                               "This webhook has no URL \u00b7 trying again in 1 min",
                               "Error 500 \u00b7 trying again in 5 min",
                               "This webhook has no URL \u00b7 trying again in 5 min",
                               "Error 500 \u00b7 gave up",
                               "This webhook has no URL \u00b7 gave up",
                           }));
    for (const auto& r : h.rows()) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, r.webhook_id == "webhook-1" ? std::optional<uint16_t>(500) : std::nullopt);
    }
    EXPECT_TRUE(h.entries().empty());
    EXPECT_EQ(h.note_changed(id), 8u);
}

TEST(WebhookOutbox, OfflineForTwoHoursThenDelivered) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t id = h.insert(ready_note());
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/in";
    queue_one(h, "webhook-1", "generic", closed, id);
    for (int minute = 0; minute < 120; ++minute) {
        EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
        h.clock.advance(60s);
    }
    EXPECT_TRUE(h.rows().empty());
    ASSERT_EQ(h.entries().size(), 1u);
    EXPECT_EQ(h.entries()[0].attempts, 120);
    h.store_key("webhook-1", srv.url("/in"));
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(h.details(), std::vector<std::string>{"Delivered"});
    EXPECT_TRUE(h.entries().empty());
}

TEST(WebhookOutbox, OfflineForADayGivesUpOnceAndAnErrorAfterThreeTriesAtOnce) {
    Hooks h;
    testnet::FakeServer srv;
    testnet::Reply error;
    error.status = 503;
    srv.set_default(error);
    const int64_t id = h.insert(ready_note());
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/in";
    queue_one(h, "webhook-1", "generic", closed, id);
    queue_one(h, "webhook-2", "generic", closed, id);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
        h.clock.advance(60s);
    }
    h.store_key("webhook-2", srv.url());
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());  // the fourth try, and an answer: given up at once
    EXPECT_EQ(h.details(), std::vector<std::string>{"Error 503 \u00b7 gave up"});
    h.clock.advance(86'400s);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(h.details(), (std::vector<std::string>{"Error 503 \u00b7 gave up", "Couldn't reach it (offline?) \u00b7 gave up"}));
    EXPECT_TRUE(h.entries().empty());
}

TEST(WebhookOutbox, TenDueEntriesAPassOldestFirst) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, srv.url());
    std::vector<int64_t> notes;
    for (int i = 0; i < 20; ++i) {
        notes.push_back(h.insert(ready_note("Note " + std::to_string(i))));
        ASSERT_TRUE(queue_webhook(*h.engine, *get_note(*h.core, notes.back()), w, kNoteCompleted, false).ok());
    }
    const auto queued = h.entries();
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    ASSERT_EQ(srv.requests().size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(srv.requests()[i].body, queued[i].body) << i;
    ASSERT_EQ(h.entries().size(), 10u);
    EXPECT_EQ(h.entries()[0].id, queued[10].id);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(srv.requests().size(), 20u);
    EXPECT_EQ(srv.requests()[19].body, queued[19].body);
    EXPECT_FALSE(h.rows()[0].auto_sent);
}

// The database refuses the outcome of a post (a trigger stands in for a failing disk): the pass
// says so, posts nothing more, and the entry is not posted again; once the database takes writes
// the kept outcome is written, one log row, and the entry is gone.
TEST(WebhookOutbox, AnOutcomeTheDatabaseRefusesIsKeptAndTheEntryNotPostedAgain) {
    struct Case {
        const char* name;
        int status;
        const char* trigger;
        const char* detail;
        size_t waiting_after;
    };
    const Case cases[] = {
        {"delivered, removal refused", 200, "BEFORE DELETE ON outbox", "Delivered", 0},
        {"failed, next try refused", 500, "BEFORE UPDATE ON outbox", "Error 500 \u00b7 trying again in 10 s", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hooks h;
        testnet::FakeServer srv;
        testnet::Reply reply;
        reply.status = c.status;
        srv.set_default(reply);
        const int64_t id = h.insert(ready_note());
        queue_one(h, "webhook-1", "generic", srv.url(), id);
        queue_one(h, "webhook-2", "generic", srv.url(), id);
        auto run = [&](const std::string& sql) {
            auto g = h.core->db_lock.lock();
            ASSERT_TRUE((***g).run(sql).ok()) << sql;
        };
        run(std::string("CREATE TRIGGER refuse ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'disk went away'); END");

        auto r = outbox_pass(*h.engine, h.books);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("disk went away"), std::string::npos) << r.error().message;
        EXPECT_EQ(srv.requests().size(), 1u) << "nothing more is posted once an outcome can't be written";
        EXPECT_TRUE(h.rows().empty()) << "the log row goes with the entry's change, or not at all";
        ASSERT_EQ(h.entries().size(), 2u);
        EXPECT_EQ(h.entries()[0].attempts, 0);

        // Still due by the books on disk, yet not posted again.
        EXPECT_FALSE(outbox_pass(*h.engine, h.books).ok());
        EXPECT_EQ(srv.requests().size(), 1u);

        run("DROP TRIGGER refuse");
        ASSERT_TRUE(outbox_pass(*h.engine, h.books).ok());
        EXPECT_TRUE(h.books.unwritten.empty());
        ASSERT_EQ(srv.requests().size(), 2u) << "the first entry is not posted again; the second is";
        ASSERT_EQ(h.details(), (std::vector<std::string>{c.detail, c.detail}));
        EXPECT_EQ(h.rows()[0].webhook_id, "webhook-1");
        EXPECT_EQ(h.entries().size(), 2 * c.waiting_after);
    }
}

// A kept outcome whose note was deleted meanwhile can never be written: it is dropped, and the
// outbox goes on with the other entries.
TEST(WebhookOutbox, AKeptOutcomeOfADeletedNoteIsDropped) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t gone = h.insert(ready_note());
    const int64_t other = h.insert(ready_note("Other"));
    queue_one(h, "webhook-1", "generic", srv.url(), gone);
    queue_one(h, "webhook-1", "generic", srv.url(), other);
    auto run = [&](const std::string& sql) {
        auto g = h.core->db_lock.lock();
        ASSERT_TRUE((***g).run(sql).ok()) << sql;
    };
    run("CREATE TRIGGER refuse BEFORE DELETE ON outbox BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
    EXPECT_FALSE(outbox_pass(*h.engine, h.books).ok());
    ASSERT_EQ(h.books.unwritten.size(), 1u);
    run("DROP TRIGGER refuse");
    {
        auto g = h.core->db_lock.lock();
        ASSERT_TRUE(delete_note_row(***g, gone).ok());
    }
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_TRUE(h.books.unwritten.empty());
    EXPECT_EQ(srv.requests().size(), 2u);
    EXPECT_TRUE(h.entries().empty());
    ASSERT_EQ(h.rows().size(), 1u);
    EXPECT_EQ(h.rows()[0].note_id, other);
}

TEST(WebhookOutbox, QuietEditsBecomeOneUpdateAMinuteAfterTheLast) {
    Hooks h;
    testnet::FakeServer srv;
    auto updates = [](std::string id, std::string kind) {
        settings::Webhook w = hook(std::move(id), std::move(kind));
        w.on_update = true;
        return w;
    };
    h.add(updates("webhook-1", "generic"), srv.url("/generic"));
    h.add(updates("webhook-2", "discord"), srv.url("/discord"));
    h.add(updates("webhook-3", "Zapier"), srv.url("/unknown"));
    settings::Webhook other_tag = updates("webhook-4", "make");
    other_tag.tags = {"sales"};
    h.add(other_tag, srv.url("/sales"));
    h.add(hook("webhook-5", "n8n"), srv.url("/no-updates"));
    const int64_t id = h.insert(ready_note());
    Note processing = ready_note("Still going");
    processing.status = "processing";
    const int64_t busy = h.insert(processing);

    mark_note_written(*h.core, id);
    mark_note_written(*h.core, busy);
    h.clock.advance(20s);
    mark_note_written(*h.core, id);
    h.clock.advance(20s);
    mark_note_written(*h.core, id);
    h.clock.advance(59s);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(srv.requests().size(), 0u);
    h.clock.advance(1s);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_EQ(srv.requests()[0].target, "/generic");
    EXPECT_EQ(srv.requests()[0].header("X-Quevra-Event"), "note.updated");
    EXPECT_EQ(json::parse(srv.requests()[0].body).value()["event"], "note.updated");
    EXPECT_EQ(h.rows()[0].event, "note.updated");
    {
        auto g = h.core->written_at.lock();
        EXPECT_TRUE((*g)->empty());
    }
    h.clock.advance(600s);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(srv.requests().size(), 1u);
}

TEST(WebhookOutbox, EntriesOfDeletedWebhooksAndNotesGoSilently) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t id = h.insert(ready_note());
    const int64_t other = h.insert(ready_note("Other"));
    queue_one(h, "webhook-1", "generic", srv.url(), id);
    h.remove_webhooks();
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_TRUE(h.entries().empty());
    EXPECT_TRUE(h.rows().empty());
    EXPECT_EQ(srv.connections(), 0);

    queue_one(h, "webhook-2", "generic", srv.url(), other);
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    queue_one(h, "webhook-2", "generic", srv.url(), other);
    ASSERT_EQ(h.rows().size(), 1u);
    ASSERT_EQ(h.entries().size(), 1u);
    {
        auto g = h.core->db_lock.lock();
        ASSERT_TRUE(delete_note_row(***g, other).ok());
    }
    EXPECT_TRUE(h.entries().empty());
    EXPECT_TRUE(h.rows().empty());
}

TEST(WebhookOutbox, LeavingSomeoneOutRewritesTheWaitingBody) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t id = h.insert(ready_note());
    queue_one(h, "webhook-1", "generic", srv.url(), id);
    queue_one(h, "webhook-2", "slack", srv.url(), id);
    const std::string before = h.entries()[0].body;
    EXPECT_EQ(json::parse(before).value()["note"]["summary_md"], "## Overview\nThe budget holds.");

    ASSERT_TRUE(exclude::leave_out(*h.engine, id, std::string("s2"), std::nullopt, std::nullopt).ok());
    auto waiting = h.entries();
    ASSERT_EQ(waiting.size(), 2u);
    auto body = json::parse(waiting[0].body).value();
    EXPECT_EQ(body["note"]["summary_md"], "");
    EXPECT_EQ(body["note"]["action_items"], json::Json::array());
    EXPECT_EQ(body["note"]["participants"].size(), 1u);
    EXPECT_TRUE(text::ends_with(json::parse(waiting[1].body).value()["text"].get<std::string>(), "No summary."));

    // A body that can't be built any more leaves the outbox.
    Note n = *get_note(*h.core, id);
    n.summary.reset();
    h.save(n);
    refresh_outbox(*h.engine, id);
    ASSERT_EQ(h.entries().size(), 1u);
    EXPECT_EQ(h.entries()[0].webhook_id, "webhook-1");
}

TEST(WebhookOutbox, CompletedNoteQueuedForMatchingAutoWebhooks) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook a = hook("webhook-1", "generic");
    a.auto_send = true;
    settings::Webhook b = hook("webhook-2", "slack");  // the note has no summary: logged, not queued
    b.auto_send = true;
    settings::Webhook c = hook("webhook-3", "generic");  // not automatic
    settings::Webhook d = hook("webhook-4", "zapier");
    d.auto_send = true;
    d.templates = {"one-on-one"};
    settings::Webhook e = hook("webhook-5", "telegram");
    e.auto_send = true;
    for (const auto& w : {a, b, c, d, e}) h.add(w, srv.url());
    Note n = ready_note();
    n.summary.reset();
    n.id = h.insert(n);
    queue_note_completed(*h.engine, n);
    auto waiting = h.entries();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].webhook_id, "webhook-1");
    EXPECT_EQ(waiting[0].event, "note.completed");
    EXPECT_TRUE(waiting[0].auto_sent);
}

TEST(WebhookOutbox, KeyringClosedByTheStopLeavesTheEntryAsItWas) {
    Hooks h;
    testnet::FakeServer srv;
    const int64_t id = h.insert(ready_note());
    queue_one(h, "webhook-1", "generic", srv.url(), id);
    keys::close();
    EXPECT_TRUE(outbox_pass(*h.engine, h.books).ok());
    EXPECT_EQ(srv.connections(), 0);
    EXPECT_TRUE(h.rows().empty());
    ASSERT_EQ(h.entries().size(), 1u);
    EXPECT_EQ(h.entries()[0].attempts, 0);
    EXPECT_EQ(h.next_at(h.entries()[0].id), h.unix_now());
}

// Entries survive the program's end: the stop cuts a post whose answer is held back, the next
// start sends it again and the ones still waiting, each once.
TEST(WebhookOutbox, StopAndRestart) {
    Hooks h;
    h.core_clock = &real_clock();
    h.open();
    testnet::FakeServer srv;
    testnet::Reply held;
    held.hold = true;
    srv.push(held);
    const int64_t id = h.insert(ready_note());
    queue_one(h, "webhook-1", "generic", srv.url("/a"), id);
    queue_one(h, "webhook-2", "generic", srv.url("/b"), id);
    const auto queued = h.entries();

    const OutboxTiming fast{20ms, webhooks::kTimeLimit};
    {
        OwnedThreads threads;
        ASSERT_TRUE(start_webhook_outbox(h.engine, threads, fast));
        ASSERT_TRUE(srv.wait_requests(1, 10s));
        // The program's stop: the network first (open transfers dropped), then the threads.
        ASSERT_TRUE(h.runtime->stop(1300ms));
        threads.request_stop();
        EXPECT_TRUE(threads.join_for(2000ms).empty());
    }
    EXPECT_EQ(srv.requests().size(), 1u);
    EXPECT_TRUE(h.rows().empty());
    auto after_stop = h.entries();
    ASSERT_EQ(after_stop.size(), 2u);
    EXPECT_EQ(after_stop[0].attempts, 0);

    h.runtime = std::make_unique<net::Runtime>("hooks-net2", 2);
    h.open();
    OwnedThreads threads;
    ASSERT_TRUE(start_webhook_outbox(h.engine, threads, fast));
    ASSERT_TRUE(testkit::wait_for([&] { return h.rows().size() == 2; }, 10s));
    threads.request_stop();
    EXPECT_TRUE(threads.join_for(2000ms).empty());
    EXPECT_EQ(h.details(), (std::vector<std::string>{"Delivered", "Delivered"}));
    EXPECT_TRUE(h.entries().empty());
    const auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/a");
    EXPECT_EQ(reqs[1].target, "/a");
    EXPECT_EQ(reqs[2].target, "/b");
    EXPECT_EQ(reqs[1].body, queued[0].body);
}

TEST(WebhookOutbox, LogReads) {
    Hooks h;
    const int64_t one = h.insert(ready_note("One"));
    const int64_t two = h.insert(ready_note("Two"));
    auto add = [&](int64_t note, const std::string& hook_id, bool ok, std::optional<uint16_t> status, std::string detail) {
        Delivery d;
        d.note_id = note;
        d.webhook_id = hook_id;
        d.at = "2027-01-15T09:00:00+01:00";
        d.ok = ok;
        d.auto_sent = true;
        d.detail = std::move(detail);
        d.status = status;
        d.bytes = 12;
        auto g = h.core->db_lock.lock();
        ASSERT_EQ(record_delivery(***g, d).value(), 1);
    };
    add(one, "webhook-b", false, std::nullopt, "Couldn't reach it (offline?) \u00b7 gave up");
    add(one, "webhook-a", false, 500, "Error 500 \u00b7 trying again in 10 s");
    add(one, "webhook-a", true, 200, "Delivered");
    add(two, "webhook-a", false, 404, "Not found (404): was the webhook deleted? \u00b7 gave up");

    auto g = h.core->db_lock.lock();
    sql::Db& db = ***g;
    auto ids = [](const std::vector<Delivery>& v) {
        std::vector<std::string> out;
        for (const auto& d : v) out.push_back(std::to_string(d.note_id) + " " + d.webhook_id + " " + d.detail);
        return out;
    };
    const std::string n1 = std::to_string(one), n2 = std::to_string(two);
    EXPECT_EQ(ids(webhook_log(db, "webhook-a").value()),
              (std::vector<std::string>{n2 + " webhook-a Not found (404): was the webhook deleted? \u00b7 gave up",
                                        n1 + " webhook-a Delivered", n1 + " webhook-a Error 500 \u00b7 trying again in 10 s"}));
    EXPECT_EQ(webhook_log(db, "webhook-a", 1).value().size(), 1u);
    auto per_note = note_deliveries(db, one).value();
    EXPECT_EQ(ids(per_note), (std::vector<std::string>{n1 + " webhook-a Delivered",
                                                       n1 + " webhook-b Couldn't reach it (offline?) \u00b7 gave up"}));
    EXPECT_EQ(json::write(per_note[0].serialize()),
              R"({"note_id":)" + n1 +
                  R"(,"webhook_id":"webhook-a","at":"2027-01-15T09:00:00+01:00","ok":true,"auto":true,"detail":"Delivered","event":"note.completed","status":200,"bytes":12,"title":"One"})");
    EXPECT_EQ(json::write(per_note[1].serialize()["status"]), "null");
    auto latest = latest_deliveries(db).value();
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].webhook_id, "webhook-b");
    EXPECT_EQ(latest[1].title, "Two");
    (void)db.run("INSERT INTO outbox (webhook_id, note_id, event, body, auto, attempts, next_at, created) "
                 "VALUES ('webhook-a', ?1, 'note.completed', '{}', 1, 0, 0, 0), ('webhook-a', ?1, 'note.updated', '{}', 1, 0, 0, 0)",
                 {one});
    EXPECT_EQ(waiting_counts(db).value(), (std::vector<std::pair<std::string, int64_t>>{{"webhook-a", 2}}));
}

}  // namespace
}  // namespace mondrel::notes
