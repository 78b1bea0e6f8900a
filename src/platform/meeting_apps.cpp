#include "platform/meeting_apps.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_set>

#include "core/text.hpp"

namespace mondrel::platform {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kDeleted = " (deleted)";

std::optional<std::string> exe_path(const stdfs::path& proc_root, uint32_t pid) {
    std::error_code ec;
    auto target = stdfs::read_symlink(proc_root / std::to_string(pid) / "exe", ec);
    if (ec || target.empty()) return std::nullopt;
    std::string s = target.string();
    // A replaced executable keeps running under its old name.
    if (s.size() > kDeleted.size() && s.compare(s.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        s.resize(s.size() - kDeleted.size());
    return s;
}

std::string lower(std::string_view s) { return text::to_lower(text::to_utf8_lossy(s)); }

// The executable name in a path: the text after the last "#" or backslash; none without either.
std::optional<std::string> exe_of(std::string_view lowered) {
    auto cut = lowered.find_last_of("#\\");
    if (cut == std::string_view::npos) return std::nullopt;
    return std::string(lowered.substr(cut + 1));
}

struct Table {
    AppKind kind;
    std::vector<std::string_view> exes;
};

// The Windows names without ".exe", and the names the same programs have on Linux.
const std::array<Table, 7>& tables() {
    static const std::array<Table, 7> t{{
        {AppKind::Teams, {"ms-teams", "teams", "msteams", "teams-for-linux"}},
        {AppKind::Cliq, {"cliq", "zohomeeting", "zoho-cliq"}},
        {AppKind::Zoom, {"zoom"}},
        {AppKind::Webex, {"webex", "ciscocollabhost", "atmgr", "webexmta"}},
        {AppKind::Slack, {"slack"}},
        {AppKind::Discord, {"discord", "discordptb", "discordcanary"}},
        {AppKind::Browser, {"chrome", "msedge", "firefox", "chromium", "firefox-esr", "firefox-bin"}},
    }};
    return t;
}

}  // namespace

std::vector<ProcessEntry> running_processes(const stdfs::path& proc_root) {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    stdfs::directory_iterator it(proc_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (name.size() > 10) continue;
        unsigned long long pid = std::stoull(name);
        if (pid > UINT32_MAX) continue;
        auto exe = exe_path(proc_root, static_cast<uint32_t>(pid));
        if (!exe) continue;
        std::string base = stdfs::path(*exe).filename().string();
        if (base.empty()) continue;
        out.push_back({static_cast<uint32_t>(pid), lower(base)});
    }
    return out;
}

const char* app_kind_name(AppKind k) {
    switch (k) {
        case AppKind::Teams: return "teams";
        case AppKind::Cliq: return "cliq";
        case AppKind::Zoom: return "zoom";
        case AppKind::Webex: return "webex";
        case AppKind::Slack: return "slack";
        case AppKind::Discord: return "discord";
        case AppKind::Browser: return "browser";
        case AppKind::Other: return "other";
    }
    return "other";
}

const char* app_kind_label(AppKind k) {
    switch (k) {
        case AppKind::Teams: return "Teams";
        case AppKind::Cliq: return "Zoho Cliq";
        case AppKind::Zoom: return "Zoom";
        case AppKind::Webex: return "Webex";
        case AppKind::Slack: return "Slack huddle";
        case AppKind::Discord: return "Discord";
        case AppKind::Browser: return "Browser";
        case AppKind::Other: return "Other app";
    }
    return "Other app";
}

std::vector<ConsentEntry> consent_entries(AudioBackend& backend, const stdfs::path& proc_root) {
    std::vector<ConsentEntry> out;
    auto streams = backend.capture_streams();
    if (!streams) return out;
    for (const auto& s : *streams) {
        if (s.monitor) continue;
        std::optional<std::string> exe;
        if (s.pid) exe = exe_path(proc_root, *s.pid);
        if (!exe && !s.binary.empty()) exe = s.binary;
        if (!exe) continue;
        std::string key = *exe;
        std::replace(key.begin(), key.end(), '/', '#');
        // A bare program name still needs its separator to be read back as a name.
        if (key.find('#') == std::string::npos) key.insert(key.begin(), '#');
        out.push_back({"NonPackaged\\" + key, !s.corked, static_cast<uint64_t>(s.index) + 1});
    }
    return out;
}

std::vector<std::pair<std::string, bool>> mic_in_use(AudioBackend& backend, const stdfs::path& proc_root) {
    std::vector<std::pair<std::string, bool>> out;
    for (auto& e : consent_entries(backend, proc_root)) out.emplace_back(std::move(e.path), e.in_use);
    return out;
}

std::vector<std::pair<std::string, bool>> mic_in_use() { return mic_in_use(*audio_backend()); }

std::optional<AppKind> meeting_app_kind(std::string_view name, const std::vector<std::string>& extra) {
    std::string n = lower(name);
    auto has = [&](std::string_view part) { return n.find(part) != std::string::npos; };
    if (has("msteams") || has("ms-teams") || has("#teams#")) return AppKind::Teams;
    if (has("zohocliq") || has("#cliq#") || has("zohomeeting")) return AppKind::Cliq;
    if (has("slack") && !has("#discord")) return AppKind::Slack;
    auto exe = exe_of(n);
    if (!exe || exe->empty()) return std::nullopt;
    for (const auto& x : extra)
        if (text::ascii_iequals(*exe, x)) return AppKind::Other;
    for (const auto& t : tables())
        for (auto e : t.exes)
            if (*exe == e) return t.kind;
    return std::nullopt;
}

std::vector<MeetingAppUse> mic_users(const std::vector<std::string>& extra, AudioBackend& backend,
                                     const stdfs::path& proc_root) {
    std::unordered_set<std::string> running;
    for (auto& p : running_processes(proc_root)) running.insert(std::move(p.exe));
    std::vector<MeetingAppUse> out;
    for (const auto& e : consent_entries(backend, proc_root)) {
        if (!e.in_use) continue;
        auto kind = meeting_app_kind(e.path, extra);
        if (!kind) continue;
        bool counts = false;
        if (*kind == AppKind::Other) {
            auto exe = exe_of(lower(e.path));
            counts = exe && running.count(*exe);
        } else {
            for (const auto& t : tables())
                if (t.kind == *kind)
                    for (auto x : t.exes) counts = counts || running.count(std::string(x));
        }
        if (!counts) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const MeetingAppUse& u) { return u.kind == *kind; });
        if (it == out.end()) out.push_back({*kind, e.last_start});
        else it->last_start = std::max(it->last_start, e.last_start);
    }
    std::stable_partition(out.begin(), out.end(), [](const MeetingAppUse& u) { return u.kind == AppKind::Teams; });
    return out;
}

std::vector<MeetingAppUse> mic_users(const std::vector<std::string>& extra) {
    return mic_users(extra, *audio_backend());
}

}  // namespace mondrel::platform
