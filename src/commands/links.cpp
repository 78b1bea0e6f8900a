#include "commands/links.hpp"

#include <algorithm>

#include "platform/desktop_files.hpp"

namespace mondrel::commands {

namespace {

bool slug_chars(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The part of the website after its base address.
bool allowed_site_path(std::string_view rest) {
    if (rest == "changelog/" || rest == "docs/") return true;
    if (rest.size() < 5 || rest.substr(0, 5) != "docs/") return false;
    rest.remove_prefix(5);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !slug_chars(rest.substr(0, slash))) return false;
    const std::string_view after = rest.substr(slash + 1);
    if (after.empty()) return true;
    return after[0] == '#' && slug_chars(after.substr(1));
}

}  // namespace

bool allowed_link(std::string_view url, std::string_view website, const std::vector<std::string>& key_pages) {
    // A key page is looked up whole even when it is shorter than the website's address.
    if (url.size() >= website.size() && url.substr(0, website.size()) == website &&
        allowed_site_path(url.substr(website.size())))
        return true;
    return std::find(key_pages.begin(), key_pages.end(), url) != key_pages.end();
}

Status open_link(std::string_view url) { return platform::open_uri(std::string(url)); }

}  // namespace mondrel::commands
