#include "updater/version.hpp"

#include "core/text.hpp"

namespace mondrel::updater {

std::array<uint64_t, 3> parse_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (auto cut = text.find_first_of("-+"); cut != std::string_view::npos) text = text.substr(0, cut);
    std::array<uint64_t, 3> out{0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = text.find('.');
        std::string_view part = text.substr(0, dot);
        // Only plain digits count: no sign, no blanks.
        auto n = text::parse_decimal(part, false);
        out[i] = n ? *n : 0;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

std::string error_text(std::string_view channel, std::string_view message) {
    const std::string lower = text::to_lower(message);
    auto has = [&](std::string_view w) { return lower.find(w) != std::string::npos; };
    if (has("signature") || has("minisign")) return kSignatureFailed;
    if (has("404") || has("release not found") || has("valid release json"))
        return "No release on the " + std::string(channel) + " channel yet";
    if (has("dns") || has("connect") || has("timed out")) return "Couldn't reach the update server";
    return "Update check failed: " + std::string(message);
}

}  // namespace mondrel::updater
