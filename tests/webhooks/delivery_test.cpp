// Sending a body to a webhook, as a receiver on 127.0.0.1 sees it: the headers and their order,
// the signature it can recompute, what each answer means, the faults that send nothing, the
// delivery by hand with its log row, and the test send.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/text.hpp"
#include "core/time.hpp"
#include "net/fake_server.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/fixture.hpp"
#include "webhooks/payload.hpp"

namespace mondrel::notes::webhooks {
namespace {

using namespace std::chrono_literals;
using testing::closed_port;
using testing::hook;
using testing::Hooks;
using testing::ready_note;

// HMAC-SHA256 as a receiver computes it.
std::string receiver_hmac(const std::string& secret, const std::string& body) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), mac, &len);
    char hex[3];
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", mac[i]);
        out += hex;
    }
    return out;
}

std::vector<std::string> header_names(const testnet::Recorded& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.headers) out.push_back(k);
    return out;
}

TEST(WebhookDelivery, SignedRequestAsTheReceiverSeesIt) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    w.header = " X-Team ";
    h.add(w, srv.url("/in"), "s3cret-\u00e9", "blue");
    const std::string body = R"({"a":"\u00e9","b":1})";
    Outcome o = deliver_webhook(*h.engine, w, body, "note.updated");
    ASSERT_TRUE(o.delivered()) << o.message;
    ASSERT_EQ(srv.requests().size(), 1u);
    const auto r = srv.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/in");
    EXPECT_EQ(r.body, body);
    std::vector<std::string> ours;
    for (const auto& n : header_names(r))
        if (n == "Content-Type" || n == "User-Agent" || text::starts_with(n, "X-")) ours.push_back(n);
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "User-Agent", "X-Quevra-Event", "X-Quevra-Timestamp",
                                              "X-Quevra-Signature", "X-Team"}));
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Quevra Voice webhooks");
    EXPECT_EQ(r.count("User-Agent"), 1u);
    EXPECT_EQ(r.header("X-Quevra-Event"), "note.updated");
    EXPECT_EQ(r.header("X-Quevra-Timestamp"), std::to_string(h.unix_now()));
    EXPECT_EQ(r.header("X-Quevra-Signature"), "sha256=" + receiver_hmac("s3cret-\u00e9", r.body));
    EXPECT_EQ(r.header("X-Team"), "blue");
    // A key longer than a hash block is hashed first, as HMAC requires.
    const std::string long_key(100, 'k');
    EXPECT_EQ(signature(long_key, body), receiver_hmac(long_key, body));
}

TEST(WebhookDelivery, OptionalHeadersOnlyWithBothParts) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook no_value = hook("webhook-1", "generic");
    no_value.header = "X-Team";
    h.add(no_value, srv.url());
    settings::Webhook no_name = hook("webhook-2", "generic");
    h.add(no_name, srv.url(), "", "blue");
    ASSERT_TRUE(deliver_webhook(*h.engine, no_value, "{}", "note.completed").delivered());
    ASSERT_TRUE(deliver_webhook(*h.engine, no_name, "{}", "note.completed").delivered());
    for (const auto& r : srv.requests()) {
        EXPECT_FALSE(r.header("X-Quevra-Signature"));
        EXPECT_FALSE(r.header("X-Team"));
        EXPECT_FALSE(r.header("Blue"));
    }
    // An empty secret signs nothing either.
    auto op = post(net::Client(), PostArgs{srv.url(), "{}", "note.completed", "1", std::string(), std::nullopt, std::nullopt});
    ASSERT_TRUE(h.runtime->block_on(std::move(op))->delivered());
    EXPECT_FALSE(srv.requests().back().header("X-Quevra-Signature"));
}

TEST(WebhookDelivery, AnswersBecomeOutcomes) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, srv.url());
    using F = Outcome::Form;
    struct Case {
        int status;
        std::string body;
        F form;
        std::string message;
    };
    const Case cases[] = {
        {200, "ok", F::Delivered, ""},
        {204, "", F::Delivered, ""},
        {301, "", F::Failed, "Error 301"},
        {401, "no", F::Failed, "Refused (401): check the URL, secret or header"},
        {403, "", F::Failed, "Refused (403): check the URL, secret or header"},
        {404, "", F::Failed, "Not found (404): was the webhook deleted?"},
        {410, "gone", F::Failed, "Error 410"},
        {429, "", F::Failed, "Rate limited (429)"},
        {500, "oops", F::Failed, "Error 500"},
    };
    for (const auto& c : cases) {
        testnet::Reply r;
        r.status = c.status;
        r.body = c.body;
        if (c.status == 301) r.headers = {{"Location", srv.url("/elsewhere")}};
        srv.push(r);
        Outcome o = deliver_webhook(*h.engine, w, "{}", "note.completed");
        EXPECT_EQ(o.form, c.form) << c.status;
        EXPECT_EQ(o.message, c.message) << c.status;
        EXPECT_EQ(o.status, std::optional<uint16_t>(c.status));
        EXPECT_EQ(o.reply, c.body);
        EXPECT_FALSE(o.cut);
    }
    EXPECT_EQ(srv.requests().size(), std::size(cases));  // the redirect was not followed
}

TEST(WebhookDelivery, NoAnswerNoConnectionAndLongOrBrokenReplies) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, srv.url());

    testnet::Reply hang;
    hang.hold = true;
    srv.push(hang);
    Outcome o = deliver_webhook(*h.engine, w, "{}", "note.completed", 300ms);
    EXPECT_EQ(o.form, Outcome::Form::Failed);
    EXPECT_EQ(o.message, "No answer in 20 s");
    EXPECT_EQ(o.status, std::nullopt);

    testnet::Reply big;
    big.body = std::string(2'000'000, 'z');
    big.body.replace(0, 4, "\xff\xfe\xc3\xa9");  // two stray bytes, then a well-formed é
    srv.push(big);
    o = deliver_webhook(*h.engine, w, "{}", "note.completed");
    ASSERT_TRUE(o.delivered()) << o.message;
    EXPECT_EQ(text::decode(o.reply).size(), 500u);
    EXPECT_TRUE(text::starts_with(o.reply, "\ufffd\ufffd\u00e9zz"));

    testnet::Reply cut;
    cut.status = 500;
    cut.body = "a longer answer";
    cut.cut = 3;
    srv.push(cut);
    o = deliver_webhook(*h.engine, w, "{}", "note.completed");
    EXPECT_FALSE(o.delivered());
    EXPECT_FALSE(o.message.empty());

    settings::Webhook closed = hook("webhook-2", "generic");
    h.add(closed, "http://127.0.0.1:" + std::to_string(closed_port()) + "/in");
    o = deliver_webhook(*h.engine, closed, "{}", "note.completed");
    EXPECT_EQ(o.form, Outcome::Form::Offline);
    EXPECT_EQ(o.message, "Couldn't reach it (offline?)");
    EXPECT_FALSE(o.cut);
}

// The certificate can't be trusted: waiting won't mend that, so it is a failure the user sees.
TEST(WebhookDelivery, RefusedCertificateIsAFailure) {
    Hooks h;
    testnet::SelfSignedServer tls;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, tls.url("/in"));
    Outcome o = deliver_webhook(*h.engine, w, "{}", "note.completed");
    EXPECT_EQ(o.form, Outcome::Form::Failed);
    EXPECT_EQ(o.message, "Couldn't connect securely (the certificate was refused)");
    EXPECT_EQ(o.status, std::nullopt);
}

// A header name or value that would split the request is refused before anything is sent.
TEST(WebhookDelivery, CustomHeaderThatCantBeSentSendsNothing) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook line_break = hook("webhook-1", "generic");
    line_break.header = "X-Team";
    h.add(line_break, srv.url(), "", "blue\r\nX-Admin: yes");
    settings::Webhook bad_name = hook("webhook-2", "generic");
    bad_name.header = "X Team:";
    h.add(bad_name, srv.url(), "", "blue");
    for (const auto& w : {line_break, bad_name}) {
        Outcome o = deliver_webhook(*h.engine, w, "{}", "note.completed");
        EXPECT_EQ(o.form, Outcome::Form::Failed) << w.id;
        EXPECT_EQ(o.message, "The custom header can't be sent (invalid name or a line break)");
    }
    EXPECT_EQ(srv.connections(), 0);
}

TEST(WebhookDelivery, MissingAddressSendsNothing) {
    Hooks h;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, "");
    Outcome o = deliver_webhook(*h.engine, w, "{}", "note.completed");
    EXPECT_EQ(o.form, Outcome::Form::Failed);
    EXPECT_EQ(o.message, "This webhook has no URL");
    EXPECT_FALSE(o.cut);
    h.store_key("webhook-1", "not a url");
    o = deliver_webhook(*h.engine, w, "{}", "note.completed");
    EXPECT_EQ(o.form, Outcome::Form::Failed);
    EXPECT_EQ(o.message, "That isn't a URL");
}

TEST(WebhookDelivery, ByHandRecordsTheVerdict) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    h.add(w, srv.url());
    const int64_t id = h.insert(ready_note());

    EXPECT_EQ(send_webhook_by_hand(*h.engine, id, "webhook-1"), std::nullopt);
    ASSERT_EQ(srv.requests().size(), 1u);
    auto rows = h.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].note_id, id);
    EXPECT_EQ(rows[0].webhook_id, "webhook-1");
    EXPECT_TRUE(rows[0].ok);
    EXPECT_FALSE(rows[0].auto_sent);
    EXPECT_EQ(rows[0].detail, "Delivered");
    EXPECT_EQ(rows[0].event, "note.completed");
    EXPECT_EQ(rows[0].status, std::optional<uint16_t>(200));
    EXPECT_EQ(rows[0].bytes, static_cast<int64_t>(srv.requests()[0].body.size()));
    EXPECT_EQ(rows[0].title, "Budget review");
    EXPECT_TRUE(timefmt::parse_rfc3339(rows[0].at)) << rows[0].at;
    EXPECT_EQ(h.note_changed(id), 1u);

    testnet::Reply missing;
    missing.status = 404;
    srv.push(missing);
    EXPECT_EQ(send_webhook_by_hand(*h.engine, id, "webhook-1"), "Not found (404): was the webhook deleted?");
    rows = h.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[1].ok);
    EXPECT_EQ(rows[1].detail, "Not found (404): was the webhook deleted?");
    EXPECT_EQ(rows[1].status, std::optional<uint16_t>(404));
    EXPECT_EQ(h.note_changed(id), 2u);
}

TEST(WebhookDelivery, ByHandSentencesThatSendNothing) {
    Hooks h;
    testnet::FakeServer srv;
    h.add(hook("webhook-1", "slack"), srv.url());
    h.add(hook("webhook-2", "Slack"), srv.url());
    Note bare = ready_note();
    bare.summary.reset();
    const int64_t id = h.insert(bare);
    EXPECT_EQ(send_webhook_by_hand(*h.engine, id, "webhook-1"), "This note has no summary yet");
    EXPECT_EQ(send_webhook_by_hand(*h.engine, id, "webhook-2"), "Unknown webhook type");
    EXPECT_EQ(send_webhook_by_hand(*h.engine, id, "webhook-3"), "Webhook not found");
    EXPECT_EQ(send_webhook_by_hand(*h.engine, id + 1, "webhook-1"), "Note not found");
    EXPECT_EQ(srv.connections(), 0);
    EXPECT_TRUE(h.rows().empty());
    EXPECT_EQ(h.note_changed(id), 0u);
}

TEST(WebhookDelivery, TestSend) {
    Hooks h;
    testnet::FakeServer srv;
    settings::Webhook w = hook("webhook-1", "generic");
    w.header = "X-Team";
    testnet::Reply bad;
    bad.status = 400;
    bad.body = "bad";
    srv.push(bad);
    auto r = send_test(*h.engine, w, " " + srv.url("/t") + " ", std::string("k"), std::string("blue"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Error 400: bad");
    ASSERT_EQ(srv.requests().size(), 1u);
    const auto sent = srv.requests()[0];
    EXPECT_EQ(sent.body, test_body(Kind::Generic, w.include, sent_at_now(h.clock)));
    EXPECT_EQ(sent.header("X-Quevra-Signature"), "sha256=" + receiver_hmac("k", sent.body));
    EXPECT_EQ(sent.header("X-Team"), "blue");

    testnet::Reply fine;
    fine.body = "thanks";
    srv.push(fine);
    r = send_test(*h.engine, w, srv.url(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->reply, "thanks");

    auto refused = send_test(*h.engine, hook("w", "discord"), srv.url(), std::nullopt, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Paste the Discord webhook URL (https://discord.com/api/webhooks/\u2026)");
    EXPECT_EQ(send_test(*h.engine, hook("w", "fax"), srv.url(), std::nullopt, std::nullopt).error().message,
              "Unknown webhook type");
    EXPECT_EQ(srv.requests().size(), 2u);

    EXPECT_EQ(test_body(Kind::Discord, {}, "x"),
              R"({"allowed_mentions":{"parse":[]},"content":"Quevra Voice test: this webhook works. Note summaries will arrive here.","username":"Quevra Voice"})");
    EXPECT_EQ(test_body(Kind::Telegram, {}, "x"),
              R"({"text":"Quevra Voice test: this webhook works. Note summaries will arrive here."})");
}

}  // namespace
}  // namespace mondrel::notes::webhooks
