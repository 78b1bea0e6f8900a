#include "platform/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/text.hpp"

namespace mondrel::platform {

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// One value of user-dirs.dirs: a double-quoted shell word, "$HOME" allowed at its start.
std::optional<std::filesystem::path> xdg_dir(std::string_view key, const std::string& home) {
    std::string config = env("XDG_CONFIG_HOME");
    std::filesystem::path file = config.empty() ? std::filesystem::path(home) / ".config" : std::filesystem::path(config);
    file /= "user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        if (l.substr(0, key.size()) != key || l.size() <= key.size() || l[key.size()] != '=') continue;
        l.remove_prefix(key.size() + 1);
        if (l.size() < 2 || l.front() != '"') continue;
        auto close = l.rfind('"');
        if (close == 0) continue;
        std::string value(l.substr(1, close - 1));
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) out.push_back(value[++i]);
            else out.push_back(value[i]);
        }
        if (out.rfind("$HOME", 0) == 0) {
            if (home.empty()) continue;
            out = home + out.substr(5);
        } else if (out.empty() || out.front() != '/') {
            continue;
        }
        // A documents folder equal to the home folder means "not set".
        if ((std::filesystem::path(out) / "").lexically_normal() == (std::filesystem::path(home) / "").lexically_normal())
            continue;
        return std::filesystem::path(out);
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path known_folder(KnownFolder id, std::string_view fallback) {
    std::string home = env("HOME");
    const char* key = id == KnownFolder::Documents ? "XDG_DOCUMENTS_DIR" : "XDG_DOWNLOAD_DIR";
    if (auto p = xdg_dir(key, home)) return *p;
    if (!home.empty()) return std::filesystem::path(home) / std::string(fallback);
    return std::filesystem::path(std::string(fallback));
}

std::filesystem::path documents_dir() { return known_folder(KnownFolder::Documents, "Documents"); }

std::string display_name_from(const char* gecos, const char* user) {
    if (gecos) {
        std::string g = gecos;
        std::string name = text::trim(text::to_utf8_lossy(g.substr(0, g.find(','))));
        if (!name.empty()) return name;
    }
    return text::trim(text::to_utf8_lossy(user ? user : ""));
}

std::string user_display_name() {
    struct passwd* pw = ::getpwuid(::getuid());
    return display_name_from(pw ? pw->pw_gecos : nullptr, std::getenv("USER"));
}

std::string display_path(const std::filesystem::path& p) { return text::to_utf8_lossy(p.string()); }

}  // namespace mondrel::platform
