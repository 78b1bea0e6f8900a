#pragma once
// Version texts of releases and the user's sentences for failed checks.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mondrel::updater {

// (major, minor, patch) of a version text: leading "v"s dropped, everything from the first "-"
// or "+" ignored, the first three dot-separated parts read as numbers (anything else is 0).
std::array<uint64_t, 3> parse_version(std::string_view text);

// The sentence the user sees for an updater error text, on the given channel ("stable", "dev").
std::string error_text(std::string_view channel, std::string_view message);

inline constexpr const char* kSignatureFailed = "The update failed its signature check and was not installed";

}  // namespace mondrel::updater
