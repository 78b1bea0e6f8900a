#pragma once
// Case folding of the ASCII letters only, for texts compared the way text::ascii_iequals compares
// them (names typed by the user, header names).
#include <string>
#include <string_view>

namespace mondrel::text {

// The text with A-Z lowered and every other byte kept: two texts give equal results exactly when
// ascii_iequals holds for them.
std::string ascii_lower(std::string_view s);

}  // namespace mondrel::text
