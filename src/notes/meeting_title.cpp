#include "notes/meeting_title.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "notes/files.hpp"

namespace mondrel::notes::meeting_title {

namespace stdfs = std::filesystem;
using platform::AppKind;

namespace {

// A log larger than this is not read; the new line replaces it.
constexpr uint64_t kLogReadLimit = 8u << 20;

// Runs of white space as one space, none at either end.
std::string collapse(std::string_view s) {
    std::string out;
    for (const std::string& w : text::split_whitespace(s)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string lower(std::string_view s) { return text::to_lower(s); }

const std::set<std::string, std::less<>>& generic_names() {
    static const std::set<std::string, std::less<>> names = {
        "microsoft teams", "microsoft teams classic", "microsoft teams (work or school)", "teams",
        "meeting compact view", "compact view", "meeting", "meetings", "call", "calls", "meeting controls",
        "sharing control bar", "screen sharing toolbar", "zoom", "zoom meeting", "zoom workplace",
        "zoom cloud meetings", "google meet", "meet", "webex", "cliq", "zoho cliq", "zoho meeting", "untitled",
        "untitled meeting", "new tab", "chat", "calendar", "home", "lobby", "pre-join", "join meeting",
        "meeting chat", "teams meeting", "new meeting", "meet now", "instant meeting", "huddle"};
    return names;
}

const std::set<std::string, std::less<>>& teams_pages() {
    static const std::set<std::string, std::less<>> pages = {
        "chat",     "apps",     "help",     "teams",     "calls",       "files",       "search",
        "people",   "shifts",   "copilot",  "planner",   "activity",    "calendar",    "onedrive",
        "settings", "approvals", "more apps", "communities", "assignments", "notifications", "viva connections"};
    return pages;
}

std::optional<std::string> cliq_candidate(const std::string& norm) {
    struct Cut {
        std::string_view text;
        bool at_end;
    };
    static constexpr std::array<Cut, 9> kCuts{{{" - Zoho Cliq", true},
                                               {" | Zoho Cliq", true},
                                               {" - Zoho Meeting", true},
                                               {" | Zoho Meeting", true},
                                               {" - Cliq", true},
                                               {"Zoho Cliq - ", false},
                                               {"Zoho Cliq | ", false},
                                               {"Zoho Meeting - ", false},
                                               {"Zoho Meeting | ", false}}};
    for (const Cut& c : kCuts) {
        if (c.at_end && text::ends_with(norm, c.text)) return norm.substr(0, norm.size() - c.text.size());
        if (!c.at_end && text::starts_with(norm, c.text)) return norm.substr(c.text.size());
    }
    const std::string l = lower(norm);
    if (contains(l, "meeting") || contains(l, "call") || contains(l, "huddle")) return norm;
    return std::nullopt;
}

std::optional<std::string> browser_candidate(std::string t) {
    static constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2014 ", " \u2013 "};
    static constexpr std::array<std::string_view, 5> kBrowsers = {"Google Chrome", "Microsoft Edge",
                                                                   "Microsoft\u200B Edge", "Mozilla Firefox",
                                                                   "Firefox"};
    std::optional<std::string_view> browser;
    for (std::string_view sep : kSeparators) {
        for (std::string_view name : kBrowsers) {
            const size_t at = t.rfind(std::string(sep) + std::string(name));
            if (at == std::string::npos) continue;
            t.resize(at);
            browser = name;
            break;
        }
        if (browser) break;
    }
    // An Edge profile's name after the page's own title.
    if (browser && contains(*browser, "Edge")) {
        const size_t p = t.rfind(" - ");
        if (p != std::string::npos) {
            const std::string_view piece = std::string_view(t).substr(p + 3);
            const std::string_view before = std::string_view(t).substr(0, p);
            if (text::decode(piece).size() < 25 && !contains(piece, "|") &&
                (contains(before, "-") || contains(before, "|") || contains(before, "\u2013")))
                t.resize(p);
        }
    }
    // "… and 2 more pages": the tabs grouped with this one.
    if (const size_t q = t.rfind(" and "); q != std::string::npos) {
        const size_t tail = t.size() - q;
        if (text::ends_with(t, " more pages") && tail >= 11) {
            if (q == 0) return std::nullopt;
            t.resize(q);
        } else if (tail >= 10 && text::ends_with(t, " more page")) {
            t.resize(q);
        }
    }
    if (contains(t, " | Microsoft Teams") || (t.size() > 16 && text::ends_with(t, "| Microsoft Teams")))
        return teams_filter(t);
    if (t.size() < 9) {
        if (t.size() >= 7 && text::starts_with(t, "Meet - ")) return t.substr(7);
        return std::nullopt;
    }
    if (text::starts_with(t, "Meet \u2013 ")) return t.substr(9);
    if (text::starts_with(t, "Meet - ")) return t.substr(7);
    if (text::starts_with(t, "Meet \u2014 ")) return t.substr(9);
    if (t.size() > 13 && text::ends_with(t, " - Google Meet")) return t.substr(0, t.size() - 14);
    if (t.size() >= 16 && text::ends_with(t, " \u2013 Google Meet")) return t.substr(0, t.size() - 16);
    return std::nullopt;
}

std::optional<std::string> candidate(AppKind app, const std::string& norm) {
    switch (app) {
        case AppKind::Teams: return teams_filter(norm);
        case AppKind::Cliq: return cliq_candidate(norm);
        case AppKind::Zoom:
            if (!text::ends_with(norm, " - Zoom")) return std::nullopt;
            return norm.substr(0, norm.size() - 7);
        case AppKind::Browser: return browser_candidate(norm);
        case AppKind::Webex:
        case AppKind::Slack:
        case AppKind::Discord:
        case AppKind::Other: return norm;
    }
    return std::nullopt;
}

// The candidate without white space or quotes around it, runs of white space as one space.
std::string unquote(std::string_view s) {
    std::u32string cps = text::decode(s);
    const auto strip = [](char32_t c) { return text::is_unicode_space(c) || c == U'"' || c == 0x201C || c == 0x201D; };
    size_t b = 0, e = cps.size();
    while (b < e && strip(cps[b])) ++b;
    while (e > b && strip(cps[e - 1])) --e;
    return collapse(text::encode(std::u32string_view(cps).substr(b, e - b)));
}

bool ascii_punct(char32_t c) { return c < 0x80 && std::ispunct(static_cast<unsigned char>(c)); }

bool is_meeting_code(std::string_view c) {
    if (c.size() != 12 || c[3] != '-' || c[8] != '-') return false;
    if (std::count(c.begin(), c.end(), '-') != 2) return false;
    return std::all_of(c.begin(), c.end(), [](char ch) { return ch == '-' || (ch >= 'a' && ch <= 'z'); });
}

bool is_phone_number(std::string_view c) {
    const auto digits = std::count_if(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    return digits > 5 &&
           std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= '0' && ch <= '9') || ch == ' ' || ch == '-'; });
}

bool accepted(const std::string& name, const std::string& user) {
    std::u32string cps = text::decode(lower(name));
    const auto strip = [](char32_t c) { return ascii_punct(c) || text::is_unicode_space(c); };
    size_t b = 0, e = cps.size();
    while (b < e && strip(cps[b])) ++b;
    while (e > b && strip(cps[e - 1])) --e;
    const std::u32string_view core32 = std::u32string_view(cps).substr(b, e - b);
    if (core32.empty()) return false;
    if (std::count_if(core32.begin(), core32.end(), [](char32_t c) { return text::is_alphanumeric(c); }) < 2)
        return false;
    const std::string core = text::encode(core32);
    if (generic_names().count(core)) return false;
    if (is_meeting_code(core) || is_phone_number(core)) return false;
    if (!user.empty()) {
        const std::string first = user.substr(0, user.find(' '));
        if (core == user || core == first || core == "meeting with " + user || core == "call with " + user)
            return false;
    }
    return true;
}

bool with_someone(const std::string& name) {
    const std::string l = lower(name);
    return text::starts_with(l, "meeting with ") || text::starts_with(l, "call with ");
}

// Only browser windows that may show a meeting go into the log.
bool logged(AppKind app, const AppWindow& w) {
    if (app != AppKind::Browser) return true;
    const std::string l = lower(w.title);
    return contains(l, "microsoft teams") || contains(l, "meet") || contains(l, "zoom") || contains(l, "webex");
}

}  // namespace

std::vector<AppWindow> windows_of(AppKind app, const std::vector<platform::ProcessEntry>& processes,
                                  const std::vector<platform::X11Window>& windows) {
    std::vector<AppWindow> out;
    if (app == AppKind::Other) return out;
    std::set<uint32_t> pids;
    for (const platform::ProcessEntry& p : processes)
        if (platform::meeting_app_kind("#" + p.exe, {}) == app) pids.insert(p.pid);
    if (pids.empty()) return out;
    for (const platform::X11Window& w : windows)
        if (w.pid != 0 && pids.count(w.pid) && !w.title.empty()) out.push_back({text::to_utf8_lossy(w.title), w.visible});
    return out;
}

std::vector<AppWindow> enum_windows(AppKind app) {
    if (app == AppKind::Other) return {};
    std::vector<platform::ProcessEntry> processes = platform::running_processes();
    return windows_of(app, processes, platform::x11_top_windows());
}

std::optional<std::string> teams_filter(std::string_view title) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = title.find(" | ", from);
        parts.push_back(text::trim(title.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
        if (at == std::string_view::npos) break;
        from = at + 3;
    }
    const size_t n = parts.size();
    if (n < 2 || !text::starts_with(lower(parts.back()), "microsoft teams")) return std::nullopt;
    const std::string first = lower(parts.front());
    if (teams_pages().count(first)) return std::nullopt;
    if (contains(first, "compact view")) {
        if (n == 2) return std::nullopt;
        return parts[1];
    }
    if (n == 2 || (n == 3 && !contains(parts[1], "@"))) {
        if (text::starts_with(first, "meeting in ")) return std::nullopt;
        return parts.front();
    }
    return std::nullopt;
}

std::optional<Chosen> from_windows(AppKind app, const std::vector<AppWindow>& windows, std::string_view user) {
    const std::string user_norm = collapse(lower(user));
    std::optional<Chosen> result;
    for (const AppWindow& w : windows) {
        if (!w.visible) continue;
        const std::string norm = collapse(text::to_utf8_lossy(w.title));
        std::optional<std::string> c = candidate(app, norm);
        if (!c) continue;
        std::string name = unquote(*c);
        if (!accepted(name, user_norm)) continue;
        if (!result || (with_someone(name) && !with_someone(result->name))) result = Chosen{w.title, std::move(name)};
    }
    return result;
}

void log(const stdfs::path& spool_root, int64_t note_id, AppKind app, const std::vector<AppWindow>& windows,
         const std::optional<Chosen>& chosen, std::string_view mode, std::string_view event, bool user_named,
         Clock& clock) {
    if (!spool_root.has_parent_path()) return;
    const stdfs::path dir = spool_root.parent_path() / "logs";
    const stdfs::path file = dir / "meeting-titles.jsonl";
    // Keys in byte order at every level (json::Json keeps them sorted).
    json::Json line = json::Json::object();
    line["app"] = platform::app_kind_name(app);
    const auto wall = clock.system_now();
    line["at"] = timefmt::rfc3339_local(wall).value_or(timefmt::rfc3339(wall));
    if (chosen)
        line["chosen"] = json::Json{{"name", text::to_utf8_lossy(chosen->name)}, {"raw", text::to_utf8_lossy(chosen->raw)}};
    else
        line["chosen"] = nullptr;
    line["event"] = text::to_utf8_lossy(event);
    line["mode"] = text::to_utf8_lossy(mode);
    line["note"] = note_id;
    line["user_named"] = user_named;
    json::Json list = json::Json::array();
    for (const AppWindow& w : windows)
        if (logged(app, w)) list.push_back(json::Json{{"title", text::to_utf8_lossy(w.title)}, {"visible", w.visible}});
    line["windows"] = std::move(list);

    std::vector<std::string_view> old;
    std::string content;
    if (auto r = fs::read_file_at_most(file, kLogReadLimit)) content = std::move(*r);
    for (size_t at = 0; at < content.size();) {
        const size_t nl = content.find('\n', at);
        const size_t end = nl == std::string::npos ? content.size() : nl;
        if (end > at) old.push_back(std::string_view(content).substr(at, end - at));
        at = end + 1;
    }
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    std::string out;
    const size_t keep = std::min(old.size(), kLogLines - 1);
    for (size_t i = old.size() - keep; i < old.size(); ++i) {
        out += old[i];
        out += '\n';
    }
    out += json::write(line);
    out += '\n';
    (void)files::write_atomic(file, out, clock);
}

}  // namespace mondrel::notes::meeting_title
