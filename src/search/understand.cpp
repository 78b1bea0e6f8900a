#include "search/understand.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/text.hpp"
#include "search/passages.hpp"
#include "search/query.hpp"
#include "core/regex.hpp"

namespace mondrel::search::understand {

namespace chr = std::chrono;

namespace {

#define COUNT_WORDS R"(\d{1,3}|a|an|one|two|three|four|five|six|seven|eight|nine|ten)"
#define WEEKDAY_WORDS "monday|tuesday|wednesday|thursday|friday|saturday|sunday"
#define MONTH_WORDS "january|february|march|april|may|june|july|august|september|sept|october|november|december"

constexpr std::array<const char*, 10> kPatterns = {
    R"(\b(today|tonight|this morning|this afternoon|this evening|yesterday)\b)",
    R"(\b(?:the\s+)?(?:last|past|previous)\s+()" COUNT_WORDS R"()\s+(day|week|month)s?\b)",
    R"(\b()" COUNT_WORDS R"()\s+(day|week|month)s?\s+ago\b)",
    R"(\b(this|last|previous)\s+(week|month|year)\b)",
    R"(\bpast\s+(week|month|year)\b)",
    R"(\b(?:(last|this|next|on|since)\s+)?()" WEEKDAY_WORDS R"()\b)",
    R"(\b(?:(in|during|since|from|of)\s+)?()" MONTH_WORDS R"()\b(?:\s+(\d{1,2})(?:st|nd|rd|th)?\b)?(?:,?\s+(\d{4})\b)?)",
    R"(\b(\d{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?()" MONTH_WORDS R"()\b(?:,?\s+(\d{4})\b)?)",
    R"(\bsince\s+(?:the\s+)?(\d{1,2})(?:st|nd|rd|th)\b)",
    R"(\b(\d{4})-(\d{2})-(\d{2})\b)",
};

#undef COUNT_WORDS
#undef WEEKDAY_WORDS
#undef MONTH_WORDS

constexpr std::array<const char*, 12> kMonthAbbr = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdayAbbr = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kWeekdays = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

const std::vector<std::unique_ptr<Regex>>& patterns() {
    static const std::vector<std::unique_ptr<Regex>> compiled = [] {
        std::vector<std::unique_ptr<Regex>> v;
        for (const char* p : kPatterns) v.push_back(std::make_unique<Regex>(p));
        return v;
    }();
    return compiled;
}

chr::sys_days days_of(Date d) { return chr::sys_days(d); }
Date date_of(chr::sys_days d) { return Date(d); }

unsigned weekday_index(Date d) { return chr::weekday(days_of(d)).iso_encoding() - 1; }

// A number written in ASCII digits only.
std::optional<unsigned> ascii_number(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

std::optional<Date> make_date(int y, unsigned m, unsigned d) {
    Date out{chr::year(y), chr::month(m), chr::day(d)};
    if (m < 1 || m > 12 || d < 1 || d > 31 || !out.ok()) return std::nullopt;
    return out;
}

std::string iso(Date d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

struct Candidate {
    size_t start = 0;
    size_t end = 0;
    Date from;
    Date to;
    bool since = false;
    size_t pattern = 0;
};

chr::year_month months_before(Date today, int months) {
    return chr::year_month(today.year(), today.month()) - chr::months(months);
}

std::optional<Candidate> read_match(size_t index, const Regex::Match& m, Date today, unsigned fdow) {
    Candidate c;
    c.pattern = index;
    const auto t = days_of(today);
    auto day_range = [&](Date from, Date to) {
        c.from = from;
        c.to = to;
        return std::optional<Candidate>(c);
    };
    auto one_day = [&](Date d) { return day_range(d, d); };
    auto whole_month = [&](chr::year_month ym) {
        return day_range(Date(ym / chr::day(1)), Date(ym / chr::last));
    };
    switch (index) {
        case 0:
            return one_day(m[1] == "yesterday" ? date_of(t - chr::days(1)) : today);
        case 1: {
            auto n = number_value(m[1]);
            if (!n) return std::nullopt;
            int unit = m[2] == "day" ? 1 : m[2] == "week" ? 7 : 30;
            return day_range(date_of(t - chr::days(static_cast<int>(*n) * unit)), today);
        }
        case 2: {
            auto n = number_value(m[1]);
            if (!n) return std::nullopt;
            int count = static_cast<int>(*n);
            if (m[2] == "day") return one_day(date_of(t - chr::days(count)));
            if (m[2] == "week") {
                Date from = week_start(date_of(t - chr::days(7 * count)), fdow);
                return day_range(from, date_of(days_of(from) + chr::days(6)));
            }
            return whole_month(months_before(today, count));
        }
        case 3: {
            int b = m[1] == "this" ? 0 : 1;
            if (m[2] == "week") {
                Date from = week_start(date_of(t - chr::days(7 * b)), fdow);
                return day_range(from, date_of(days_of(from) + chr::days(6)));
            }
            if (m[2] == "month") return whole_month(months_before(today, b));
            int y = static_cast<int>(today.year()) - b;
            return day_range(Date{chr::year(y), chr::January, chr::day(1)}, Date{chr::year(y), chr::December, chr::day(31)});
        }
        case 4: {
            int back = m[1] == "week" ? 7 : m[1] == "month" ? 30 : 365;
            return day_range(date_of(t - chr::days(back)), today);
        }
        case 5: {
            auto lead = m[1];
            unsigned w = static_cast<unsigned>(std::find(kWeekdays.begin(), kWeekdays.end(), m[2]) - kWeekdays.begin());
            unsigned a = (weekday_index(today) + 7 - w) % 7;
            if (lead == "next") return std::nullopt;
            if (lead == "last") return one_day(date_of(t - chr::days(a == 0 ? 7 : a)));
            if (lead == "this")
                return one_day(date_of(days_of(week_start(today, fdow)) + chr::days((w + 7 - fdow) % 7)));
            Date d = date_of(t - chr::days(a));
            if (lead == "since") c.since = true;
            return one_day(d);
        }
        case 6: {
            auto month = month_number(m[2]);
            if (!month) return std::nullopt;
            bool lead = m.has(1);
            bool has_day = m.has(3);
            if (m[2] == "may" && !lead && !has_day) return std::nullopt;
            if (m[1] == "since") c.since = true;
            std::optional<unsigned> year;
            if (m.has(4)) {
                auto y = ascii_number(m[4]);
                if (!y) return std::nullopt;
                year = y;
            }
            if (has_day) {
                auto day = ascii_number(m[3]);
                if (!day) return std::nullopt;
                auto d = year ? make_date(static_cast<int>(*year), *month, *day) : last_occurrence(today, *month, *day);
                if (!d) return std::nullopt;
                return one_day(*d);
            }
            int y = year ? static_cast<int>(*year) : static_cast<int>(today.year());
            if (!year && days_of(Date{chr::year(y), chr::month(*month), chr::day(1)}) > t) --y;
            return whole_month(chr::year_month(chr::year(y), chr::month(*month)));
        }
        case 7: {
            auto day = ascii_number(m[1]);
            auto month = month_number(m[2]);
            if (!day || !month) return std::nullopt;
            std::optional<Date> d;
            if (m.has(3)) {
                auto y = ascii_number(m[3]);
                if (!y) return std::nullopt;
                d = make_date(static_cast<int>(*y), *month, *day);
            } else {
                d = last_occurrence(today, *month, *day);
            }
            if (!d) return std::nullopt;
            return one_day(*d);
        }
        case 8: {
            auto n = ascii_number(m[1]);
            if (!n) return std::nullopt;
            chr::year_month ym(today.year(), today.month());
            if (*n > static_cast<unsigned>(today.day())) ym -= chr::months(1);
            auto d = make_date(static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()), *n);
            if (!d) return std::nullopt;
            c.since = true;
            return one_day(*d);
        }
        case 9: {
            auto y = ascii_number(m[1]);
            auto mo = ascii_number(m[2]);
            auto d = ascii_number(m[3]);
            if (!y || !mo || !d) return std::nullopt;
            auto date = make_date(static_cast<int>(*y), *mo, *d);
            if (!date) return std::nullopt;
            return one_day(*date);
        }
        default:
            return std::nullopt;
    }
}

// True when the code point ending at byte `pos` is a letter or a digit.
bool alnum_before(std::string_view s, size_t pos) {
    if (pos == 0) return false;
    size_t b = pos - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::u32string cp = text::decode(s.substr(b, pos - b));
    return !cp.empty() && u_isalnum(static_cast<UChar32>(cp[0]));
}

}  // namespace

std::optional<unsigned> number_value(std::string_view word) {
    static constexpr std::array<std::string_view, 10> kWords = {"one", "two", "three", "four", "five",
                                                                "six", "seven", "eight", "nine", "ten"};
    if (word == "a" || word == "an") return 1u;
    for (size_t i = 0; i < kWords.size(); ++i)
        if (word == kWords[i]) return static_cast<unsigned>(i + 1);
    return ascii_number(word);
}

std::optional<unsigned> month_number(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kNames = {"january", "february", "march",     "april",
                                                                "may",     "june",     "july",      "august",
                                                                "september", "october", "november", "december"};
    if (name == "sept") return 9u;
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return static_cast<unsigned>(i + 1);
    return std::nullopt;
}

Date week_start(Date date, unsigned first_weekday) {
    unsigned back = (weekday_index(date) + 7 - first_weekday % 7) % 7;
    return date_of(days_of(date) - chr::days(back));
}

Date month_end(int year, unsigned month) {
    return Date(chr::year(year) / chr::month(month) / chr::last);
}

std::optional<Date> last_occurrence(Date today, unsigned month, unsigned day) {
    int y = static_cast<int>(today.year());
    if (auto d = make_date(y, month, day); d && days_of(*d) <= days_of(today)) return d;
    return make_date(y - 1, month, day);
}

std::string date_label(Date date, Date today) {
    std::string out = kMonthAbbr[static_cast<unsigned>(date.month()) - 1];
    out += ' ';
    out += std::to_string(static_cast<unsigned>(date.day()));
    if (date.year() != today.year()) out += ", " + std::to_string(static_cast<int>(date.year()));
    return out;
}

std::optional<DateWindow> understand(std::string_view question, Date today, unsigned first_weekday) {
    first_weekday %= 7;
    std::string lower(question);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    std::optional<Candidate> best;
    auto better = [](const Candidate& a, const Candidate& b) {
        if (a.start != b.start) return a.start < b.start;
        if (a.end != b.end) return a.end > b.end;
        return a.pattern < b.pattern;
    };
    const auto& compiled = patterns();
    for (size_t p = 0; p < compiled.size(); ++p) {
        size_t at = 0;
        while (at <= lower.size()) {
            auto m = compiled[p]->match(lower, at);
            if (!m) break;
            auto whole = (*m)[0];
            size_t start = static_cast<size_t>(whole.data() - lower.data());
            size_t end = start + whole.size();
            if (auto c = read_match(p, *m, today, first_weekday)) {
                c->start = start;
                c->end = end;
                if (!best || better(*c, *best)) best = *c;
            }
            at = end > start ? end : end + 1;
            while (at < lower.size() && (static_cast<unsigned char>(lower[at]) & 0xC0) == 0x80) ++at;
        }
    }
    if (!best) return std::nullopt;
    const Candidate& c = *best;

    DateWindow w;
    w.start = c.start;
    w.end = c.end;
    Date first, last;
    std::string_view before = trim_end_view(std::string_view(lower).substr(0, c.start));
    bool since_before = false;
    if (before.ends_with("since")) {
        size_t pos = before.size() - 5;
        if (!alnum_before(lower, pos)) {
            since_before = true;
            w.start = pos;
        }
    }
    if (since_before) {
        first = std::min(days_of(c.from), days_of(today));
        last = std::max(days_of(c.from), days_of(today));
        w.label = "since " + date_label(first, today);
    } else {
        Date end_day = c.since ? today : c.to;
        first = std::min(days_of(c.from), days_of(end_day));
        last = std::max(days_of(c.from), days_of(end_day));
        if (c.since) {
            w.label = "since " + date_label(first, today);
        } else if (c.from == c.to) {
            w.label = std::string(kWeekdayAbbr[weekday_index(c.from)]) + " " + date_label(c.from, today);
        } else if (first.day() == chr::day(1) &&
                   last == month_end(static_cast<int>(first.year()), static_cast<unsigned>(first.month()))) {
            w.label = kMonthNames[static_cast<unsigned>(first.month()) - 1];
            if (first.year() != today.year()) w.label.append(" ").append(std::to_string(static_cast<int>(first.year())));
        } else {
            w.label = date_label(first, today) + " \u2013 " + date_label(last, today);
        }
    }
    w.from = iso(first);
    w.to = iso(last);
    w.words = std::string(question.substr(w.start, w.end - w.start));
    return w;
}

// ---- People in a question ----

namespace {

constexpr std::array<std::string_view, 34> kAmbiguousNames = {
    "will", "mark", "may",   "bill",  "grant", "art",  "pat",   "rob",   "jack", "hope",  "faith", "joy",
    "rich", "sue",  "dawn",  "rose",  "summer", "april", "august", "june", "chase", "page", "ray",  "sandy",
    "frank", "max", "ben",   "gene",  "case",  "guy",  "carry", "wade",  "miles", "drew"};

bool in_list(const auto& list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view trim_word(std::string_view w) {
    auto strip_front = [&]() {
        if (w.starts_with('\'') || w.starts_with('-')) { w.remove_prefix(1); return true; }
        if (w.starts_with("\u2019")) { w.remove_prefix(3); return true; }
        return false;
    };
    auto strip_back = [&]() {
        if (w.ends_with('\'') || w.ends_with('-')) { w.remove_suffix(1); return true; }
        if (w.ends_with("\u2019")) { w.remove_suffix(3); return true; }
        return false;
    };
    while (strip_front()) {
    }
    while (strip_back()) {
    }
    return w;
}

struct Word {
    std::string processed;
    bool capital = false;
};

bool capitalised(std::string_view word) {
    if (word.empty()) return false;
    unsigned char c0 = static_cast<unsigned char>(word[0]);
    if (c0 >= 'A' && c0 <= 'Z') return true;
    if (c0 < 0x80) return false;
    std::u32string cp = text::decode(word.substr(0, std::min<size_t>(4, word.size())));
    if (cp.empty() || cp[0] < 0xC0) return false;
    return u_hasBinaryProperty(static_cast<UChar32>(cp[0]), UCHAR_UPPERCASE);
}

}  // namespace

std::vector<QuestionPerson> people_in_question(std::string_view question, const std::vector<std::string>& known) {
    static const Regex word_pattern("[\\p{L}][\\p{L}\\p{M}'\u2019\\-]*");
    std::vector<Word> words;
    size_t at = 0;
    while (at < question.size()) {
        auto m = word_pattern.match(question, at);
        if (!m) break;
        auto whole = (*m)[0];
        size_t start = static_cast<size_t>(whole.data() - question.data());
        std::string_view t = trim_word(whole);
        if (t.ends_with("'s")) t.remove_suffix(2);
        else if (t.size() >= 4 && t.ends_with("\u2019s")) t.remove_suffix(4);
        words.push_back(Word{text::to_lower(t), capitalised(whole)});
        at = start + std::max<size_t>(whole.size(), 1);
    }

    struct Person {
        std::string display;  // trimmed
        std::string full;     // trimmed, lower-cased
        std::vector<std::string> name_words;
    };
    std::vector<Person> people;
    for (const auto& k : known) {
        Person p;
        p.display = text::trim(k);
        p.full = text::to_lower(p.display);
        for (auto& w : text::split_whitespace(k)) p.name_words.push_back(text::to_lower(w));
        people.push_back(std::move(p));
    }

    std::vector<QuestionPerson> out;
    auto has_key = [&](const std::string& key) {
        return std::any_of(out.begin(), out.end(), [&](const QuestionPerson& q) { return q.key == key; });
    };
    size_t i = 0;
    while (i < words.size()) {
        if (i + 1 < words.size()) {
            std::string key = words[i].processed + " " + words[i + 1].processed;
            auto it = std::find_if(people.begin(), people.end(), [&](const Person& p) { return p.full == key; });
            if (it != people.end()) {
                if (!has_key(key)) out.push_back(QuestionPerson{key, {it->display}});
                i += 2;
                continue;
            }
        }
        const std::string& w = words[i].processed;
        const bool cap = words[i].capital;
        const size_t len = char_count(w);
        if (len < 2) {
            ++i;
            continue;
        }
        if (in_list(kAmbiguousNames, w)) {
            if (!cap || i == 0) {
                ++i;
                continue;
            }
        } else if (query::is_stop_word(w)) {
            ++i;
            continue;
        }
        std::vector<std::string> names;
        for (const auto& p : people) {
            if (p.name_words.empty()) continue;
            bool match = p.name_words.front() == w || (p.name_words.size() >= 2 && len >= 4 && p.name_words.back() == w);
            if (!match) continue;
            bool dup = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return text::ascii_iequals(n, p.display); });
            if (!dup) names.push_back(p.display);
        }
        if (!names.empty() && (len >= 3 || cap) && !has_key(w)) out.push_back(QuestionPerson{w, std::move(names)});
        ++i;
    }
    return out;
}

}  // namespace mondrel::search::understand
