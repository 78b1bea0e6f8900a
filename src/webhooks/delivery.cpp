#include "webhooks/delivery.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "keys/keys.hpp"
#include "net/runtime.hpp"
#include "notes/engine.hpp"
#include "notes/folders.hpp"
#include "webhooks/kinds.hpp"
#include "webhooks/payload.hpp"

namespace mondrel::notes::webhooks {

namespace {

Outcome failed(std::string message, std::optional<uint16_t> status = std::nullopt, std::string reply = {}) {
    return Outcome{Outcome::Form::Failed, std::move(message), std::move(reply), status};
}
Outcome offline() { return Outcome{Outcome::Form::Offline, kOffline, {}, std::nullopt}; }

bool header_name_ok(std::string_view n) {
    if (n.empty()) return false;
    for (char c : n) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The answer's start as read through the body sink: the status once the head arrived, at most
// kReplyReadBytes of the body; `full` when reading stopped there.
struct Answer {
    std::mutex m;
    bool head = false;
    uint16_t status = 0;
    std::string bytes;
    bool full = false;
};

std::string reply_text(const std::string& bytes) {
    std::string text = text::to_utf8_lossy(bytes);
    auto cps = text::decode(text);
    if (cps.size() <= kReplyChars) return text;
    return text::encode(std::u32string_view(cps).substr(0, kReplyChars));
}

Outcome by_status(uint16_t status, std::string reply) {
    if (status >= 200 && status <= 299) return Outcome{Outcome::Form::Delivered, {}, std::move(reply), status};
    const std::string code = std::to_string(status);
    if (status == 401 || status == 403) return failed("Refused (" + code + "): check the URL, secret or header", status, std::move(reply));
    if (status == 404) return failed("Not found (404): was the webhook deleted?", status, std::move(reply));
    if (status == 429) return failed("Rate limited (429)", status, std::move(reply));
    return failed("Error " + code, status, std::move(reply));
}

Outcome outcome_of(const net::SendResult& r, Answer& a) {
    std::lock_guard lk(a.m);
    if (r) return by_status(r->status, reply_text(a.bytes));
    // Reading stopped after the part of the answer that is kept: the answer counts as whole.
    if (a.full && a.head) return by_status(a.status, reply_text(a.bytes));
    const net::HttpError& e = r.error();
    if (e.kind == net::HttpError::Kind::Refused) return failed(kBadHeader);
    if (e.tls) return failed(kInsecure);
    // Not connecting within the client's connect limit is no answer from anyone: offline, like a
    // refused connection. The exchange's own limit runs outside (with_time_limit).
    return offline();
}

std::string unix_text(Clock& clock) {
    const int64_t s = timefmt::unix_seconds(clock.system_now());
    return std::to_string(s < 0 ? 0 : s);
}

}  // namespace

std::string signature(std::string_view secret, std::string_view body) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(body.data()),
         body.size(), mac, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(kHex[mac[i] >> 4]);
        out.push_back(kHex[mac[i] & 15]);
    }
    return out;
}

net::Op<Outcome> post(const net::Client& http, PostArgs a, std::chrono::milliseconds limit) {
    std::optional<std::pair<std::string, std::string>> custom;
    if (a.header_name && a.header_value) {
        std::string name = text::trim(*a.header_name);
        if (!name.empty()) {
            if (!header_name_ok(name) || has_line_break_or_nul(*a.header_value)) return net::Op<Outcome>::ready(failed(kBadHeader));
            custom.emplace(std::move(name), *a.header_value);
        }
    }
    net::Request req = net::Request::post(a.url);
    req.header("Content-Type", "application/json")
        .header("User-Agent", kUserAgent)
        .header("X-Quevra-Event", a.event)
        .header("X-Quevra-Timestamp", a.timestamp);
    if (a.secret && !a.secret->empty()) req.header("X-Quevra-Signature", "sha256=" + signature(*a.secret, a.body));
    if (custom) req.header(custom->first, custom->second);
    req.body(std::move(a.body)).follow_redirects(false);

    auto answer = std::make_shared<Answer>();
    net::BodySink sink;
    sink.on_head = [answer](const net::ResponseHead& h) {
        std::lock_guard lk(answer->m);
        answer->head = true;
        answer->status = h.status;
        return true;
    };
    sink.on_data = [answer](std::string_view data) {
        std::lock_guard lk(answer->m);
        const size_t room = kReplyReadBytes - answer->bytes.size();
        answer->bytes.append(data.substr(0, room));
        if (answer->bytes.size() < kReplyReadBytes) return true;
        answer->full = true;
        return false;
    };
    req.sink(std::move(sink));
    auto op = http.send(std::move(req)).then([answer](net::SendResult r) { return outcome_of(r, *answer); });
    return net::with_time_limit<Outcome>(std::move(op), limit, [] { return failed(kNoAnswer); });
}

Note sample_note() {
    Note n;
    n.id = 0;
    n.created_at = "2026-10-05T09:00:00-07:00";
    n.duration_ms = 1'722'000;
    n.title = "Platform stand-up (test)";
    n.app = "teams";
    n.template_id = "Meeting Notes";
    n.tags = {"stand-up"};
    n.speakers = {Speaker{"me", 1, "Lena Harrow", true, "", false}, Speaker{"s2", 2, "Ravi Conway", false, "", false}};
    n.segments = {Segment{0, 4200, "s2", "Release cut is Thursday at 4.", std::nullopt},
                  Segment{4300, 7000, "me", "I'll send the checklist today.", std::nullopt}};
    n.summary = "## Overview\nA test note from Quevra Voice.\n\n## Decisions\n- Release cut Thursday 4 PM";
    n.action_items = {ActionItem{"Send checklist", "Lena Harrow", "2026-10-07", true}};
    n.typed = {Typed{4000, "Release cut Thursday", "decision"}};
    n.images = {Image{"", 723'000, "Approval routing", "snip"}};
    return n;
}

std::string test_body(Kind kind, const settings::Include& include, std::string_view sent_at) {
    if (kind == Kind::Discord)
        return json::write(json::Json{
            {"allowed_mentions", json::Json{{"parse", json::Json::array()}}}, {"content", kTestText}, {"username", "Quevra Voice"}});
    if (kind == Kind::Slack || kind == Kind::Telegram) return json::write(json::Json{{"text", kTestText}});
    return json::write(build_payload(sample_note(), include, "note.completed", sent_at));
}

Result<TestAnswer> send_test(const NotesEngine& engine, const settings::Webhook& webhook, std::string_view url,
                             const std::optional<std::string>& secret, const std::optional<std::string>& header_value,
                             std::chrono::milliseconds limit) {
    auto kind = parse_kind(webhook.kind);
    if (!kind) return Error(kUnknownKind);
    if (auto why = check_url(*kind, url)) return Error(*why);
    Clock& clock = *engine.core->clock;
    const std::string body = test_body(*kind, webhook.include, sent_at_now(clock));
    PostArgs a{normalized_url(url).value_or(text::trim(url)), body, "note.completed", unix_text(clock), secret, webhook.header, header_value};
    net::Runtime& rt = engine.services.runtime ? *engine.services.runtime : net::shared_runtime();
    auto r = rt.block_on(post(engine.services.http, std::move(a), limit));
    if (!r) return Error(kOffline);
    if (r->delivered()) return TestAnswer{*r->status, r->reply};
    if (r->form == Outcome::Form::Failed && !r->reply.empty()) return Error(r->message + ": " + r->reply);
    return Error(r->message);
}

}  // namespace mondrel::notes::webhooks

namespace mondrel::notes {

namespace {
constexpr const char* kTarget = "mondrel_lib::notes::webhooks";
}

sql::DbResult<Delivery> Delivery::from_row(const sql::Stmt& row) {
    Delivery d;
    d.note_id = row.i64(0);
    d.webhook_id = row.text(1);
    d.at = row.text(2);
    d.ok = row.i64(3) != 0;
    d.auto_sent = row.i64(4) != 0;
    d.detail = row.text(5);
    d.event = row.text(6);
    if (auto s = row.opt_i64(7); s && *s >= 0 && *s <= 65535) d.status = static_cast<uint16_t>(*s);
    d.bytes = row.i64(8);
    d.title = row.text(9);
    return d;
}

json::OJson Delivery::serialize() const {
    json::OJson o = json::OJson::object();
    o["note_id"] = note_id;
    o["webhook_id"] = webhook_id;
    o["at"] = at;
    o["ok"] = ok;
    o["auto"] = auto_sent;
    o["detail"] = detail;
    o["event"] = event;
    o["status"] = status ? json::OJson(*status) : json::OJson(nullptr);
    o["bytes"] = bytes;
    o["title"] = title;
    return o;
}

sql::DbResult<int64_t> record_delivery(sql::Db& db, const Delivery& d) {
    TRY(auto st, db.prepare("INSERT INTO deliveries (note_id, webhook_id, at, ok, auto, detail, event, status, bytes)\n"
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    st.bind(1, d.note_id).bind(2, d.webhook_id).bind(3, d.at).bind(4, d.ok).bind(5, d.auto_sent).bind(6, d.detail);
    st.bind(7, d.event);
    if (d.status) st.bind(8, static_cast<int64_t>(*d.status));
    else st.bind(8, nullptr);
    st.bind(9, d.bytes);
    TRY_OK(st.run());
    return db.changes();
}

std::string delivery_time(Clock& clock) {
    const auto now = clock.system_now();
    if (auto local = timefmt::rfc3339_local(now)) return *local;
    return timefmt::rfc3339(now, timefmt::Frac::Auto);
}

Outcome deliver_webhook(const NotesEngine& engine, const settings::Webhook& webhook, const std::string& body,
                        std::string_view event, std::chrono::milliseconds limit) {
    auto url = keys::get(webhook.id);
    auto secret = keys::get(webhook.id + "#secret");
    auto header_value = keys::get(webhook.id + "#header");
    // A read the program's stop called off gives none as well: that is no missing address.
    if (keys::closed()) {
        Outcome o = webhooks::failed(webhooks::kOffline);
        o.form = Outcome::Form::Offline;
        o.cut = true;
        return o;
    }
    if (!url) return webhooks::failed(webhooks::kNoUrl);
    // Saved addresses were checked; one stored some other way that can't be sent won't mend.
    auto target = webhooks::normalized_url(*url);
    if (!target) return webhooks::failed("That isn't a URL");
    std::optional<std::string> header_name;
    if (std::string n = text::trim(webhook.header); !n.empty()) header_name = std::move(n);
    Clock& clock = *engine.core->clock;
    webhooks::PostArgs a{*target, body, std::string(event), webhooks::unix_text(clock), secret, header_name, header_value};
    net::Runtime& rt = engine.services.runtime ? *engine.services.runtime : net::shared_runtime();
    auto r = rt.block_on(webhooks::post(engine.services.http, std::move(a), limit));
    Outcome o = r ? std::move(*r) : webhooks::offline();
    // The network's stop drops the transfers still open: the webhook never had its say.
    if (!o.delivered() && rt.stopping()) o.cut = true;
    return o;
}

std::optional<std::string> send_webhook_by_hand(NotesEngine& engine, int64_t note_id, const std::string& webhook_id,
                                                std::chrono::milliseconds limit) {
    const settings::Settings s = engine.settings();
    const settings::Webhook* webhook = nullptr;
    for (const auto& w : s.integrations.webhooks) {
        if (w.id == webhook_id) {
            webhook = &w;
            break;
        }
    }
    if (!webhook) return std::string("Webhook not found");
    auto note = get_note(*engine.core, note_id);
    if (!note) return std::string("Note not found");
    auto body = webhooks::body_for(s, *webhook, *note, "note.completed", webhooks::sent_at_now(*engine.core->clock));
    if (!body) return body.error().message;
    Outcome o = deliver_webhook(engine, *webhook, *body, "note.completed", limit);
    log::info(kTarget, "note " + std::to_string(note_id) + ": webhook " + webhook_id + " sent by hand: " + o.detail());
    if (o.cut) return o.message;
    {
        Delivery d;
        d.note_id = note_id;
        d.webhook_id = webhook_id;
        d.at = delivery_time(*engine.core->clock);
        d.ok = o.delivered();
        d.detail = o.detail();
        d.status = o.status;
        d.bytes = static_cast<int64_t>(body->size());
        if (auto g = engine.core->db_lock.lock(); g && **g) (void)record_delivery(***g, d);
    }
    if (engine.services.ui) emit_note_changed(*engine.services.ui, note_id);
    if (o.delivered()) return std::nullopt;
    return o.message;
}

}  // namespace mondrel::notes
