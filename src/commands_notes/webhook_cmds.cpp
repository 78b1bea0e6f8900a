// The webhook commands of the settings and the note page. One webhook lives in three places: its
// record in the settings (integrations.webhooks), its URL, signing secret and custom-header value
// in the keyring (entries id, id + "#secret", id + "#header"), and its waiting posts and delivery
// log in notes.db. Saving and deleting touch only the first two and answer before the notes core
// is up; the others need it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "commands_notes/internal.hpp"
#include "commands_notes/notes_cmds.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "keys/keys.hpp"
#include "notes/engine.hpp"
#include "notes/store.hpp"
#include "settings/codec.hpp"
#include "state/app_state.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/kinds.hpp"
#include "webhooks/outbox.hpp"

namespace mondrel::commands_notes {

using commands::Answer;
using commands::Call;
using commands::Json;

namespace {

constexpr const char* kTarget = "mondrel_lib::commands_notes";
constexpr const char* kUnknownWebhook = "Unknown webhook";
constexpr const char* kPickKind = "Pick a webhook type";
constexpr const char* kBadHeaderName = "A header name has only letters, digits and dashes";
constexpr const char* kPasteUrl = "Paste the webhook URL";
constexpr const char* kWebhookNotFound = "Webhook not found";

std::string secret_entry(const std::string& id) { return id + "#secret"; }
std::string header_entry(const std::string& id) { return id + "#header"; }

// "webhook-" and one or more ASCII digits, nothing else.
bool webhook_id_ok(std::string_view id) {
    constexpr std::string_view prefix = "webhook-";
    if (id.size() <= prefix.size() || !id.starts_with(prefix)) return false;
    return std::all_of(id.begin() + prefix.size(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The header name as the sender will use it: blank, or ASCII letters, digits and dashes.
bool header_name_ok(std::string_view name) {
    const std::string t = text::trim(name);
    return std::all_of(t.begin(), t.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    });
}

// The record as the caller sent it; a field left out takes its default.
Result<settings::Webhook> webhook_arg(const Call& c, const Json& v) {
    auto w = settings::read_record(settings::Webhook::record(), v);
    if (!w) return c.arg_error("webhook", w.error().message);
    return std::move(*w);
}

// A given text counts only when it isn't blank after trimming.
std::optional<std::string> given_url(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    std::string t = text::trim(*url);
    if (t.empty()) return std::nullopt;
    return t;
}

Answer ordered_array(const std::vector<notes::Delivery>& rows) {
    json::OJson out = json::OJson::array();
    for (const auto& d : rows) out.push_back(d.serialize());
    return Answer::value_text(json::write(out));
}

// A read of the delivery log under the notes-database lock; any failure gives no rows.
template <class F>
auto read_db(notes::NotesCore& core, F read) -> std::remove_cvref_t<decltype(read(std::declval<sql::Db&>()).value())> {
    auto g = core.db_lock.lock();
    if (!g || !**g) return {};
    auto r = read(***g);
    if (!r) return {};
    return std::move(*r);
}

Answer save(Call& c, const commands::args::WebhookSave& a) {
    TRY(auto w, webhook_arg(c, a.webhook));
    // Every check runs before anything is written, so a refused save leaves the keyring and the
    // settings as they were.
    if (!webhook_id_ok(w.id)) return Answer::error(kUnknownWebhook);
    auto kind = notes::webhooks::parse_kind(w.kind);
    if (!kind) return Answer::error(kPickKind);
    if (!header_name_ok(w.header)) return Answer::error(kBadHeaderName);
    const std::optional<std::string> url = given_url(a.url);
    if (url) {
        if (auto why = notes::webhooks::check_url(*kind, *url)) return Answer::error(*why);
    } else if (!keys::get(w.id)) {
        // A stored URL is not checked again, even when the kind changed.
        return Answer::error(kPasteUrl);
    }
    TRY(auto st, c.state());
    if (a.secret) TRY_OK(keys::set(secret_entry(w.id), *a.secret));
    if (a.header_value) TRY_OK(keys::set(header_entry(w.id), *a.header_value));
    if (url) TRY_OK(keys::set(w.id, *url));
    settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) { settings::upsert_webhook(s, w); });
    log::info(kTarget, "webhook " + w.id + " saved (" + w.kind + ")");
    return Answer::value_text(after.to_json());
}

Answer remove(Call& c, const commands::args::WebhookDelete& a) {
    const std::string& id = a.id;
    if (!webhook_id_ok(id)) return Answer::error(kUnknownWebhook);
    TRY(auto st, c.state());
    // The record goes whatever the keyring says: a failed removal is left behind, unreachable
    // without the record.
    (void)keys::set(id, "");
    (void)keys::set(secret_entry(id), "");
    (void)keys::set(header_entry(id), "");
    settings::Settings after = c.env().change_settings(*st, [&](settings::Settings& s) {
        std::erase_if(s.integrations.webhooks, [&](const settings::Webhook& w) { return w.id == id; });
    });
    return Answer::value_text(after.to_json());
}

Answer status(Call& c) {
    TRY(auto e, engine_of(c));
    // Two separate reads; a webhook's latest delivery and its waiting count are not one snapshot.
    const auto latest = read_db(*e->core, [](sql::Db& db) { return notes::latest_deliveries(db); });
    const auto waiting = read_db(*e->core, [](sql::Db& db) { return notes::waiting_counts(db); });
    const settings::Settings s = e->settings();
    json::OJson out = json::OJson::array();
    for (const auto& w : s.integrations.webhooks) {
        json::OJson o = json::OJson::object();
        o["id"] = w.id;
        o["has_url"] = keys::get(w.id).has_value();
        o["has_secret"] = keys::get(secret_entry(w.id)).has_value();
        o["has_header"] = keys::get(header_entry(w.id)).has_value();
        int64_t count = 0;
        for (const auto& [id, n] : waiting)
            if (id == w.id) count = n;
        o["waiting"] = count;
        o["last"] = nullptr;
        for (const auto& d : latest)
            if (d.webhook_id == w.id) o["last"] = d.serialize();
        out.push_back(std::move(o));
    }
    return Answer::value_text(json::write(out));
}

Answer resend(Call& c, const commands::args::WebhookResend& a) {
    TRY(auto e, engine_of(c));
    const settings::Settings s = e->settings();
    const auto& hooks = s.integrations.webhooks;
    auto it = std::find_if(hooks.begin(), hooks.end(), [&](const settings::Webhook& w) { return w.id == a.webhook; });
    if (it == hooks.end()) return Answer::error(kWebhookNotFound);
    auto note = notes::get_note(*e->core, a.note);
    if (!note) return Answer::error(notes::kNoteNotFound);
    const char* event = a.event == notes::kNoteUpdated ? notes::kNoteUpdated : notes::kNoteCompleted;
    TRY_OK(notes::queue_webhook(*e, *note, *it, event, false));
    return Answer::null();
}

Answer test(Call& c, const commands::args::WebhookTest& a) {
    TRY(auto w, webhook_arg(c, a.webhook));
    if (!webhook_id_ok(w.id)) return Answer::error(kUnknownWebhook);
    // The guard is taken now and answered only after the URL, which needs the keyring: a missing
    // URL is reported even before the notes core is up.
    auto engine = engine_of(c);
    return commands::Dispatcher::blocking(c, [w = std::move(w), a, engine = std::move(engine)]() -> Answer {
        std::optional<std::string> url = given_url(a.url);
        if (!url) url = keys::get(w.id);
        if (!url) return Answer::error(kPasteUrl);
        // A value sent with the call wins, the empty text included (no signature then).
        std::optional<std::string> secret = a.secret ? a.secret : keys::get(secret_entry(w.id));
        std::optional<std::string> header_value = a.header_value ? a.header_value : keys::get(header_entry(w.id));
        if (secret && secret->empty()) secret.reset();
        if (header_value && header_value->empty()) header_value.reset();
        if (!engine) return Answer(engine.error());
        auto r = notes::webhooks::send_test(**engine, w, *url, secret, header_value);
        if (!r) return Answer(r.error());
        json::OJson o = json::OJson::object();
        o["status"] = r->status;
        o["body"] = r->reply;
        return Answer::value_text(json::write(o));
    });
}

Answer send_now(Call& c, const commands::args::NotesSendWebhook& a) {
    TRY(auto e, engine_of(c));
    return commands::Dispatcher::blocking(c, [e = std::move(e), id = a.id, webhook = a.webhook]() -> Answer {
        auto failed = notes::send_webhook_by_hand(*e, id, webhook);
        if (failed) return Answer::error(*failed);
        return Answer::null();
    });
}

}  // namespace

void register_webhook_commands(commands::Dispatcher& d) {
    d.set_handler("webhook_save", save);
    d.set_handler("webhook_delete", remove);
    d.set_handler("webhooks_status", status);
    d.set_handler("webhook_resend", resend);
    d.set_handler("webhook_test", test);
    d.set_handler("notes_send_webhook", send_now);

    d.set_handler("webhook_log", [](Call& c, const commands::args::WebhookLog& a) -> Answer {
        TRY(auto e, engine_of(c));
        return ordered_array(read_db(*e->core, [&](sql::Db& db) { return notes::webhook_log(db, a.id); }));
    });

    d.set_handler("notes_deliveries", [](Call& c, const commands::args::NotesDeliveries& a) -> Answer {
        TRY(auto e, engine_of(c));
        return ordered_array(read_db(*e->core, [&](sql::Db& db) { return notes::note_deliveries(db, a.id); }));
    });
}

}  // namespace mondrel::commands_notes
