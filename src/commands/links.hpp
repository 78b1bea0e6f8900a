#pragma once
// Web links the program opens in the user's browser: the allow-list the pages' links must pass,
// and the opener the pages and the tray share.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mondrel::commands {

inline constexpr const char* kNotAllowedLink = "Not an allowed link";

// Whether a page may open `url`: under `website` (an https address ending in "/") only
// "changelog/", "docs/", "docs/{slug}/" and "docs/{slug}/#{anchor}" (slug and anchor: one or more
// of a-z, 0-9 and "-"); else one of `key_pages`, whole. Byte for byte: no case folding, no
// trimming, no decoding.
bool allowed_link(std::string_view url, std::string_view website, const std::vector<std::string>& key_pages);

// The API-key pages of the built-in speech and language-model providers (in commands_desktop,
// which links the provider catalogues).
std::vector<std::string> provider_key_pages();

// Hands the link to its scheme's default handler as one argument; returns once it is started.
// The launcher's error text when that fails.
Status open_link(std::string_view url);

}  // namespace mondrel::commands
