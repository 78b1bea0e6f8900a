#pragma once
// The webhook kinds, the address each kind accepts, and the filters that decide whether a note
// goes to a webhook. A webhook's URL and its two secrets live in the keyring under the webhook's
// id, id + "#secret" and id + "#header"; the settings hold only the record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"

namespace mondrel::notes::webhooks {

// In declaration order; each has its stored name (kind_name).
enum class Kind { Discord, Generic, Slack, Telegram, N8n, Zapier, Make };

// The stored name compared exactly ("Slack" is no kind); none for anything else.
std::optional<Kind> parse_kind(std::string_view kind);
std::string_view kind_name(Kind k);
// Discord, Slack and Telegram get a message instead of the generic JSON body.
bool is_message_kind(Kind k);

// The service hosts the address rules check and the sentences name.
struct ServiceHosts {
    std::string_view discord_main;
    std::vector<std::string_view> discord;  // every host a Discord webhook may live on
    std::string_view slack;
    std::string_view telegram;
};
const ServiceHosts& service_hosts();

// Nothing when `url` (trimmed) is an acceptable address for the kind, else the sentence to show:
// "That isn't a URL", the kind's "Paste ..." sentence, or "Use an https:// URL".
std::optional<std::string> check_url(Kind kind, std::string_view url);

// The address (trimmed) as it is sent: parsed as check_url parses it, blanks in the path encoded;
// none when it isn't a URL libcurl can send to.
std::optional<std::string> normalized_url(std::string_view url);

// The webhook's tag and template filters: an empty list accepts every note. A webhook tag
// matches without its leading "#" signs and without ASCII case; template ids match exactly.
bool matches_note(const std::vector<std::string>& tags, const std::vector<std::string>& templates, const Note& note);

}  // namespace mondrel::notes::webhooks
