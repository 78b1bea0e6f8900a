#include "webhooks/payload.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "core/text.hpp"
#include "core/time.hpp"
#include "net/http.hpp"
#include "notes/engine.hpp"
#include "notes/markdown.hpp"
#include "webhooks/kinds.hpp"

namespace mondrel::notes::webhooks {

using json::Json;

namespace {

constexpr const char* kFolderEnding = "\n\n\u2026 (the full summary is in the note's folder)";
constexpr size_t kDiscordTitle = 250;
constexpr size_t kDiscordTotal = 5600;
constexpr size_t kEmbedText = 4000;
constexpr size_t kMaxEmbeds = 10;
constexpr size_t kFooterLimit = 2000;
constexpr int kEmbedColor = 0x2B5BD7;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t count_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += continuation(c) ? 0 : 1;
    return n;
}

// The byte length of the first `n` characters of `s` (all of it when it has fewer).
size_t prefix_bytes(std::string_view s, size_t n) {
    size_t i = 0;
    while (i < s.size()) {
        if (!continuation(s[i])) {
            if (n == 0) return i;
            --n;
        }
        ++i;
    }
    return s.size();
}

std::string trim_end(std::string s) {
    auto cps = text::decode(s);
    size_t end = cps.size();
    while (end > 0 && text::is_unicode_space(cps[end - 1])) --end;
    if (end == cps.size()) return s;
    return text::encode(std::u32string_view(cps).substr(0, end));
}

std::string trim_start(std::string_view s) {
    auto cps = text::decode(s);
    size_t b = 0;
    while (b < cps.size() && text::is_unicode_space(cps[b])) ++b;
    if (b == 0) return std::string(s);
    return text::encode(std::u32string_view(cps).substr(b));
}

// The speaker labels by key: the trimmed name, else "Speaker <number>"; a later speaker with
// the same key wins.
std::unordered_map<std::string, std::string> labels_of(const Note& note) {
    std::unordered_map<std::string, std::string> out;
    out.reserve(note.speakers.size());
    for (const auto& s : note.speakers) {
        std::string name = text::trim(s.name);
        out[s.key] = name.empty() ? "Speaker " + std::to_string(s.number) : std::move(name);
    }
    return out;
}

double seconds(uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

std::string typed_line(const Typed& t) {
    std::string out = "- [" + files::clock_text(t.offset_ms) + "] ";
    if (t.kind.empty()) return out + text::trim(t.text);
    const char* label = t.kind == "decision" ? "Decision"
                        : t.kind == "callout" ? "Callout"
                        : t.kind == "action"  ? "Action"
                                              : "Note";
    return out + "**" + label + ":** " + text::trim(t.text);
}

// The bytes of the white space that `s` starts with.
size_t leading_space_bytes(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        const auto cps = text::decode(s.substr(i, len));
        if (cps.size() != 1 || !text::is_unicode_space(cps[0])) break;
        i += len;
    }
    return i;
}

bool withheld(const Note& note) { return note.exclusions.pending == "excluded"; }

}  // namespace

std::string clip_text(std::string_view text, size_t limit, std::string_view ending) {
    if (count_chars(text) <= limit) return std::string(text);
    const size_t ending_chars = count_chars(ending);
    const size_t keep = limit > ending_chars ? limit - ending_chars : 0;
    std::string part(text.substr(0, prefix_bytes(text, keep)));
    const size_t nl = part.rfind('\n');
    if (nl != std::string::npos && nl > keep / 2) part.resize(nl);
    return trim_end(std::move(part)) + std::string(ending);
}

Json participants(const Note& note) {
    std::unordered_map<std::string_view, uint64_t> talk;
    for (const auto& s : note.segments)
        if (s.end_ms > s.start_ms) talk[s.speaker] += s.end_ms - s.start_ms;
    Json out = Json::array();
    for (const auto& sp : note.speakers) {
        auto it = talk.find(sp.key);
        if (it == talk.end() || it->second == 0) continue;
        std::string name = text::trim(sp.name);
        if (name.empty()) name = "Speaker " + std::to_string(sp.number);
        out.push_back(Json{{"is_me", sp.mic}, {"name", std::move(name)}, {"talk_sec", (it->second + 500) / 1000}});
    }
    return out;
}

std::vector<std::string> decisions(std::string_view summary) {
    std::vector<std::string> out;
    bool inside = false;
    size_t pos = 0;
    while (pos <= summary.size()) {
        size_t nl = summary.find('\n', pos);
        std::string_view line = summary.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (text::starts_with(line, "## ")) {
            inside = text::ascii_iequals(text::trim(line.substr(3)), "decisions");
        } else if (inside) {
            std::string t = trim_start(line);
            if (text::starts_with(t, "- ")) {
                std::string rest = text::trim(std::string_view(t).substr(2));
                if (!rest.empty() && !text::ascii_iequals(rest, "none.")) out.push_back(std::move(rest));
            }
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

std::string payload_id(const Note& note) {
    const std::string seed = "quevravoice-note:" + std::to_string(note.id) + ":" + note.created_at;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(seed.data(), seed.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

std::string started_at(std::string_view created_at) {
    auto t = timefmt::parse_rfc3339_unix(created_at);
    if (!t) return std::string(created_at);
    const int64_t days = t->secs >= 0 ? t->secs / 86400 : -((-t->secs + 86399) / 86400);
    const int64_t rest = t->secs - days * 86400;
    const auto c = timefmt::civil_from_days(days);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.y), c.m, c.d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    std::string out = buf;
    if (t->nanos > 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(t->nanos));
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    return out + "Z";
}

std::string summary_text(const Note& note, bool message) {
    if (withheld(note) || !note.summary) return message ? "No summary." : "";
    return apply_names_to_text(*note.summary, note.summary_names, note);
}

std::string sent_at_now(Clock& clock) { return timefmt::rfc3339(clock.system_now()); }

Json build_payload(const Note& note, const settings::Include& include, std::string_view event, std::string_view sent_at) {
    Json n = Json::object();
    if (include.action_items) {
        Json items = Json::array();
        if (!(withheld(note) && note.summary)) {
            for (const auto& a : note.action_items)
                items.push_back(Json{{"due", a.due}, {"mine", a.mine}, {"owner", a.owner}, {"task", a.task}});
        }
        n["action_items"] = std::move(items);
    }
    if (include.decisions) n["decisions"] = decisions(summary_text(note, false));
    n["duration_sec"] = (note.duration_ms + 500) / 1000;
    n["id"] = payload_id(note);
    if (include.images) {
        Json images = Json::array();
        for (const auto& im : note.images) images.push_back(Json{{"at_sec", im.offset_ms / 1000}, {"caption", text::trim(im.caption)}});
        n["images"] = std::move(images);
    }
    if (include.notes) {
        std::string md;
        for (size_t i = 0; i < note.typed.size(); ++i) {
            if (i) md += '\n';
            md += typed_line(note.typed[i]);
        }
        n["notes_md"] = std::move(md);
    }
    n["participants"] = webhooks::participants(note);
    n["source"] = note.app ? *note.app : std::string("manual");
    n["started_at"] = started_at(note.created_at);
    if (include.summary) n["summary_md"] = summary_text(note, false);
    n["tags"] = note.tags;
    n["template"] = note.template_id;
    n["title"] = note.title;
    if (include.transcript) {
        const auto labels = labels_of(note);
        Json segments = Json::array();
        segments.get_ref<Json::array_t&>().reserve(note.segments.size());
        for (const auto& s : note.segments) {
            auto it = labels.find(s.speaker);
            // Filled in place: an initializer list would copy every text once more.
            Json& seg = segments.emplace_back(Json::object());
            seg["end"] = seconds(s.end_ms);
            seg["speaker"] = it == labels.end() ? s.speaker : it->second;
            seg["start"] = seconds(s.start_ms);
            seg["text"] = s.text;
        }
        n["transcript"] = Json{{"segments", std::move(segments)}};
    }
    Json body{{"app", Json{{"name", "Quevra Voice"}, {"version", net::program_version()}}},
              {"event", std::string(event)},
              {"note", std::move(n)},
              {"schema_version", 1},
              {"sent_at", std::string(sent_at)}};
    if (include.transcript && json::write(body).size() > kMaxBodyBytes) {
        Json& note_obj = body["note"];
        note_obj.erase("transcript");
        note_obj["transcript_omitted"] = "too_large";
    }
    return body;
}

std::string text_message(const Note& note, size_t limit) {
    std::string text = "*" + note.title + "*\n" + files::meta_line(note) + "\n\n" + summary_text(note, true);
    return clip_text(text, limit, "\n\u2026");
}

Json discord_body(const Note& note) {
    const std::string title = clip_text(note.title, kDiscordTitle, "\u2026");
    const size_t title_chars = count_chars(title);
    const size_t room = kDiscordTotal > title_chars ? kDiscordTotal - title_chars : 0;
    const std::string description = clip_text(summary_text(note, true), room, kFolderEnding);

    std::vector<std::string> pieces;
    std::string_view rest = description;
    while (!rest.empty() && pieces.size() < kMaxEmbeds) {
        size_t take = rest.size();
        if (count_chars(rest) > kEmbedText) {
            take = prefix_bytes(rest, kEmbedText);
            const size_t nl = rest.substr(0, take).rfind('\n');
            if (nl != std::string_view::npos) take = nl;
        }
        pieces.emplace_back(rest.substr(0, take));
        rest.remove_prefix(std::max<size_t>(take, 1));
        // White space at the start of the rest goes (the line break the piece ended before, too).
        rest.remove_prefix(leading_space_bytes(rest));
    }

    std::string footer = "Quevra Voice \u00b7 " + files::meta_line(note);
    if (!note.tags.empty()) {
        footer += " \u00b7 ";
        for (size_t i = 0; i < note.tags.size(); ++i) footer += (i ? " #" : "#") + note.tags[i];
    }
    footer = clip_text(footer, kFooterLimit, "\u2026");

    Json embeds = Json::array();
    for (size_t i = 0; i < pieces.size(); ++i) {
        Json e{{"color", kEmbedColor}, {"description", pieces[i]}};
        if (i == 0) e["title"] = title;
        if (i + 1 == pieces.size()) e["footer"] = Json{{"text", footer}};
        embeds.push_back(std::move(e));
    }
    return Json{{"allowed_mentions", Json{{"parse", Json::array()}}}, {"embeds", std::move(embeds)}, {"username", "Quevra Voice"}};
}

Result<std::string> body_for(const settings::Settings& s, const settings::Webhook& webhook, Note note,
                             std::string_view event, std::string_view sent_at) {
    auto kind = parse_kind(webhook.kind);
    if (!kind) return Error(kUnknownKind);
    if (is_message_kind(*kind) && !note.summary) return Error(kNoSummaryYet);
    for (const auto& t : s.notes.templates) {
        if (t.id == note.template_id) {
            note.template_id = t.name;
            break;
        }
    }
    switch (*kind) {
        case Kind::Slack:
            return json::write(Json{{"text", text_message(note, kSlackLimit)}});
        case Kind::Telegram:
            return json::write(Json{{"text", text_message(note, kTelegramLimit)}});
        case Kind::Discord:
            return json::write(discord_body(note));
        default:
            return json::write(build_payload(note, webhook.include, event, sent_at));
    }
}

}  // namespace mondrel::notes::webhooks

namespace mondrel::notes {

Result<std::string> webhook_body(const NotesEngine& engine, const settings::Webhook& webhook, const Note& note,
                                 std::string_view event) {
    return webhooks::body_for(engine.settings(), webhook, note, event, webhooks::sent_at_now(*engine.core->clock));
}

}  // namespace mondrel::notes
