#pragma once
// Regular expressions (PCRE2). By default over UTF-8 text with Unicode-aware \d \w \s \b; the
// options make matching caseless, keep the classes to ASCII, or read pattern and subject as
// bytes. "$" matches only at the very end of the subject, "." never matches a line feed, and every
// match runs under match and depth limits: hitting a limit counts as no match, so a hostile line
// from another program's file can't stall the caller.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mondrel {

struct RegexOptions {
    bool caseless = false;
    bool utf = true;              // false: the pattern and the subject are bytes
    bool unicode_classes = true;  // \d \w \s \b by Unicode properties (with utf); false: ASCII only
};

class Regex {
public:
    // One successful match: group 0 is the whole match; a group that took no part is unset.
    struct Match {
        std::vector<std::optional<std::string_view>> groups;
        size_t start = 0;  // byte offsets of the whole match in the subject
        size_t end = 0;
        bool has(size_t i) const { return i < groups.size() && groups[i].has_value(); }
        // The group's text, or "" when it took no part.
        std::string_view operator[](size_t i) const { return has(i) ? *groups[i] : std::string_view(); }
    };

    // Compiles the pattern. A pattern that does not compile is logged and never matches.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool valid() const { return code_ != nullptr; }
    std::optional<Match> match(std::string_view subject) const { return match(subject, 0); }
    // Searches from a byte offset; \b and look-behinds still see the text before it.
    std::optional<Match> match(std::string_view subject, size_t start_offset) const;
    bool matches(std::string_view subject) const { return match(subject).has_value(); }

    struct Replaced {
        std::string text;
        uint64_t count = 0;  // matches replaced
    };
    // Every match replaced by `with` taken as it is (no group references); nullopt when the
    // pattern did not compile or matching failed (a subject that is not UTF-8, a limit).
    std::optional<Replaced> replace_all(std::string_view subject, std::string_view with) const;

private:
    void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace mondrel
