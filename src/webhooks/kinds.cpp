#include "webhooks/kinds.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <memory>

#include "core/text.hpp"

namespace mondrel::notes::webhooks {

namespace {

constexpr std::array<std::string_view, 7> kNames = {"discord", "generic", "slack", "telegram", "n8n", "zapier", "make"};

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An absolute URL taken apart by libcurl's parser (which follows the WHATWG rules closely:
// IPv4 hosts come out dotted); scheme and host lower-cased here.
struct Parsed {
    std::string scheme, host, path, query;
    std::string url;  // the whole address as written back (blanks in the path encoded); empty for
                      // an address libcurl can't send to (a scheme without "//", such as "mailto:")
};

std::optional<std::string> part(CURLU* h, CURLUPart which) {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

std::optional<Parsed> parse_with_curl(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
    if (!h) return std::nullopt;
    // Blanks are taken in the path and query (and sent encoded), as browsers do; never in the host.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (curl_url_set(h.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
    Parsed p;
    auto scheme = part(h.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    p.scheme = ascii_lower(*scheme);
    p.host = ascii_lower(part(h.get(), CURLUPART_HOST).value_or(""));
    p.path = part(h.get(), CURLUPART_PATH).value_or("");
    p.query = part(h.get(), CURLUPART_QUERY).value_or("");
    p.url = part(h.get(), CURLUPART_URL).value_or("");
    return p;
}

// The scheme an address starts with ("mailto" of "mailto:x"), as the URL standard reads it.
std::optional<std::string> leading_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return ascii_lower(std::string(text.substr(0, i)));
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// libcurl wants "scheme://"; the URL standard also reads "https:host/x" (its special schemes
// take any number of slashes) and "mailto:x" (a scheme with an opaque path and no host).
std::optional<Parsed> parse_url(const std::string& text) {
    if (auto p = parse_with_curl(text)) return p;
    auto scheme = leading_scheme(text);
    if (!scheme) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(scheme->size() + 1);
    const bool special = *scheme == "http" || *scheme == "https" || *scheme == "ws" || *scheme == "wss" || *scheme == "ftp";
    if (special) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        return parse_with_curl(*scheme + "://" + std::string(rest));
    }
    if (*scheme == "file") return std::nullopt;
    Parsed p;
    p.scheme = *scheme;
    p.path = std::string(rest);
    return p;
}

std::optional<std::string> https_rule(const Parsed& p) {
    if (p.scheme == "https") return std::nullopt;
    if (p.scheme == "http" && (p.host == "localhost" || p.host == "127.0.0.1")) return std::nullopt;
    return std::string("Use an https:// URL");
}

std::string discord_sentence() {
    return "Paste the Discord webhook URL (https://" + std::string(service_hosts().discord_main) + "/api/webhooks/\u2026)";
}
std::string slack_sentence() {
    return "Paste the Slack webhook URL (https://" + std::string(service_hosts().slack) + "/services/\u2026)";
}
std::string telegram_sentence() {
    return "Paste https://" + std::string(service_hosts().telegram) + "/bot<token>/sendMessage?chat_id=<chat id>";
}

}  // namespace

std::optional<Kind> parse_kind(std::string_view kind) {
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == kind) return static_cast<Kind>(i);
    return std::nullopt;
}

std::string_view kind_name(Kind k) { return kNames[static_cast<size_t>(k)]; }

bool is_message_kind(Kind k) { return k == Kind::Discord || k == Kind::Slack || k == Kind::Telegram; }

const ServiceHosts& service_hosts() {
    static const ServiceHosts h{
        "discord.com",
        {"discord.com", "discordapp.com", "ptb.discord.com", "canary.discord.com"},
        "hooks.slack.com",
        "api.telegram.org",
    };
    return h;
}

std::optional<std::string> check_url(Kind kind, std::string_view url) {
    auto p = parse_url(text::trim(url));
    if (!p) return std::string("That isn't a URL");
    const ServiceHosts& hosts = service_hosts();
    switch (kind) {
        case Kind::Discord: {
            const bool host_ok = std::find(hosts.discord.begin(), hosts.discord.end(), p->host) != hosts.discord.end();
            if (p->scheme == "https" && host_ok && text::starts_with(p->path, "/api/webhooks/")) return std::nullopt;
            return discord_sentence();
        }
        case Kind::Slack:
            if (p->scheme != "https" || p->host != hosts.slack) return slack_sentence();
            return https_rule(*p);
        case Kind::Telegram:
            if (p->scheme != "https" || p->host != hosts.telegram || !text::ends_with(p->path, "/sendMessage") ||
                p->query.find("chat_id=") == std::string::npos)
                return telegram_sentence();
            return https_rule(*p);
        default:
            return https_rule(*p);
    }
}

std::optional<std::string> normalized_url(std::string_view url) {
    auto p = parse_url(text::trim(url));
    if (!p || p->url.empty()) return std::nullopt;
    return p->url;
}

bool matches_note(const std::vector<std::string>& tags, const std::vector<std::string>& templates, const Note& note) {
    if (!tags.empty()) {
        bool any = false;
        for (const auto& t : tags) {
            std::string_view bare = t;
            while (!bare.empty() && bare.front() == '#') bare.remove_prefix(1);
            for (const auto& own : note.tags) {
                if (text::ascii_iequals(bare, own)) {
                    any = true;
                    break;
                }
            }
            if (any) break;
        }
        if (!any) return false;
    }
    if (!templates.empty() && std::find(templates.begin(), templates.end(), note.template_id) == templates.end())
        return false;
    return true;
}

}  // namespace mondrel::notes::webhooks
