#include "search/query.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <compare>
#include <ctime>
#include <mutex>
#include <tuple>
#include <map>
#include <unordered_map>

#include <sys/stat.h>

#include "core/text.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"

namespace mondrel::search::query {

namespace {

constexpr std::array<std::string_view, 72> kStopWords = {
    "a",     "an",     "and",   "are",  "as",   "at",    "be",    "by",      "did",       "do",    "does",
    "for",   "from",   "had",   "has",  "have", "how",   "i",     "in",      "is",        "it",    "me",
    "my",    "of",     "on",    "or",   "our",  "so",    "that",  "the",     "their",     "them",  "there",
    "this",  "to",     "us",    "was",  "we",   "were",  "what",  "when",    "where",     "which", "who",
    "why",   "with",   "you",   "your", "about", "last", "week",  "said",    "tell",      "any",   "can",
    "should", "would", "will",  "get",  "say",  "says",  "many",  "times",   "often",     "ever",  "every",
    "mention", "mentioned", "talk", "talked", "discuss", "discussed"};

constexpr std::array<std::string_view, 40> kCalendarWords = {
    "jan", "january", "feb", "february", "mar", "march", "apr", "april", "may", "jun",
    "june", "jul", "july", "aug", "august", "sep", "sept", "september", "oct", "october",
    "nov", "november", "dec", "december", "mon", "monday", "tue", "tues", "tuesday", "wed",
    "wednesday", "thu", "thurs", "thursday", "fri", "friday", "sat", "saturday", "sun", "sunday"};

constexpr std::array<std::string_view, 10> kGenericTitles = {
    "note",         "recording",    "zoom call",      "teams call",     "webex call",
    "discord call", "browser call", "zoho cliq call", "other app call", "slack huddle call"};

bool is_word_mark(char32_t c) { return c == U'\'' || c == U'-' || c == U'\u2019'; }

std::u32string trim_marks(std::u32string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && is_word_mark(s[b])) ++b;
    while (e > b && is_word_mark(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

// The code point at byte i and its length in bytes, read as text::decode reads it: an ill-formed
// byte is one U+FFFD. Lets a long text be walked without a decoded copy of it.
size_t next_code_point(std::string_view s, size_t i, char32_t& out) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        out = b;
        return 1;
    }
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if ((b & 0xE0) == 0xC0) len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0) len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0) len = 4, cp = b & 0x07, min = 0x10000;
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
        ok = (byte(i + k) & 0xC0) == 0x80;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out = U'\uFFFD';
        return 1;
    }
    out = cp;
    return len;
}

// How the lowercase mapping's one context rule (a capital sigma at the end of a word becomes a
// final sigma) sees a character: it looks past case-ignorable ones to the nearest other one and
// asks whether that one is cased.
enum class CaseKind : uint8_t { none, cased, ignorable };

CaseKind case_kind(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE)) return CaseKind::ignorable;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) ? CaseKind::cased : CaseKind::none;
}

// The properties a walk over a long text asks of its characters, remembered for the code points
// seen last: a text repeats a few hundred characters, so each is looked up in the Unicode tables
// about once.
class CharCache {
public:
    struct Traits {
        char32_t c = 0xFFFFFFFF;
        bool alnum = false;
        CaseKind kind = CaseKind::none;
    };
    const Traits& operator[](char32_t c) {
        Traits& t = slots_[c % slots_.size()];
        if (t.c != c) t = Traits{c, text::is_alphanumeric(c), case_kind(c)};
        return t;
    }

private:
    std::array<Traits, 512> slots_{};
};

// Whether the first character from byte i on that is not case-ignorable is cased.
bool cased_after(std::string_view s, size_t i) {
    while (i < s.size()) {
        char32_t c;
        i += next_code_point(s, i, c);
        if (auto k = case_kind(c); k != CaseKind::ignorable) return k == CaseKind::cased;
    }
    return false;
}

// Appends the lowercase of one code point other than the capital sigma, as text::to_lower maps
// it inside any text (in the root locale only the sigma depends on its neighbours).
void append_lower(std::u32string& out, char32_t c) {
    if (c < 0x80) {
        out += c >= U'A' && c <= U'Z' ? c + 32 : c;
        return;
    }
    UChar src[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(src, n, c);
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t m = u_strToLower(dst, 8, src, n, "", &status);
    if (U_FAILURE(status)) {
        out += c;
        return;
    }
    for (int32_t k = 0; k < m;) {
        UChar32 d;
        U16_NEXT(dst, k, m, d);
        out += static_cast<char32_t>(d);
    }
}

bool contains(const auto& list, std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); }

double part_weight(std::string_view part) {
    if (part == "title") return 2.0;
    if (part == "summary" || part == "action") return 1.6;
    return 1.0;
}

// Processor time of the calling thread in nanoseconds.
int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

sql::DbError db_error(std::string message) {
    sql::DbError e;
    e.code = SQLITE_MISMATCH;
    e.message = std::move(message);
    return e;
}

}  // namespace

bool is_stop_word(std::string_view word) { return contains(kStopWords, word); }

Result<Filters> filters_from_json(const json::Json& v) {
    if (!v.is_object()) return err("invalid type: " + json::describe(v) + ", expected struct Filters");
    Filters f;
    auto text_field = [&](const char* key, std::string& out) -> Status {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) return {};
        auto s = json::expect_string(*it);
        if (!s) return std::move(s).error();
        out = std::move(*s);
        return {};
    };
    const std::pair<const char*, std::string*> fields[] = {
        {"since", &f.since},   {"until", &f.until},   {"tag", &f.tag},       {"person", &f.person},
        {"template", &f.template_id}, {"source", &f.source}, {"series", &f.series}};
    for (auto& [key, out] : fields) {
        if (auto s = text_field(key, *out); !s) return std::move(s).error();
    }
    auto it = v.find("people_all");
    if (it != v.end() && !it->is_null()) {
        if (!it->is_array()) return err("invalid type: " + json::describe(*it) + ", expected a sequence");
        for (const auto& group : *it) {
            if (!group.is_array()) return err("invalid type: " + json::describe(group) + ", expected a sequence");
            std::vector<std::string> names;
            for (const auto& name : group) {
                auto s = json::expect_string(name);
                if (!s) return std::move(s).error();
                names.push_back(std::move(*s));
            }
            f.people_all.push_back(std::move(names));
        }
    }
    return f;
}

std::vector<std::string> search_words(std::string_view text, bool all_words, size_t most) {
    std::vector<std::string> out;
    CharCache chars;
    const auto in_word = [&](char32_t c) {
        return (c < 0x80 ? text::is_alphanumeric(c) : chars[c].alnum) || is_word_mark(c);
    };
    size_t i = 0;
    while (i < text.size() && out.size() < most) {
        char32_t c;
        size_t n = next_code_point(text, i, c);
        if (!in_word(c)) {
            i += n;
            continue;
        }
        // A word's bytes are well formed (an ill-formed byte reads as U+FFFD, which ends it).
        const size_t start = i;
        while (i < text.size() && (n = next_code_point(text, i, c), in_word(c))) i += n;
        const std::string_view raw = text.substr(start, i - start);
        std::string word;
        if (std::all_of(raw.begin(), raw.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
            // The same steps as below, for the common all-ASCII word.
            size_t b = 0, e = raw.size();
            while (b < e && (raw[b] == '\'' || raw[b] == '-')) ++b;
            while (e > b && (raw[e - 1] == '\'' || raw[e - 1] == '-')) --e;
            word.assign(raw.substr(b, e - b));
            for (char& ch : word)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (size_t cut = word.find('\''); cut != std::string::npos) word.resize(cut);
        } else {
            word = text::to_lower(text::encode(trim_marks(text::decode(raw))));
            size_t cut = std::min(word.find('\''), word.find("\u2019"));
            if (cut != std::string::npos) word.resize(cut);
        }
        if (!word.empty() && (all_words || !is_stop_word(word))) out.push_back(std::move(word));
    }
    return out;
}

namespace {

// The text of each phrase of the MATCH expression, in order: the search words without quotes.
std::vector<std::string> phrase_words(std::string_view text, bool all_words) {
    auto words = search_words(text, all_words, kMaxMatchWords);
    for (auto& w : words) std::erase(w, '"');
    return words;
}

// The MATCH expression of the phrases' words.
std::string expr_of(const std::vector<std::string>& words, bool all_words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += all_words ? " AND " : " OR ";
        out += '"';
        out += w;
        out += "\"*";
    }
    return out;
}

}  // namespace

std::optional<std::string> match_expr(std::string_view text, bool all_words) {
    const auto words = phrase_words(text, all_words);
    if (words.empty()) return std::nullopt;
    return expr_of(words, all_words);
}

void push_clause(std::string& sql, std::string_view clause, std::string value, std::vector<std::string>& params) {
    params.push_back(std::move(value));
    std::string numbered(clause);
    if (auto q = numbered.find('?'); q != std::string::npos)
        numbered.replace(q, 1, "?" + std::to_string(params.size()));
    sql += " AND ";
    sql += numbered;
}

// The latest created_at the until filter lets through: a bare day takes in all of it.
std::string until_bound(const std::string& until) { return until.size() == 10 ? until + "T99" : until; }

std::string filter_sql(const Filters& f, std::vector<std::string>& params) {
    std::string sql;
    // A whole name between the list's commas; "%" and "_" in the name match only themselves.
    auto framed = [](std::string_view name) { return "%," + sql::escape_like(text::to_lower(text::trim(name))) + ",%"; };
    if (!f.since.empty()) push_clause(sql, "created_at >= ?", f.since, params);
    if (!f.until.empty()) push_clause(sql, "created_at <= ?", until_bound(f.until), params);
    if (!f.tag.empty()) push_clause(sql, "tags LIKE ? ESCAPE '\\'", framed(f.tag), params);
    if (!f.person.empty()) push_clause(sql, "people LIKE ? ESCAPE '\\'", framed(f.person), params);
    if (!f.template_id.empty()) push_clause(sql, "template = ?", f.template_id, params);
    if (f.source == "notes") sql += " AND kind IN ('note', 'ext')";
    else if (f.source == "dictations") sql += " AND kind = 'dictation'";
    if (!f.series.empty() && !series_key(f.series).empty()) sql += " AND kind = 'note'";
    for (const auto& group : f.people_all) {
        if (group.empty()) continue;
        std::string joined;
        for (const auto& name : group) {
            params.push_back(framed(name));
            if (!joined.empty()) joined += " OR ";
            joined += "people LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
        }
        sql += " AND (" + joined + ")";
    }
    return sql;
}

namespace {

// Maps the current row of a query in hit column order, checking each column's type.
sql::DbResult<PassageHit> read_hit(const sql::Stmt& st) {
    using sql::Type;
    auto type = [&](int col) { return st.type(col); };
    for (int col : {0, 2, 4, 5, 6, 7, 8})
        if (type(col) != Type::Text) return st.type_mismatch(col);
    if (type(1) != Type::Integer) return st.type_mismatch(1);
    if (type(3) != Type::Null && type(3) != Type::Integer) return st.type_mismatch(3);
    if (type(9) != Type::Real && type(9) != Type::Integer) return st.type_mismatch(9);
    if (type(10) != Type::Null && type(10) != Type::Text) return st.type_mismatch(10);
    if (type(11) != Type::Integer) return st.type_mismatch(11);
    PassageHit h;
    h.kind = st.text(0);
    h.ref_id = st.i64(1);
    h.part = st.text(2);
    if (type(3) == Type::Integer) h.ms = static_cast<uint64_t>(std::max<int64_t>(0, st.i64(3)));
    h.speaker = st.text(4);
    h.created_at = st.text(5);
    h.title = st.text(6);
    h.snippet = st.text(7);
    h.text = st.text(8);
    h.score = st.f64(9);
    h.source = type(10) == Type::Null ? std::string() : st.text(10);
    h.rowid = st.i64(11);
    return h;
}

}  // namespace

sql::DbResult<std::vector<PassageHit>> run_passages(sql::Stmt& st, const std::vector<std::string>& params) {
    for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
    std::vector<PassageHit> hits;
    auto s = st.each([&](const sql::Stmt& row) -> sql::DbStatus {
        auto hit = read_hit(row);
        if (!hit) return std::move(hit).error();
        hits.push_back(std::move(*hit));
        return {};
    });
    if (!s) return std::move(s).error();
    return hits;
}

std::string series_key(std::string_view title, size_t longest) {
    // The title is lowercased and cut into words one character at a time, with no copy of it: a
    // capital sigma looks back through `cased_before` and ahead with cased_after, as the
    // lowercase mapping of the whole title does. Once the key is longer than `longest` it stops.
    // A word with a digit is dropped, so its letters are not kept; a word longer than any
    // calendar word is kept only up to `word_cap`: past that, it makes the key too long.
    const size_t word_cap = std::max<size_t>(longest, 16);
    std::string key, word;
    bool digit = false, long_word = false, cased_before = false;
    // Ends the current word; false once the key is longer than `longest`.
    const auto end_word = [&] {
        const bool keep = !digit && (long_word || !contains(kCalendarWords, word));
        if (keep && long_word) return false;
        if (keep) {
            if (!key.empty()) key += ' ';
            key += word;
        }
        word.clear();
        digit = long_word = false;
        return key.size() <= longest;
    };
    const auto in_word = [&] { return digit || !word.empty(); };
    CharCache chars;
    // Adds one lowercased code point; false once the key is longer than `longest`.
    const auto add = [&](char32_t d) {
        if (!(d < 0x80 ? text::is_alphanumeric(d) : chars[d].alnum)) return !in_word() || end_word();
        if (d >= U'0' && d <= U'9') digit = true;
        else if (digit) {
        } else if (word.size() <= word_cap) text::append_utf8(word, d);
        else long_word = true;
        return true;
    };
    static const auto ascii_kinds = [] {
        std::array<CaseKind, 128> t{};
        for (char32_t a = 0; a < 128; ++a) t[a] = case_kind(a);
        return t;
    }();
    std::u32string lower;
    for (size_t i = 0; i < title.size();) {
        const unsigned char b = static_cast<unsigned char>(title[i]);
        if (b < 0x80) {
            // The common case, in short: ASCII maps on its own.
            ++i;
            if (auto k = ascii_kinds[b]; k != CaseKind::ignorable) cased_before = k == CaseKind::cased;
            if (b >= '0' && b <= '9') {
                digit = true;
            } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
                if (digit) continue;
                if (word.size() <= word_cap) word += static_cast<char>(b | 0x20);
                else long_word = true;
            } else if (in_word() && !end_word()) {
                return {};
            }
            continue;
        }
        char32_t c;
        i += next_code_point(title, i, c);
        const CaseKind kind = chars[c].kind;
        if (kind == CaseKind::none) {
            // Neither cased nor case-ignorable: its own lowercase.
            cased_before = false;
            if (!add(c)) return {};
            continue;
        }
        lower.clear();
        if (c == U'\u03A3') lower += cased_before && !cased_after(title, i) ? U'\u03C2' : U'\u03C3';
        else append_lower(lower, c);
        if (kind == CaseKind::cased) cased_before = true;
        for (char32_t d : lower)
            if (!add(d)) return {};
    }
    if (in_word() && !end_word()) return {};
    if (contains(kGenericTitles, key) || text::decode(key).size() < 3) return {};
    return key;
}

namespace {

// One hit that may be ranked: its score, its row and, once taken, its snippet.
struct Candidate {
    double score = 0;
    int64_t rowid = 0;
    std::string snippet;  // left empty for a hit the series filter drops
};

// The database's order for ranked rows: by score, then in row order.
bool ranks_before(const Candidate& a, const Candidate& b) {
    if (a.score < b.score) return true;
    if (b.score < a.score) return false;
    return a.rowid < b.rowid;
}

constexpr const char* kScanPointer = "mondrel-search-rank-scan";
constexpr const char* kWantedPointer = "mondrel-search-rank-wanted";

// The filters tested on the table behind the passages: for a stretch of hits that lie close
// together by walking its rows in row order, else by looking each hit's row up. Both test the
// same filter clauses with the same values, and both cost far less per hit than reading the row
// through the full-text table. Unusable (no statements) when that table cannot be read.
class FilterTest {
public:
    FilterTest(sql::Db& db, const std::vector<std::string>& params, const std::string& clauses) {
        if (clauses.empty()) return;
        bound_ = static_cast<int>(params.size() + 1);
        const std::string from =
            "SELECT id FROM (SELECT id, c0 AS text, c1 AS title, c2 AS kind, c3 AS ref_id, c4 AS part, c5 AS ms,"
            " c6 AS speaker, c7 AS created_at, c8 AS tags, c9 AS people, c10 AS template, c11 AS source"
            " FROM passages_content) WHERE id ";
        const std::string bound = "?" + std::to_string(bound_);
        auto walk = prepare(db, from + ">= " + bound + clauses + " ORDER BY id", params);
        auto probe = prepare(db, from + "= " + bound + clauses, params);
        if (walk && probe) {
            walk_ = std::move(*walk);
            probe_ = std::move(*probe);
        }
    }
    FilterTest(const FilterTest&) = delete;
    FilterTest& operator=(const FilterTest&) = delete;

    bool usable() const { return static_cast<bool>(walk_); }
    bool walking() const { return walking_; }

    // Starts walking at the given row (inclusive) and above.
    void start_walk(int64_t bottom) {
        walk_.rewind();
        walk_.bind(bound_, bottom);
        walking_ = true;
        ended_ = false;
        have_ = false;
    }
    void stop_walk() {
        walk_.rewind();
        walking_ = false;
    }
    // Whether the row passes the filters; while walking, rows must come in row order.
    sql::DbResult<bool> passes(int64_t rowid) {
        if (!walking_) {
            probe_.rewind();
            probe_.bind(bound_, rowid);
            auto row = probe_.step();
            probe_.rewind();
            return row;
        }
        while (!ended_ && (!have_ || id_ < rowid)) {
            auto row = walk_.step();
            if (!row) return std::move(row).error();
            if (*row) {
                id_ = walk_.i64(0);
                have_ = true;
            } else {
                ended_ = true;
            }
        }
        return !ended_ && id_ == rowid;
    }

private:
    static sql::DbResult<sql::Stmt> prepare(sql::Db& db, const std::string& text, const std::vector<std::string>& params) {
        auto st = db.prepare(text);
        if (!st) return st;
        // ?1 is the MATCH expression, which these statements do not use.
        for (size_t i = 1; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
        return st;
    }

    sql::Stmt walk_;
    sql::Stmt probe_;
    int bound_ = 0;
    bool walking_ = false;
    bool ended_ = false;
    bool have_ = false;
    int64_t id_ = 0;
};

// How many rows hold each search word as a prefix phrase (the number bm25's idf is made of),
// remembered from the walks of earlier searches so that a common word is walked once and not
// at every search. The counts hold for one state of one search.db: the file (path and inode)
// and the full-text table's structure and totals records, read in the search's own read
// transaction. Every committed write of passages changes the structure record (it adds a
// segment) and the totals (rows and tokens), so a count is used only while those records are
// the very bytes it was counted with; any other state starts afresh.
class PhraseCounts {
public:
    struct State {
        std::string file;
        std::string records;
        bool valid() const { return !records.empty(); }
    };

    // The state the current read transaction on `db` sees; not valid when it cannot be read.
    static State read_state(sql::Db& db) {
        State out;
        struct stat st {};
        if (::stat(db.path().c_str(), &st) != 0) return out;
        out.file = db.path().string() + '|' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
        out.records = blocks::table_state(db);
        return out;
    }

    std::optional<int64_t> find(const State& state, const std::string& word) {
        std::lock_guard lk(m_);
        if (!state.valid() || state.file != file_ || state.records != records_) return std::nullopt;
        auto it = counts_.find(word);
        if (it == counts_.end()) return std::nullopt;
        return it->second;
    }

    void remember(const State& state, const std::vector<std::pair<std::string, int64_t>>& counts) {
        if (!state.valid() || counts.empty()) return;
        std::lock_guard lk(m_);
        if (state.file != file_ || state.records != records_ || counts_.size() + counts.size() > kMost) {
            counts_.clear();
            file_ = state.file;
            records_ = state.records;
        }
        for (const auto& [word, n] : counts) counts_[word] = n;
    }

private:
    static constexpr size_t kMost = 4096;
    std::mutex m_;
    std::string file_;
    std::string records_;
    std::unordered_map<std::string, int64_t> counts_;
};

PhraseCounts& phrase_counts() {
    static PhraseCounts counts;
    return counts;
}

// The parameters of the full-text table's bm25 for one query: the average row length in tokens
// and each phrase's inverse document frequency, worked out as bm25 works them out. They are
// worked out once per query and serve both the bound and the score (mondrel_rank_bm25), so the
// pass over each phrase's hits that the idf needs is made once, not once for each.
struct Bm25Terms {
    bool ready = false;
    int64_t budget_end = 0;
    double avgdl = 0;
    std::vector<double> idf;
    std::vector<int64_t> hits;  // per phrase, the rows that hold it
    std::vector<double> freq;  // per phrase, for the current row
    // The text of each phrase when the expression is known to hold one prefix phrase per word
    // (empty otherwise), with the counts remembered for them; the counts walked for this query.
    std::vector<std::string> words;
    std::vector<std::optional<int64_t>> known;
    // For an expression whose repeated words were each matched once: the matched phrase of each
    // phrase of the written expression, in its order (empty: the phrases are the written ones).
    // A repeated phrase holds the same rows as its first, so bm25 sums its term once for each.
    std::vector<size_t> of;
    std::vector<std::pair<std::string, int64_t>> walked;
};

// The state of one ranking pass over every hit, in row order. For each hit the statement asks
// mondrel_rank_bound whether the hit's score could still enter the best `keep` so far (a bound
// from the hit's term counts alone, see rank_bound); only then does it ask mondrel_rank_route
// whether the hit passes the filters (2: passes, 0: fails, 1: the statement must test them
// itself) and compute the score (mondrel_rank_bm25, the full-text table's bm25). It then calls
// mondrel_rank_keep with the row and the score (NULL when the bound or the filters rule the hit
// out). That function notes whether the hit enters the best
// `keep` so far and lets only such hits (which alone get a snippet) leave the statement.
struct RankScan {
    RankScan(sql::Db& db, const std::vector<std::string>& params, const std::string& clauses)
        : filter(db, params, clauses) {}
    size_t keep = 0;
    std::vector<Candidate> best;  // a heap with the weakest candidate on top
    uint64_t scanned = 0;
    uint64_t scored = 0;
    bool take = false;
    double score = 0;
    int64_t rowid = 0;
    bool out_of_order = false;
    FilterTest filter;
    Bm25Terms terms;
    // With a series filter the best are many more than the hits kept in the end: their
    // snippets are cut afterwards, for the kept hits only (see add_snippets).
    bool snippets = true;
    // The current stretch of hits, to judge how close together they lie.
    uint64_t stretch_hits = 0;
    int64_t stretch_bottom = 0;
};

constexpr uint64_t kStretch = 512;

void rank_route(sql::Call& call) {
    auto* scan = call.args() == 2 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_route called outside a keyword search");
        return;
    }
    auto& filter = scan->filter;
    if (!filter.usable()) {
        call.result(int64_t{1});
        return;
    }
    const int64_t rowid = call.i64(1);
    if (scan->stretch_hits == 0) scan->stretch_bottom = rowid;
    if (++scan->stretch_hits == kStretch) {
        // A walk reads every row of the stretch, a lookup only each hit's row but at several
        // times the cost per row: walk where the hits fill at least an eighth of the rows they
        // span, and stop walking where they fill less than a sixteenth.
        const uint64_t span = static_cast<uint64_t>(rowid - scan->stretch_bottom) + 1;
        if (!filter.walking() && span <= kStretch * 8) filter.start_walk(rowid);
        else if (filter.walking() && span > kStretch * 16) filter.stop_walk();
        scan->stretch_hits = 0;
    }
    auto pass = filter.passes(rowid);
    if (!pass) {
        call.fail(pass.error());
        return;
    }
    call.result(int64_t{*pass ? 2 : 0});
}

// Reads the average row length and each phrase's idf the way the full-text table's bm25 does.
int read_bm25_terms(const sql::Fts5Call& call, Bm25Terms& t) {
    const int phrases = call.phrase_count();
    // Each written phrase must name one of the matched ones.
    for (size_t i : t.of)
        if (i >= static_cast<size_t>(std::max(phrases, 0))) return SQLITE_MISMATCH;
    int64_t rows = 0, tokens = 0;
    int rc = call.row_count(rows);
    if (rc == SQLITE_OK) rc = call.total_size(-1, tokens);
    if (rc != SQLITE_OK) return rc;
    if (rows <= 0) rows = 1;
    t.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    t.idf.assign(static_cast<size_t>(phrases), 0.0);
    t.hits.assign(static_cast<size_t>(phrases), 0);
    t.freq.assign(static_cast<size_t>(phrases), 0.0);
    // Phrases and words go together only when there are as many of each.
    const bool by_word = t.words.size() == static_cast<size_t>(phrases) && t.known.size() == t.words.size();
    for (int i = 0; i < phrases; ++i) {
        const size_t at = static_cast<size_t>(i);
        std::optional<int64_t> known;
        if (by_word) {
            known = t.known[at];
            // A word met earlier in the same expression is the same phrase, with the same rows.
            for (size_t k = 0; !known && k < at; ++k)
                if (t.words[k] == t.words[at]) known = t.known[k];
        }
        int64_t hits = 0;
        if (known) {
            hits = *known;
        } else {
            auto count_row = [&] {
                // Counting gives up once the query's processor time is spent.
                if (++hits % 4096 == 0 && t.budget_end > 0 && thread_cpu_ns() > t.budget_end) return SQLITE_INTERRUPT;
                return SQLITE_OK;
            };
            rc = call.each_phrase_row(i, count_row);
            if (rc != SQLITE_OK) return rc;
            if (by_word) {
                t.known[at] = hits;
                t.walked.emplace_back(t.words[at], hits);
            }
        }
        t.hits[at] = hits;
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        t.idf[static_cast<size_t>(i)] = idf <= 0.0 ? 1e-6 : idf;
    }
    t.ready = true;
    return SQLITE_OK;
}

// Each phrase's count in the current row (into t.freq) and the position of the furthest
// matched token, as bm25 counts them.
int read_row_counts(const sql::Fts5Call& call, Bm25Terms& t, int& last_offset) {
    int insts = 0;
    int rc = call.inst_count(insts);
    std::fill(t.freq.begin(), t.freq.end(), 0.0);
    last_offset = 0;
    for (int i = 0; rc == SQLITE_OK && i < insts; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = call.inst(i, phrase, column, offset);
        if (rc == SQLITE_OK && phrase >= 0 && static_cast<size_t>(phrase) < t.freq.size())
            t.freq[static_cast<size_t>(phrase)] += 1.0;
        last_offset = std::max(last_offset, offset);
    }
    return rc;
}

constexpr double kBm25K1 = 1.2, kBm25B = 0.75;

// The sum of bm25 for a row of the given length in tokens, term by term in bm25's own order and
// operations, so that it equals the full-text table's bm25 to the last bit.
double bm25_sum(const Bm25Terms& t, double length) {
    constexpr double k1 = kBm25K1, b = kBm25B;
    double score = 0.0;
    const size_t phrases = t.of.empty() ? t.freq.size() : t.of.size();
    for (size_t k = 0; k < phrases; ++k) {
        const size_t i = t.of.empty() ? k : t.of[k];
        score += t.idf[i] * ((t.freq[i] * (k1 + 1.0)) / (t.freq[i] + k1 * (1 - b + b * length / t.avgdl)));
    }
    return score;
}

// Whether the current hit may still enter the best `keep`: 1 yes, 0 no. Once `keep` hits are
// held, a hit enters only with a score below the weakest held one (rows come in row order, so an
// equal score comes after it). bm25 grows in magnitude with each phrase's count in the row and
// shrinks with the row's length; a row holds at least as many tokens as its furthest matched
// token's position plus one, so the score with that length in place of the real one is at least
// as strong as the real score (every step of the sum is monotonic, also as rounded). A hit whose bound
// cannot beat the weakest held hit is passed over without reading its length or its filters.
void rank_bound(sql::Fts5Call& call) {
    auto* scan = call.args() == 1 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_bound called outside a keyword search");
        return;
    }
    if (scan->best.size() < scan->keep) {
        call.result(true);
        return;
    }
    auto& t = scan->terms;
    int rc = t.ready ? SQLITE_OK : read_bm25_terms(call, t);
    int last_offset = 0;
    if (rc == SQLITE_OK) rc = read_row_counts(call, t, last_offset);
    if (rc != SQLITE_OK) {
        call.fail(rc);
        return;
    }
    // The row holds at least as many tokens as the furthest matched token's position plus one
    // (positions count the row's tokens from 0), and at least each phrase's count.
    const double length =
        std::max({1.0, *std::max_element(t.freq.begin(), t.freq.end()), static_cast<double>(last_offset) + 1.0});
    // A margin far above any rounding difference between this sum and the exact one.
    const double bound = bm25_sum(t, length) * (1.0 + 1e-9);
    call.result(-bound < scan->best.front().score);
}

// The full-text table's bm25 for the current row (no column weights), from the query's terms.
void rank_bm25(sql::Fts5Call& call) {
    auto* scan = call.args() == 1 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_bm25 called outside a keyword search");
        return;
    }
    auto& t = scan->terms;
    int rc = t.ready ? SQLITE_OK : read_bm25_terms(call, t);
    int last_offset = 0, tokens = 0;
    if (rc == SQLITE_OK) rc = read_row_counts(call, t, last_offset);
    if (rc == SQLITE_OK) rc = call.column_size(-1, tokens);
    if (rc != SQLITE_OK) {
        call.fail(rc);
        return;
    }
    call.result(-1.0 * bm25_sum(t, static_cast<double>(tokens)));
}

// Works out the query's terms (average length, each phrase's hits and idf) on the first hit.
void rank_terms(sql::Fts5Call& call) {
    auto* scan = call.args() == 1 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_terms called outside a keyword search");
        return;
    }
    if (int rc = scan->terms.ready ? SQLITE_OK : read_bm25_terms(call, scan->terms); rc != SQLITE_OK) {
        call.fail(rc);
        return;
    }
    call.result(true);
}

void rank_keep(sql::Call& call) {
    auto* scan = call.args() == 3 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_keep called outside a keyword search");
        return;
    }
    const int64_t rowid = call.i64(1);
    if (scan->scanned > 0 && rowid <= scan->rowid) scan->out_of_order = true;
    ++scan->scanned;
    scan->rowid = rowid;
    scan->take = false;
    if (!call.is_null(2)) {
        ++scan->scored;
        scan->score = call.f64(2);
        if (scan->best.size() < scan->keep) scan->take = true;
        else scan->take = ranks_before(Candidate{scan->score, rowid, {}}, scan->best.front());
    }
    // Only rows that are taken leave the statement.
    call.result(scan->take || scan->out_of_order);
}

void rank_taken(sql::Call& call) {
    auto* scan = call.args() == 1 ? call.pointer<RankScan>(0, kScanPointer) : nullptr;
    if (!scan) {
        call.fail("mondrel_rank_taken called outside a keyword search");
        return;
    }
    call.result(scan->take);
}

// Whether a row is one of the wanted ones (a sorted list of rowids).
void rank_wanted(sql::Call& call) {
    auto* wanted = call.args() == 2 ? call.pointer<std::vector<int64_t>>(0, kWantedPointer) : nullptr;
    if (!wanted) {
        call.fail("mondrel_rank_wanted called outside a keyword search");
        return;
    }
    call.result(std::binary_search(wanted->begin(), wanted->end(), call.i64(1)));
}

sql::DbStatus register_rank_functions(sql::Db& db) {
    // A statement still running on the connection keeps the functions as they were registered.
    if (auto s = db.create_function<rank_keep>("mondrel_rank_keep", 3); !s) return s;
    if (auto s = db.create_function<rank_route>("mondrel_rank_route", 2); !s) return s;
    if (auto s = db.create_function<rank_wanted>("mondrel_rank_wanted", 2); !s) return s;
    return db.create_function<rank_taken>("mondrel_rank_taken", 1);
}

// The full-text table's own functions are registered through its API handle; each registration
// adds an entry, so this runs once per connection (when a statement finds the function missing).
sql::DbStatus register_bound_function(sql::Db& db) {
    auto s = db.create_fts5_function<rank_bound>("mondrel_rank_bound");
    if (s) s = db.create_fts5_function<rank_bm25>("mondrel_rank_bm25");
    if (s) s = db.create_fts5_function<rank_terms>("mondrel_rank_terms");
    if (!s) return db_error("keyword search: " + s.error().message);
    return s;
}

// What the block data can tell one search: whether it is in step with the table as the search's
// read sees it, and each word's one token as the index cuts a prefix phrase (nullopt: the word
// cuts into none or several, or the data is out of step).
struct BlockView {
    bool in_step = false;
    std::vector<std::optional<std::string>> tokens;
};

BlockView block_view(sql::Db& db, const std::string& state, const std::vector<std::string>& words) {
    BlockView view;
    view.tokens.resize(words.size());
    view.in_step = blocks::in_step(db, state);
    if (!view.in_step) return view;
    auto tokenizer = blocks::Tokenizer::open(db);
    if (!tokenizer) return view;
    std::vector<std::string> tokens;
    for (size_t i = 0; i < words.size(); ++i)
        if (auto s = tokenizer->tokens(words[i], tokens, true); s && tokens.size() == 1) view.tokens[i] = tokens[0];
    return view;
}

// Fills in, from the counts the index keeps, the hits of each phrase not yet known that is one
// token of at most three characters.
sql::DbStatus stored_counts(sql::Db& db, const BlockView& view, Bm25Terms& t) {
    for (size_t i = 0; i < view.tokens.size() && i < t.known.size(); ++i) {
        if (t.known[i] || !view.tokens[i]) continue;
        auto rows = blocks::rows_with(db, *view.tokens[i]);
        if (!rows) return std::move(rows).error();
        t.known[i] = *rows;
    }
    return {};
}

// The filters a block's span can rule out whole: a block whose rows all lie before `since` or
// after `until`, or hold none of the kinds wanted, holds no row that passes them.
struct SpanTest {
    std::string since;
    std::string until;
    int kinds = 0;  // 0: any kind
    bool narrows() const { return !since.empty() || !until.empty() || kinds != 0; }
    bool admits(const blocks::Span& span) const {
        if (!since.empty() && span.last < since) return false;
        if (!until.empty() && span.first > until) return false;
        return kinds == 0 || (span.kinds & kinds) != 0;
    }
};

// The blocks that may hold a row passing the filters, in block order; nullopt when the spans
// can't narrow the search (no such filter, or the block data out of step).
sql::DbResult<std::optional<std::vector<int64_t>>> admitted_blocks(sql::Db& db, const SpanTest& test, const BlockView& view) {
    if (!test.narrows() || !view.in_step) return std::optional<std::vector<int64_t>>();
    auto spans = blocks::read_spans(db);
    if (!spans) return std::move(spans).error();
    std::vector<int64_t> out;
    for (const auto& [block, span] : *spans)
        if (test.admits(span)) out.push_back(block);
    return std::optional<std::vector<int64_t>>(std::move(out));
}

// The span test of the filters: the same values filter_sql compares created_at and kind with.
SpanTest span_test(const Filters& f, bool series) {
    SpanTest t;
    t.since = f.since;
    if (!f.until.empty()) t.until = until_bound(f.until);
    if (f.source == "notes") t.kinds = blocks::kKindNote | blocks::kKindExt;
    else if (f.source == "dictations") t.kinds = blocks::kKindDictation;
    if (series) {
        t.kinds = t.kinds == 0 ? blocks::kKindNote : t.kinds & blocks::kKindNote;
        // Dictations of a series: no kind passes both, so a kind no block holds.
        constexpr int kNoKind = 1 << 16;
        if (t.kinds == 0) t.kinds = kNoKind;
    }
    return t;
}

// Hits of the expression from which ranking by blocks pays: below it, one walk of every hit is
// about as fast.
constexpr int64_t kBlocksFrom = 10'000;
// Blocks walked one by one, best first, before the rest may go in row order.
constexpr size_t kLeadBlocks = 24;

// How a ranking pass goes over the hits: every hit in row order, or block by block in order of
// the best score a row of each block can reach (with that score, `order`).
struct BlockPlan {
    bool empty = false;  // no row holds the expression
    bool use = false;
    std::vector<std::pair<double, int64_t>> order;
};

// Plans the pass: with the block data in step with the table (`view`), each phrase one token
// and hits enough. Works out the query's terms on the way, from the first hit.
sql::DbResult<BlockPlan> block_plan(sql::Db& db, RankScan& scan, const std::vector<std::string>& params,
                                    const std::vector<std::string>& words, bool all_words, const BlockView& view,
                                    const std::optional<std::vector<int64_t>>& admitted) {
    BlockPlan plan;
    if (words.empty() || !scan.terms.of.empty() || !view.in_step) return plan;
    // One word (perhaps repeated) of two or three characters: its key is the word itself, so
    // the pairs are its own, and the index's prefix entries serve each block's walk directly.
    // Measured on generated libraries, several words' bests summed block by block prune too
    // little to pay for the statement per block, and a longer word's walk of a block merges
    // every token it begins.
    std::vector<std::string> keys;
    for (const auto& token : view.tokens) {
        if (!token) return plan;
        const std::string key = blocks::key_of(*token);
        if (key != *token || key.size() < 2 || (!keys.empty() && key != keys[0])) return plan;
        keys.push_back(key);
    }
    {
        auto first = db.prepare("SELECT mondrel_rank_terms(passages, ?2) FROM passages WHERE passages MATCH ?1 LIMIT 1");
        if (!first) return std::move(first).error();
        first->bind(1, params[0]).bind_pointer(2, &scan, kScanPointer);
        auto row = first->step();
        if (!row) return std::move(row).error();
        if (!*row) {
            plan.empty = true;
            return plan;
        }
    }
    const Bm25Terms& t = scan.terms;
    if (!t.ready || t.hits.size() != words.size()) return plan;
    int64_t hits = all_words ? INT64_MAX : 0;
    for (int64_t h : t.hits) hits = all_words ? std::min(hits, h) : hits + h;
    if (hits < kBlocksFrom) return plan;

    // Each phrase's best per block: the most its term of the bm25 sum can be in a row of the
    // block, from the pairs of its key (every hit of the phrase is a hit of the key, with no more
    // hits in the row than the key has).
    std::map<int64_t, std::pair<size_t, double>> best;  // block: phrases present, their sum
    std::unordered_map<std::string, std::vector<std::pair<int64_t, blocks::Pairs>>> read;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto it = read.find(keys[i]);
        if (it == read.end()) {
            auto rows = blocks::read_key(db, keys[i]);
            if (!rows) return std::move(rows).error();
            it = read.emplace(keys[i], std::move(*rows)).first;
        }
        for (const auto& [block, pairs] : it->second) {
            double most = 0;
            for (const auto& p : pairs) {
                const double f = p.hits, length = std::max<double>({1.0, f, static_cast<double>(p.length)});
                most = std::max(most, t.idf[i] * ((f * (kBm25K1 + 1.0)) / (f + kBm25K1 * (1 - kBm25B + kBm25B * length / t.avgdl))));
            }
            auto& [present, sum] = best[block];
            ++present;
            sum += most;
        }
    }
    for (const auto& [block, entry] : best) {
        // A row of an AND holds every phrase.
        if (all_words && entry.first < keys.size()) continue;
        if (admitted && !std::binary_search(admitted->begin(), admitted->end(), block)) continue;
        plan.order.emplace_back(entry.second * (1.0 + 1e-9), block);
    }
    std::sort(plan.order.begin(), plan.order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    plan.use = true;
    return plan;
}

// The best `keep` hits of the MATCH and the filters, by score and then row: every hit is read in
// row order; bm25, the filters and snippets are computed only where they can still count.
// `words` are the expression's phrases when their remembered counts may serve (empty: every
// phrase is counted by a walk); the caller's read transaction is open.
sql::DbResult<std::vector<Candidate>> rank_all(sql::Db& db, const std::vector<std::string>& params,
                                               const std::string& clauses, const std::string& series, uint32_t keep,
                                               int64_t budget_end, const std::vector<std::string>& words,
                                               bool all_words, const std::vector<size_t>& phrase_of,
                                               const SpanTest& spans) {
    if (auto s = register_rank_functions(db); !s) return std::move(s).error();
    const std::string scan_param = "?" + std::to_string(params.size() + 1);
    const std::string bm25 = "mondrel_rank_bm25(passages, " + scan_param + ")";
    const std::string score = clauses.empty() ? bm25
                                              : "CASE mondrel_rank_route(" + scan_param + ", rowid) WHEN 1 THEN CASE WHEN (1" +
                                                    clauses + ") THEN " + bm25 + " END WHEN 2 THEN " + bm25 + " END";
    const std::string snippet = series.empty() && phrase_of.empty() ? "CASE WHEN mondrel_rank_taken(" + scan_param +
                                                     ") THEN snippet(passages, 0, char(1), char(2), '…', 14) END"
                                               : std::string("NULL");
    const std::string sql = "SELECT " + snippet + "\n"
                            "FROM passages WHERE passages MATCH ?1 AND mondrel_rank_keep(" + scan_param +
                            ", rowid, CASE WHEN mondrel_rank_bound(passages, " + scan_param + ") THEN " + score +
                            " END) ORDER BY rowid";
    auto st = db.prepare(sql);
    if (!st && (st.error().message.find("mondrel_rank_bound") != std::string::npos ||
                st.error().message.find("mondrel_rank_bm25") != std::string::npos)) {
        if (auto s = register_bound_function(db); !s) return std::move(s).error();
        st = db.prepare(sql);
    }
    if (!st) return std::move(st).error();
    for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
    RankScan scan(db, params, clauses);
    scan.keep = keep;
    scan.terms.budget_end = budget_end;
    scan.snippets = series.empty() && phrase_of.empty();
    scan.terms.of = phrase_of;
    scan.best.reserve(keep);
    PhraseCounts::State state;
    if (!words.empty()) state = PhraseCounts::read_state(db);
    if (state.valid()) {
        scan.terms.words = words;
        for (const auto& w : words) scan.terms.known.push_back(phrase_counts().find(state, w));
    }
    const BlockView view = state.valid() ? block_view(db, state.records, words) : BlockView{};
    if (auto s = stored_counts(db, view, scan.terms); !s) return std::move(s).error();
    const int scan_at = static_cast<int>(params.size() + 1);
    st->bind_pointer(scan_at, &scan, kScanPointer);
    const auto take_rows = [&](sql::Stmt& run) {
        return run.each([&](const sql::Stmt& row) -> sql::DbStatus {
            if (scan.out_of_order) return db_error("keyword search: rows did not come in row order");
            if (scan.take) {
                if (scan.best.size() >= scan.keep) {
                    std::pop_heap(scan.best.begin(), scan.best.end(), ranks_before);
                    scan.best.pop_back();
                }
                scan.best.push_back(Candidate{scan.score, scan.rowid, scan.snippets ? row.text(0) : std::string()});
                std::push_heap(scan.best.begin(), scan.best.end(), ranks_before);
            }
            return {};
        });
    };
    sql::DbStatus s;
    auto admitted = admitted_blocks(db, spans, view);
    if (!admitted) return std::move(admitted).error();
    // The statement limited to a range of rows, for walks of some blocks only.
    std::optional<sql::Stmt> ranged;
    const auto walk = [&](int64_t first, int64_t last) -> sql::DbStatus {
        if (!ranged) {
            auto made = db.prepare(sql.substr(0, sql.rfind(" ORDER BY rowid")) + " AND rowid >= ?" +
                                   std::to_string(scan_at + 1) + " AND rowid <= ?" + std::to_string(scan_at + 2) +
                                   " ORDER BY rowid");
            if (!made) return std::move(made).error();
            for (size_t i = 0; i < params.size(); ++i) made->bind(static_cast<int>(i + 1), params[i]);
            made->bind_pointer(scan_at, &scan, kScanPointer);
            ranged.emplace(std::move(*made));
        }
        // Rows come in row order within a range only.
        scan.scanned = 0;
        scan.stretch_hits = 0;
        if (scan.filter.walking()) scan.filter.stop_walk();
        ranged->rewind();
        ranged->bind(scan_at + 1, blocks::first_row(first)).bind(scan_at + 2, blocks::last_row(last));
        return take_rows(*ranged);
    };
    auto by_blocks = block_plan(db, scan, params, words, all_words, view, *admitted);
    if (!by_blocks) {
        s = std::move(by_blocks).error();
    } else if (by_blocks->empty) {
        // No row holds the expression.
    } else if (!by_blocks->use && *admitted) {
        // Every hit in row order, in the runs of neighbouring blocks the filters don't rule out.
        const auto& in = **admitted;
        for (size_t i = 0; i < in.size() && s;) {
            size_t j = i;
            while (j + 1 < in.size() && in[j + 1] == in[j] + 1) ++j;
            s = walk(in[i], in[j]);
            i = j + 1;
        }
    } else if (!by_blocks->use) {
        s = take_rows(*st);
    } else {
        // The blocks in order of the best score a row of theirs can reach; once the best `keep`
        // are held and a block cannot beat the weakest of them, no later one can.
        const auto can_enter = [&](double bound) { return scan.best.size() < scan.keep || -bound < scan.best.front().score; };
        const auto& order = by_blocks->order;
        // The blocks one by one, most promising first: the weakest held score rises fast and the
        // blocks that can no longer beat it are passed over. Where that prunes next to nothing
        // (after the first few, nine in ten of the blocks left could still enter), the rest go in
        // row order, runs of neighbouring blocks in one range, so that they cost few more
        // statements than one walk.
        size_t next = 0;
        while (s && next < order.size()) {
            // The blocks from `next` that can still enter are those before `open` (bounds fall).
            const size_t open = static_cast<size_t>(
                std::partition_point(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(),
                                     [&](const auto& o) { return can_enter(o.first); }) -
                order.begin());
            if (open == next) break;
            if (next < kLeadBlocks || scan.best.size() < scan.keep || (open - next) * 10 < (order.size() - next) * 9) {
                s = walk(order[next].second, order[next].second);
                ++next;
                continue;
            }
            std::vector<std::pair<int64_t, double>> rest;
            for (size_t i = next; i < open; ++i) rest.emplace_back(order[i].second, order[i].first);
            std::sort(rest.begin(), rest.end());
            for (size_t i = 0; i < rest.size() && s;) {
                size_t j = i;
                double most = rest[i].second;
                while (j + 1 < rest.size() && rest[j + 1].first == rest[j].first + 1) most = std::max(most, rest[++j].second);
                if (can_enter(most)) s = walk(rest[i].first, rest[j].first);
                i = j + 1;
            }
            break;
        }
    }
    // A word counted to its end keeps its count even when the rest of the query then fails.
    phrase_counts().remember(state, scan.terms.walked);
    if (!s) return std::move(s).error();
    std::sort_heap(scan.best.begin(), scan.best.end(), ranks_before);
    return std::move(scan.best);
}

// The hits' columns, read by row, in the order given: from the table behind the passages, which
// holds the same values at a fraction of the cost, or through the full-text table when that table
// cannot be read.
sql::DbResult<std::vector<PassageHit>> read_candidates(sql::Db& db, const std::vector<Candidate>& ranked) {
    std::vector<PassageHit> hits;
    if (ranked.empty()) return hits;
    auto st = db.prepare(
        "SELECT c2 AS kind, c3 AS ref_id, c4 AS part, c5 AS ms, c6 AS speaker, c7 AS created_at, c1 AS title, ?2,"
        " c0 AS text, ?3, c11 AS source, id AS rowid\n"
        "FROM passages_content WHERE id = ?1");
    if (!st) {
        st = db.prepare(
            "SELECT kind, ref_id, part, ms, speaker, created_at, title, ?2, text, ?3, source, rowid\n"
            "FROM passages WHERE rowid = ?1");
    }
    if (!st) return std::move(st).error();
    hits.reserve(ranked.size());
    for (const auto& c : ranked) {
        st->reset();
        st->bind(1, c.rowid).bind(2, c.snippet).bind(3, c.score);
        auto row = st->step();
        if (!row) return std::move(row).error();
        if (!*row) return db_error("keyword search: a ranked row vanished");
        auto hit = read_hit(*st);
        if (!hit) return std::move(hit).error();
        hits.push_back(std::move(*hit));
    }
    return hits;
}

}  // namespace

namespace {

// The snippets of hits ranked without them, from one more pass over the MATCH limited to the
// hits' span of rows, or `by_row`, to each hit's own row (a snippet depends only on the row and
// the query).
sql::DbStatus add_snippets(sql::Db& db, const std::string& expr, std::vector<PassageHit>& hits, bool by_row) {
    if (hits.empty()) return {};
    std::vector<int64_t> wanted;
    for (const auto& h : hits) wanted.push_back(h.rowid);
    std::sort(wanted.begin(), wanted.end());
    auto st = db.prepare(
        "SELECT rowid, snippet(passages, 0, char(1), char(2), '…', 14) FROM passages\n"
        "WHERE passages MATCH ?1 AND rowid >= ?2 AND rowid <= ?3 AND mondrel_rank_wanted(?4, rowid)");
    if (!st) return std::move(st).error();
    std::unordered_map<int64_t, std::string> snippets;
    const auto cut = [&](int64_t first, int64_t last) {
        st->rewind();
        st->bind(1, expr).bind(2, first).bind(3, last);
        st->bind_pointer(4, &wanted, kWantedPointer);
        return st->each([&](const sql::Stmt& row) -> sql::DbStatus {
            if (row.type(1) != sql::Type::Text) return row.type_mismatch(1);
            snippets[row.i64(0)] = row.text(1);
            return {};
        });
    };
    if (by_row) {
        for (int64_t rowid : wanted)
            if (auto s = cut(rowid, rowid); !s) return s;
    } else if (auto s = cut(wanted.front(), wanted.back()); !s) {
        return s;
    }
    for (auto& h : hits) {
        auto it = snippets.find(h.rowid);
        if (it == snippets.end()) return db_error("keyword search: a ranked row vanished");
        h.snippet = std::move(it->second);
    }
    return {};
}

// Ranks, reads the rows, applies the series filter, the weighted order and series first and
// keeps the first n; with a series filter, or with the words matched once each (`phrase_of`, see
// Bm25Terms), cuts their snippets last, from the written expression `expr`.
sql::DbResult<std::vector<PassageHit>> rank_and_read(sql::Db& db, std::string_view query, const std::string& expr,
                                                     const std::vector<std::string>& params, const std::string& clauses,
                                                     const std::string& series, uint32_t n, uint32_t row_limit,
                                                     int64_t budget_end, const std::vector<std::string>& words,
                                                     bool all_words, const std::vector<size_t>& phrase_of,
                                                     const SpanTest& spans) {
    auto ranked = rank_all(db, params, clauses, series, row_limit, budget_end, words, all_words, phrase_of, spans);
    if (!ranked) return std::move(ranked).error();
    auto hits = read_candidates(db, *ranked);
    if (!hits) return std::move(hits).error();
    std::vector<PassageHit> out = std::move(*hits);

    // Hits share titles (every passage of a note has its note's title): each key is worked out once.
    std::unordered_map<std::string, std::string> keys;
    auto key_of = [&](const std::string& title) -> const std::string& {
        auto it = keys.find(title);
        if (it == keys.end()) it = keys.emplace(title, series_key(title)).first;
        return it->second;
    };
    if (!series.empty()) {
        std::erase_if(out, [&](const PassageHit& h) { return key_of(h.title) != series; });
    }
    if (out.size() >= 2) {
        std::stable_sort(out.begin(), out.end(), [](const PassageHit& a, const PassageHit& b) {
            return std::strong_order(a.score * part_weight(a.part), b.score * part_weight(b.part)) < 0;
        });
        // Only a key no longer than the longest of the hits' keys can equal one: the query is
        // read no further than that.
        size_t longest = 0;
        for (const auto& h : out) longest = std::max(longest, key_of(h.title).size());
        const std::string own = series_key(query, longest);
        if (!own.empty()) {
            std::stable_partition(out.begin(), out.end(), [&](const PassageHit& h) { return key_of(h.title) == own; });
        }
    }
    if (out.size() > n) out.resize(n);
    if (!series.empty() || !phrase_of.empty()) {
        // A snippet marks each written phrase: the written expression, each hit's row on its
        // own (its phrases may be many, and the hits' span of rows long).
        if (auto s = add_snippets(db, expr, out, !phrase_of.empty()); !s) return std::move(s).error();
    }
    return out;
}

}  // namespace

sql::DbResult<std::vector<PassageHit>> find(sql::Db& db, std::string_view query, const Filters& filters,
                                            uint32_t limit, bool all_words, uint32_t ceiling) {
    auto expr = match_expr(query, all_words);
    if (!expr) return std::vector<PassageHit>();
    std::vector<std::string> params{*expr};
    std::string clauses = filter_sql(filters, params);
    const uint32_t n = limit == 0 ? 1 : std::min(limit, ceiling);
    const std::string series = filters.series.empty() ? std::string() : series_key(filters.series);
    const uint32_t row_limit = series.empty() ? n : kSeriesRowLimit;

    // However long the query, its statements stop once this thread has spent the query's
    // processor time on them (checked every few thousand steps of the database's engine).
    // Processor time, not wall time: other load on the machine never cuts a query short.
    const int64_t budget_end = thread_cpu_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(kQueryDeadline).count();
    auto over_budget = [](void* end) { return thread_cpu_ns() > *static_cast<const int64_t*>(end) ? 1 : 0; };
    db.set_progress_check(4000, over_budget, const_cast<int64_t*>(&budget_end));
    struct ClearCheck {
        sql::Db& db;
        ~ClearCheck() { db.set_progress_check(0, nullptr, nullptr); }
    } clear_check{db};
    // The ranking pass, the reading of its rows and their snippets see one state of the index.
    const bool own_tx = !db.in_transaction();
    if (own_tx) {
        if (auto s = db.begin_read(); !s) return std::move(s).error();
    }
    // A word written twice holds the same rows twice: with two or more other words, each is
    // matched once (the full-text table walks each phrase's rows on its own), and bm25 counts
    // it as often as it is written.
    std::vector<std::string> words = phrase_words(query, all_words);
    std::vector<size_t> phrase_of;
    {
        std::vector<std::string> once;
        for (const auto& w : words) {
            const size_t at = static_cast<size_t>(std::find(once.begin(), once.end(), w) - once.begin());
            if (at == once.size()) once.push_back(w);
            phrase_of.push_back(at);
        }
        if (once.size() >= 2 && once.size() < words.size()) {
            params[0] = expr_of(once, all_words);
            words = std::move(once);
        } else {
            phrase_of.clear();
        }
    }
    // Remembered phrase counts serve only a read of committed data: a caller's own transaction
    // may hold writes that no record shows yet.
    if (!own_tx) words.clear();
    auto hits = rank_and_read(db, query, *expr, params, clauses, series, n, row_limit, budget_end, words, all_words,
                              phrase_of, span_test(filters, !series.empty()));
    if (own_tx) {
        if (auto s = db.commit(); !s) {
            db.rollback();
            if (hits) return std::move(s).error();
        }
    }
    if (!hits) {
        if ((hits.error().code & 0xff) == SQLITE_INTERRUPT && thread_cpu_ns() > budget_end)
            return db_error(kTooLong);
        return std::move(hits).error();
    }
    return hits;
}

std::string transcript_line(std::optional<int64_t> ms, std::string_view speaker, std::string_view text) {
    std::string prefix;
    if (ms) {
        int64_t total = std::max<int64_t>(0, *ms) / 1000;
        int64_t h = total / 3600, m = total / 60 % 60, s = total % 60;
        char buf[48];
        if (h == 0) std::snprintf(buf, sizeof buf, "[%02lld:%02lld] ", static_cast<long long>(m), static_cast<long long>(s));
        else
            std::snprintf(buf, sizeof buf, "[%lld:%02lld:%02lld] ", static_cast<long long>(h), static_cast<long long>(m),
                          static_cast<long long>(s));
        prefix = buf;
    }
    std::string out = prefix;
    if (!speaker.empty()) {
        out += speaker;
        out += ": ";
    }
    out += text;
    return out;
}

namespace {

struct Line {
    std::optional<int64_t> ms;
    std::string speaker;
    std::string text;
};

sql::DbResult<std::vector<Line>> read_lines(sql::Stmt& st) {
    std::vector<Line> lines;
    for (;;) {
        auto row = st.step();
        if (!row) return std::move(row).error();
        if (!*row) break;
        lines.push_back(Line{st.opt_i64(0), st.text(1), st.text(2)});
    }
    return lines;
}

std::string join_lines(const std::vector<Line>& lines, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += transcript_line(lines[i].ms, lines[i].speaker, lines[i].text);
    }
    return out;
}

}  // namespace

sql::DbResult<std::string> transcript_by_rowid(sql::Db& db, const PassageHit& hit) {
    auto st = db.prepare(
        "SELECT ms, speaker, text FROM passages\n"
        "WHERE rowid BETWEEN ?1 AND ?2 AND kind = ?3 AND ref_id = ?4 AND part = 'transcript' ORDER BY rowid");
    if (!st) return std::move(st).error();
    st->bind(1, hit.rowid - 1).bind(2, hit.rowid + 1).bind(3, hit.kind).bind(4, hit.ref_id);
    auto lines = read_lines(*st);
    if (!lines) return std::move(lines).error();
    return join_lines(*lines, 0, lines->size());
}

sql::DbResult<std::string> transcript_around(sql::Db& db, const PassageHit& hit) {
    if (hit.part != "transcript") return hit.text;
    if (hit.ms && (hit.kind == "note" || hit.kind == "ext")) {
        auto st = db.prepare(
            "SELECT ms, speaker, text FROM passages\n"
            "WHERE kind = ?1 AND ref_id = ?2 AND part = 'transcript' AND ms IS NOT NULL ORDER BY ms");
        if (!st) return std::move(st).error();
        st->bind(1, hit.kind).bind(2, hit.ref_id);
        auto lines = read_lines(*st);
        if (!lines) return std::move(lines).error();
        if (lines->empty()) return std::string();
        size_t i = lines->size() - 1;
        for (size_t k = 0; k < lines->size(); ++k) {
            if (static_cast<uint64_t>(std::max<int64_t>(0, (*lines)[k].ms.value_or(0))) >= *hit.ms) {
                i = k;
                break;
            }
        }
        size_t from = i >= 2 ? i - 2 : 0;
        size_t to = std::min(lines->size(), i + 3);
        return join_lines(*lines, from, to);
    }
    if (!hit.ms && hit.kind == "ext") return transcript_by_rowid(db, hit);
    return hit.text;
}

Result<SearchResult> search(std::string_view query, const Filters& filters, uint32_t limit) {
    auto start = std::chrono::steady_clock::now();
    auto lease = lease_db();
    if (!lease) return std::move(lease).error();
    auto hits = find(lease->db(), query, filters, limit, true, kSearchCeiling);
    if (!hits) return err(hits.error().message);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return SearchResult{std::move(*hits), static_cast<uint64_t>(elapsed.count())};
}

json::OJson to_json(const PassageHit& h) {
    json::OJson o = json::OJson::object();
    o["kind"] = h.kind;
    o["ref_id"] = h.ref_id;
    o["part"] = h.part;
    o["ms"] = h.ms ? json::OJson(*h.ms) : json::OJson(nullptr);
    o["speaker"] = h.speaker;
    o["created_at"] = h.created_at;
    o["title"] = h.title;
    o["snippet"] = h.snippet;
    o["text"] = h.text;
    o["source"] = h.source;
    return o;
}

json::OJson to_json(const SearchResult& r) {
    json::OJson hits = json::OJson::array();
    for (const auto& h : r.hits) hits.push_back(to_json(h));
    json::OJson o = json::OJson::object();
    o["hits"] = std::move(hits);
    o["ms"] = r.ms;
    return o;
}

}  // namespace mondrel::search::query
