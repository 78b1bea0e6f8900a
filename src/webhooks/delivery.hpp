#pragma once
// Sending a finished body to a webhook: the signed POST and what its answer means to the user
// (post), the delivery to a stored webhook with its address and secrets from the keyring
// (deliver_webhook), the one-off send by hand, the delivery log's row (record_delivery) and the
// test send with a fixed sample note.
//
// The request: POST to the webhook's URL with the body as built, and these headers in order:
// Content-Type "application/json", User-Agent "Quevra Voice webhooks", X-Quevra-Event,
// X-Quevra-Timestamp (Unix seconds when the delivery started), X-Quevra-Signature ("sha256=" and
// the hex HMAC-SHA256 of the body bytes keyed with the secret; only with a secret), then the
// webhook's own header when it has both a name and a stored value. Redirects are not followed:
// a 3xx answer is reported like any other error status.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"
#include "net/http.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"
#include "webhooks/kinds.hpp"

namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::notes::webhooks {

inline constexpr const char* kUserAgent = "Quevra Voice webhooks";
inline constexpr const char* kNoAnswer = "No answer in 20 s";
inline constexpr const char* kOffline = "Couldn't reach it (offline?)";
inline constexpr const char* kInsecure = "Couldn't connect securely (the certificate was refused)";
inline constexpr const char* kBadHeader = "The custom header can't be sent (invalid name or a line break)";
inline constexpr const char* kNoUrl = "This webhook has no URL";
inline constexpr const char* kTestText = "Quevra Voice test: this webhook works. Note summaries will arrive here.";
inline constexpr std::chrono::milliseconds kTimeLimit{20000};
// The answer's body is read this far, and kept as this many characters.
inline constexpr size_t kReplyReadBytes = 2000;
inline constexpr size_t kReplyChars = 500;

struct Outcome {
    // Delivered: an answer from 200 to 299. Offline: no answer (no connection, name not
    // resolved, connection refused or reset). Failed: any other answer, no answer within the time
    // limit, a refused certificate, a header that can't be sent, or no address.
    enum class Form { Delivered, Offline, Failed };
    Form form = Form::Failed;
    std::string message;  // empty when delivered
    std::string reply;    // the answer's first 500 characters (ill-formed UTF-8 replaced)
    std::optional<uint16_t> status;
    // The program's stop cut the delivery short (its transfer dropped, or the keyring closed
    // before the address was read): it says nothing about the webhook and counts as no attempt.
    bool cut = false;

    bool delivered() const { return form == Form::Delivered; }
    // "Delivered", or the message.
    std::string detail() const { return delivered() ? "Delivered" : message; }
};

struct PostArgs {
    std::string url;
    std::string body;
    std::string event;
    std::string timestamp;
    std::optional<std::string> secret;
    std::optional<std::string> header_name;
    std::optional<std::string> header_value;
};

// "sha256=" is not included: the 64 lower-case hex digits of HMAC-SHA256(secret, body).
std::string signature(std::string_view secret, std::string_view body);

// The signed request as an operation of the network runtime, with its whole-exchange limit (the
// program uses kTimeLimit). A custom header whose trimmed name is not letters, digits and dashes,
// or whose value holds CR, LF or NUL, fails with kBadHeader before anything is sent.
net::Op<Outcome> post(const net::Client& http, PostArgs args, std::chrono::milliseconds limit = kTimeLimit);

}  // namespace mondrel::notes::webhooks

namespace mondrel::notes {

using webhooks::Outcome;

// One row of the delivery log.
struct Delivery {
    int64_t note_id = 0;
    std::string webhook_id;
    std::string at;  // local time, RFC 3339 with the local offset
    bool ok = false;
    bool auto_sent = false;
    std::string detail;
    std::string event = "note.completed";
    std::optional<uint16_t> status;
    int64_t bytes = 0;
    std::string title;  // the note's title when read back

    // The columns of the log reads, in their order (title last).
    static sql::DbResult<Delivery> from_row(const sql::Stmt& row);
    // {note_id, webhook_id, at, ok, auto, detail, event, status, bytes, title}; status may be null.
    json::OJson serialize() const;
    bool operator==(const Delivery&) const = default;
};

// Inserts the row (title is not stored); the rows inserted.
sql::DbResult<int64_t> record_delivery(sql::Db& db, const Delivery& d);
// The current local time as a delivery's `at`.
std::string delivery_time(Clock& clock);

// Posts the body to the webhook's stored address with its stored secret and header value, on the
// engine's network runtime, and waits for the outcome on this (plain) thread. No stored URL:
// failed with kNoUrl and nothing sent.
Outcome deliver_webhook(const NotesEngine& engine, const settings::Webhook& webhook, const std::string& body,
                        std::string_view event, std::chrono::milliseconds limit = webhooks::kTimeLimit);

// The body of `notes_send_webhook`, run on a thread of its own: sends the note to the webhook
// (filters not applied), records the delivery (auto 0) and tells the pages the note changed.
// Nothing when delivered, else the sentence to show: "Webhook not found", "Note not found", a
// body sentence (nothing sent or recorded) or the outcome's message.
std::optional<std::string> send_webhook_by_hand(NotesEngine& engine, int64_t note_id, const std::string& webhook_id,
                                                std::chrono::milliseconds limit = webhooks::kTimeLimit);

}  // namespace mondrel::notes

namespace mondrel::notes::webhooks {

// The fixed note the test send builds generic bodies from.
Note sample_note();

// The test send's body: the generic body of the sample note, or the test text as a message.
std::string test_body(Kind kind, const settings::Include& include, std::string_view sent_at);

struct TestAnswer {
    uint16_t status = 0;
    std::string reply;
};
// The body of `webhook_test`, run on a thread of its own, with the URL, secret and header value
// its caller chose: the answer's status and reply when delivered, else one sentence (the
// address's sentence without sending; the outcome's message, with ": " and the reply for a
// failure that had one).
Result<TestAnswer> send_test(const NotesEngine& engine, const settings::Webhook& webhook, std::string_view url,
                             const std::optional<std::string>& secret, const std::optional<std::string>& header_value,
                             std::chrono::milliseconds limit = kTimeLimit);

}  // namespace mondrel::notes::webhooks
