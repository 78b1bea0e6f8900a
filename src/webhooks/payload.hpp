#pragma once
// The request bodies sent to webhooks, built from one note for one webhook and one event: the
// generic JSON body (generic, n8n, zapier, make) with the parts the webhook's Include asks for,
// the Slack and Telegram text message, and the Discord message with embeds. Every body is compact
// JSON with the keys of every object in byte order; fractional seconds always show a fraction.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "notes/note.hpp"
#include "settings/settings.hpp"

namespace mondrel::notes {
class NotesEngine;
}

namespace mondrel::notes::webhooks {

inline constexpr const char* kUnknownKind = "Unknown webhook type";
inline constexpr const char* kNoSummaryYet = "This note has no summary yet";
// A generic body with its transcript larger than this goes without it ("transcript_omitted").
inline constexpr size_t kMaxBodyBytes = 10'485'760;
inline constexpr size_t kSlackLimit = 39'000;
inline constexpr size_t kTelegramLimit = 4'000;

// The generic body. With the transcript asked for, the body is written once to measure it; over
// kMaxBodyBytes the transcript is replaced by "transcript_omitted": "too_large".
json::Json build_payload(const Note& note, const settings::Include& include, std::string_view event,
                         std::string_view sent_at);
// "*title*", the meta line and the summary text, clipped to `limit` characters with "\n…".
std::string text_message(const Note& note, size_t limit);
// The Discord message: up to ten embeds of the summary, the title on the first, a footer on the last.
json::Json discord_body(const Note& note);
// The text itself when it has at most `limit` characters (code points), else its start (cut at
// its last line break when that lies past half) without trailing blanks, followed by `ending`;
// at most `limit` characters in all unless `ending` alone is longer.
std::string clip_text(std::string_view text, size_t limit, std::string_view ending);
// One {is_me, name, talk_sec} per speaker who talks, in stored order.
json::Json participants(const Note& note);
// The bullets of the summary's "## Decisions" section ("none." left out).
std::vector<std::string> decisions(std::string_view summary);
// The note's stable id in bodies: 32 hex digits of SHA-256 over its id and created_at, 8-4-4-4-12.
std::string payload_id(const Note& note);
// created_at re-expressed in UTC with "Z" (fraction kept, trailing zeros dropped); the text
// unchanged when it isn't RFC 3339.
std::string started_at(std::string_view created_at);
// The summary a body carries: empty (generic) or "No summary." (messages) when someone was left
// out of the note and the summary is waiting to be rewritten, or there is none; else the summary
// with the speakers' current names.
std::string summary_text(const Note& note, bool message);
// The current UTC time with whole seconds and "Z".
std::string sent_at_now(Clock& clock);

// The finished body for the webhook's kind, or kUnknownKind / kNoSummaryYet. The note's template
// id is replaced by the name of the template in `s` that has it.
Result<std::string> body_for(const settings::Settings& s, const settings::Webhook& webhook, Note note,
                             std::string_view event, std::string_view sent_at);

}  // namespace mondrel::notes::webhooks

namespace mondrel::notes {

// body_for with a settings snapshot of the engine and the engine's clock.
Result<std::string> webhook_body(const NotesEngine& engine, const settings::Webhook& webhook, const Note& note,
                                 std::string_view event);

}  // namespace mondrel::notes
