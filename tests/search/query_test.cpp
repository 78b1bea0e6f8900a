#include "search/index.hpp"
#include "core/installed.hpp"
#include "search/query.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "core/json.hpp"
#include "core/text.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"
#include "testkit/testkit.hpp"

// Designated initialisers name only the fields a case sets; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace mondrel;
using namespace mondrel::search::query;
using mondrel::testkit::TempDir;

namespace {

struct Row {
    std::string text;
    std::string title = "Filler";
    std::string kind = "note";
    int64_t ref_id = 100;
    std::string part = "transcript";
    std::optional<int64_t> ms;
    std::string speaker;
    std::string created_at = "2025-01-01T09:00:00+01:00";
    std::string tags = ",,";
    std::string people = ",,";
    std::string tmpl;
    std::optional<std::string> source = std::string();
};

void insert(sql::Db& db, const Row& r) {
    auto st = db.prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    ASSERT_TRUE(st.ok());
    st->bind(1, r.text).bind(2, r.title).bind(3, r.kind).bind(4, r.ref_id).bind(5, r.part).bind(6, r.ms);
    st->bind(7, r.speaker).bind(8, r.created_at).bind(9, r.tags).bind(10, r.people).bind(11, r.tmpl).bind(12, r.source);
    ASSERT_TRUE(st->run().ok());
}

std::vector<int64_t> rowids_where(sql::Db& db, const std::string& condition) {
    std::vector<int64_t> out;
    auto st = db.prepare("SELECT rowid FROM passages WHERE " + condition);
    EXPECT_TRUE(st.ok());
    if (!st) return out;
    EXPECT_TRUE(st->each([&](const sql::Stmt& row) -> sql::DbStatus {
                      out.push_back(row.i64(0));
                      return {};
                  }).ok());
    return out;
}

// Words that keep every query term in well under half of the rows.
void add_filler(sql::Db& db, int n) {
    static const char* words[] = {"lorem ipsum dolor", "sit amet consectetur", "adipiscing elit sed",
                                  "eiusmod tempor incididunt", "labore et dolore", "magna aliqua enim"};
    for (int i = 0; i < n; ++i) insert(db, Row{.text = words[i % 6], .ref_id = 1000 + i});
}

class Query : public ::testing::Test {
protected:
    Installed<search::Index> index;
    void SetUp() override {
        search::set_data_dir(dir.path());
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
    }
    void TearDown() override {
        // The lease holds the lock of the index, which ends after the test: it goes first.
        lease_.reset();
    }
    sql::Db& db() {
        if (!lease_) {
            auto l = search::lease_db();
            lease_.emplace(std::move(l.value()));
        }
        return lease_->db();
    }
    void release() { lease_.reset(); }
    std::vector<PassageHit> run(std::string_view q, const Filters& f = {}, uint32_t limit = 50, bool all = true) {
        auto hits = find(db(), q, f, limit, all, 200);
        EXPECT_TRUE(hits.ok()) << hits.error().message;
        return hits.ok() ? *hits : std::vector<PassageHit>{};
    }
    std::vector<int64_t> refs(const std::vector<PassageHit>& hits) {
        std::vector<int64_t> out;
        for (const auto& h : hits) out.push_back(h.ref_id);
        return out;
    }
    TempDir dir;
    std::optional<search::DbLease> lease_;
};

TEST(SearchWords, SplitTrimLowerCutAndStopWords) {
    struct Case {
        const char* text;
        bool all;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"Don't miss the follow-up with O\u2019Brien", true, {"don", "miss", "the", "follow-up", "with", "o"}},
        {"Don't miss the follow-up with O\u2019Brien", false, {"don", "miss", "follow-up", "o"}},
        {"--budget'' ,, 'Q3' 2025", true, {"budget", "q3", "2025"}},
        {"ÜBER straße Ⅻ ½", true, {"über", "straße", "ⅻ", "½"}},
        {"\"' \u2019 -- ; ''", true, {}},
        {"what did we talk about last week", false, {}},
        {"plan plan", true, {"plan", "plan"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_words(c.text, c.all), c.words) << c.text;
}

namespace reference {

// The whole-text computations: every word of the text is found (and for a series key the whole
// text lowercased) before any is kept. The search must return exactly what these return.
bool is_alnum(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto gc = u_charType(static_cast<UChar32>(c));
    return gc == U_DECIMAL_DIGIT_NUMBER || gc == U_LETTER_NUMBER || gc == U_OTHER_NUMBER;
}

bool is_word_mark(char32_t c) { return c == U'\'' || c == U'-' || c == U'\u2019'; }

std::vector<std::string> search_words(std::string_view text, bool all_words) {
    std::vector<std::string> out;
    std::u32string cps = text::decode(text);
    size_t i = 0;
    while (i <= cps.size()) {
        size_t j = i;
        while (j < cps.size() && (is_alnum(cps[j]) || is_word_mark(cps[j]))) ++j;
        if (j > i) {
            std::u32string_view w = std::u32string_view(cps).substr(i, j - i);
            while (!w.empty() && is_word_mark(w.front())) w.remove_prefix(1);
            while (!w.empty() && is_word_mark(w.back())) w.remove_suffix(1);
            std::string word = text::to_lower(text::encode(w));
            size_t cut = std::min(word.find('\''), word.find("\u2019"));
            if (cut != std::string::npos) word.resize(cut);
            if (!word.empty() && (all_words || !is_stop_word(word))) out.push_back(std::move(word));
        }
        i = j + 1;
    }
    return out;
}

std::string series_key(std::string_view title) {
    static const std::vector<std::string> calendar = {
        "jan", "january", "feb", "february", "mar", "march", "apr", "april", "may", "jun",
        "june", "jul", "july", "aug", "august", "sep", "sept", "september", "oct", "october",
        "nov", "november", "dec", "december", "mon", "monday", "tue", "tues", "tuesday", "wed",
        "wednesday", "thu", "thurs", "thursday", "fri", "friday", "sat", "saturday", "sun", "sunday"};
    static const std::vector<std::string> generic = {
        "note", "recording", "zoom call", "teams call", "webex call",
        "discord call", "browser call", "zoho cliq call", "other app call", "slack huddle call"};
    auto in = [](const std::vector<std::string>& list, const std::string& w) {
        return std::find(list.begin(), list.end(), w) != list.end();
    };
    std::u32string cps = text::decode(text::to_lower(title));
    std::string key;
    size_t i = 0;
    while (i < cps.size()) {
        if (!is_alnum(cps[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < cps.size() && is_alnum(cps[j])) ++j;
        std::string word = text::encode(std::u32string_view(cps).substr(i, j - i));
        i = j;
        bool digit = std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digit || in(calendar, word)) continue;
        if (!key.empty()) key += ' ';
        key += word;
    }
    if (in(generic, key) || text::decode(key).size() < 3) return {};
    return key;
}

}  // namespace reference

// Texts where reading stops early could go wrong: words across marks and ill-formed bytes, case
// mappings that change length or depend on their neighbours (the final sigma), long words, and
// more words than are kept.
std::vector<std::string> tricky_texts() {
    std::vector<std::string> texts = {
        "",
        "Don't miss the follow-up with O\u2019Brien",
        "--budget'' ,, 'Q3' 2025 -- ' \u2019 ''",
        "\u00DCBER stra\u00DFe \u216B \u00BD \u1E9E \u01C5 \u2126 \u212A \u212B",
        "\u0130stanbul \u0130 I\u0307 \uFB03 \u0149",
        "\u039F\u0394\u039F\u03A3 \u03A3\u0391\u03A3. \u03A3 a\u03A3 a\u03A3b a\u03A3'' a\u03A3.b \u03A3\u0301a",
        "a\u03A3\u0301\u0301 x a\u03A3' 7 \u00AA\u03A3 1\u03A3 \u03A3\u03A3\u03A3",
        "bad \xff\xfe bytes \xc3 \xe2\x82 \xf0\x9f\x98" "A \xed\xa0\x80z \xc0\x80 end",
        "\xce\xa3\xff \xce\xb1\xce\xa3\xff\xce\xb1",
        "Weekly Sync \u2013 March 12 jan.feb mon:tue 1:1 Anna",
        "\u4F1A\u8B70\u306E\u30E1\u30E2 \U0001F600 \U0001D400\U0001D401 \u0661\u0662",
        "zoom call",
        "the a of to what did we talk about last week",
    };
    std::string many;
    for (int i = 0; i < 300; ++i) many += (i % 3 ? "Word" : "the ") + std::to_string(i % 7 ? i : 0) + (i % 5 ? " " : "-'. ");
    texts.push_back(many);
    std::string calendar;
    for (int i = 0; i < 200; ++i) calendar += i % 2 ? "Jan. " : "2024 Mon ";
    texts.push_back(calendar + "Budget Review");
    texts.push_back(std::string(100000, 'X') + " tail");
    texts.push_back(std::string(100000, 'x') + "7 tail word here");
    std::string sigmas;
    for (int i = 0; i < 5000; ++i) sigmas += "\u03A3";
    texts.push_back("a" + sigmas + "'" + sigmas + " \u03A3" + sigmas + "b");
    return texts;
}

TEST(SearchWords, EqualsTheWholeTextComputationCutToTheWordsKept) {
    for (const auto& text : tricky_texts()) {
        for (bool all : {true, false}) {
            const auto want = reference::search_words(text, all);
            EXPECT_EQ(search_words(text, all), want) << text.substr(0, 200);
            for (size_t most : {size_t{0}, size_t{1}, size_t{2}, kMaxMatchWords, want.size(), want.size() + 1}) {
                auto cut = want;
                if (cut.size() > most) cut.resize(most);
                EXPECT_EQ(search_words(text, all, most), cut) << most << " of " << text.substr(0, 200);
            }
        }
    }
}

TEST(SeriesKey, EqualsTheWholeTextComputationOrIsEmptyWhenLonger) {
    for (const auto& text : tricky_texts()) {
        const std::string want = reference::series_key(text);
        EXPECT_EQ(series_key(text), want) << text.substr(0, 200);
        for (size_t longest : {size_t{0}, size_t{3}, size_t{8}, size_t{16}, want.size() - (want.empty() ? 0 : 1),
                               want.size(), size_t{100}}) {
            EXPECT_EQ(series_key(text, longest), want.size() <= longest ? want : "")
                << longest << " of " << text.substr(0, 200);
        }
    }
}

// Every code point, alone between letters and beside a capital sigma: the lowercase mapping one
// character at a time agrees with the mapping of the whole text.
TEST(SeriesKey, EveryCodePointAgreesWithTheWholeTextComputation) {
    std::string mismatches;
    size_t count = 0;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string ch;
        text::append_utf8(ch, c);
        for (const std::string& t : {"Qq" + ch + "Qq", "x\u03A3" + ch + "z", "\u03A3" + ch + "\u03A3 " + ch + "\u03A3\u03A3"}) {
            if (series_key(t) != reference::series_key(t) && ++count <= 20)
                mismatches += text::debug_quoted(t) + " ";
        }
        std::string w = "Ab" + ch + "Cd'" + ch;
        if (search_words(w, true) != reference::search_words(w, true) && ++count <= 20)
            mismatches += text::debug_quoted(w) + " ";
    }
    EXPECT_EQ(count, 0u) << mismatches;
}

TEST(MatchExpr, QuotedPrefixTermsJoined) {
    EXPECT_EQ(match_expr("the plan", true), "\"the\"* AND \"plan\"*");
    EXPECT_EQ(match_expr("the plan for Budget", false), "\"plan\"* OR \"budget\"*");
    EXPECT_EQ(match_expr("say \"NEAR\" AND x*", true), "\"say\"* AND \"near\"* AND \"and\"* AND \"x\"*");
    EXPECT_EQ(match_expr("\"'\"", true), std::nullopt);
    EXPECT_EQ(match_expr("how was it", false), std::nullopt);
}

TEST(FilterSql, ClausesInFixedOrderWithNumberedParameters) {
    Filters f;
    f.since = "2025-03-01";
    f.tag = " Budget ";
    std::vector<std::string> params{"m"};
    EXPECT_EQ(filter_sql(f, params), " AND created_at >= ?2 AND tags LIKE ?3 ESCAPE '\\'");
    EXPECT_EQ(params, (std::vector<std::string>{"m", "2025-03-01", "%,budget,%"}));

    Filters all;
    all.people_all = {{"Anna", " Bob "}, {}, {"Cleo"}};
    all.series = "Weekly Sync 3";
    all.source = "dictations";
    all.template_id = "standup";
    all.person = "Dana";
    all.until = "2025-03-12";
    all.since = "2025-03-01";
    std::vector<std::string> p2{"m"};
    EXPECT_EQ(filter_sql(all, p2),
              " AND created_at >= ?2 AND created_at <= ?3 AND people LIKE ?4 ESCAPE '\\' AND template = ?5"
              " AND kind = 'dictation' AND kind = 'note' AND (people LIKE ?6 ESCAPE '\\' OR people LIKE ?7 ESCAPE '\\')"
              " AND (people LIKE ?8 ESCAPE '\\')");
    EXPECT_EQ(p2, (std::vector<std::string>{"m", "2025-03-01", "2025-03-12T99", "%,dana,%", "standup", "%,anna,%",
                                            "%,bob,%", "%,cleo,%"}));

    struct Case {
        Filters f;
        std::string sql;
    };
    const Case cases[] = {
        {Filters{.until = "2025-03-12T10"}, " AND created_at <= ?2"},
        {Filters{.source = "notes"}, " AND kind IN ('note', 'ext')"},
        {Filters{.source = "NOTES"}, ""},
        {Filters{.source = "all"}, ""},
        {Filters{.series = "Zoom call"}, ""},
        {Filters{.people_all = {{}, {}}}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> p{"m"};
        EXPECT_EQ(filter_sql(c.f, p), c.sql);
    }
    std::vector<std::string> p3{"m"};
    filter_sql(Filters{.until = "2025-03-12T10"}, p3);
    EXPECT_EQ(p3.back(), "2025-03-12T10");
}

TEST(FiltersJson, StringsOrNullElseASentence) {
    auto f = filters_from_json(json::Json::parse(R"({"since":"2025-01-01","tag":null,"people_all":[["a","b"],[]]})"));
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->since, "2025-01-01");
    EXPECT_EQ(f->tag, "");
    EXPECT_EQ(f->people_all, (std::vector<std::vector<std::string>>{{"a", "b"}, {}}));
    auto bad = filters_from_json(json::Json::parse(R"({"tag":5})"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "invalid type: integer `5`, expected a string");
    EXPECT_FALSE(filters_from_json(json::Json::parse(R"({"people_all":["a"]})")).ok());
    EXPECT_TRUE(filters_from_json(json::Json::parse(R"({})")).ok());
}

TEST(SeriesKey, DropsDatesAndGenericTitles) {
    EXPECT_EQ(series_key("Weekly Sync \u2013 March 12"), "weekly sync");
    EXPECT_EQ(series_key("weekly sync 3"), "weekly sync");
    EXPECT_EQ(series_key("weekly-sync"), "weekly sync");
    EXPECT_EQ(series_key("Zoom call 14:00"), "");
    EXPECT_EQ(series_key("Q3 on Mon"), "");
    EXPECT_EQ(series_key("1:1 Anna"), "anna");
    EXPECT_EQ(series_key("Ab"), "");
}

TEST(TranscriptLine, ClockAndSpeakerForms) {
    EXPECT_EQ(transcript_line(3'725'000, "Anna", "hello"), "[1:02:05] Anna: hello");
    EXPECT_EQ(transcript_line(7'000, "", "hi"), "[00:07] hi");
    EXPECT_EQ(transcript_line(-5, "Bo", "x"), "[00:00] Bo: x");
    EXPECT_EQ(transcript_line(std::nullopt, "Bo", "x"), "Bo: x");
    EXPECT_EQ(transcript_line(std::nullopt, "", "x"), "x");
}

TEST_F(Query, PrefixAllWordsFiltersAndSources) {
    insert(db(), Row{.text = "The budgets are due", .ref_id = 1, .created_at = "2025-03-12T23:59:00+01:00",
                     .tags = ",budget,", .people = ",anna,bob,"});
    insert(db(), Row{.text = "budgeting for the plan", .ref_id = 2, .created_at = "2025-03-12T10:30:00+01:00",
                     .tags = ",budgetary,", .tmpl = "standup"});
    insert(db(), Row{.text = "plan the budget", .title = "Dictation", .kind = "dictation", .ref_id = 3,
                     .part = "dictation", .created_at = "2025-03-13T08:00:00+01:00"});
    insert(db(), Row{.text = "budget plan from elsewhere", .kind = "ext", .ref_id = 4,
                     .created_at = "2025-03-10T08:00:00+01:00", .people = ",dana,", .source = "Tallywick"});
    add_filler(db(), 12);

    struct Case {
        const char* query;
        Filters f;
        std::vector<int64_t> refs;  // sorted
    };
    const Case cases[] = {
        {"budget", {}, {1, 2, 3, 4}},
        {"the plan", {}, {2, 3}},
        {"plan", {}, {2, 3, 4}},
        {"budget", Filters{.until = "2025-03-12"}, {1, 2, 4}},
        {"budget", Filters{.until = "2025-03-12T10"}, {4}},
        {"budget", Filters{.since = "2025-03-12"}, {1, 2, 3}},
        {"budget", Filters{.tag = " Budget "}, {1}},
        {"budget", Filters{.tag = "bud"}, {}},
        // LIKE wildcards are escaped: "%" is a tag like any other, which no row has.
        {"budget", Filters{.tag = "%"}, {}},
        {"budget", Filters{.tag = "_"}, {}},
        {"budget", Filters{.person = "BOB"}, {1}},
        {"budget", Filters{.template_id = "standup"}, {2}},
        {"budget", Filters{.source = "all"}, {1, 2, 3, 4}},
        {"budget", Filters{.source = "notes"}, {1, 2, 4}},
        {"budget", Filters{.source = "dictations"}, {3}},
        {"budget", Filters{.source = "NOTES"}, {1, 2, 3, 4}},
        // Compared as text: every date sorts before letters.
        {"budget", Filters{.until = "abcdefghij"}, {1, 2, 3, 4}},
        {"budget", Filters{.people_all = {{"anna", "dana"}}}, {1, 4}},
        {"budget", Filters{.people_all = {{"anna"}, {"dana"}}}, {}},
        {"budget", Filters{.people_all = {{}, {}}}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        auto got = refs(run(c.query, c.f));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.refs) << c.query << " #" << (&c - cases);
    }
    auto ext = run("elsewhere");
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].source, "Tallywick");
    EXPECT_EQ(ext[0].kind, "ext");
}

TEST_F(Query, HostileQueriesNeverBreakTheSyntax) {
    insert(db(), Row{.text = "near the budget", .ref_id = 1});
    add_filler(db(), 6);
    std::string huge;
    for (int i = 0; i < 5000; ++i) huge += "word" + std::to_string(i % 50) + " ";
    const char* queries[] = {"AND", "NEAR(", "\"*\"", "^budget", "text:budget", "-budget", "\"unbalanced",
                             "bud\"get", "OR NOT", "½", "( ) { } [ ]", "*"};
    for (const char* q : queries) {
        auto hits = find(db(), q, {}, 10, true, 200);
        EXPECT_TRUE(hits.ok()) << q << ": " << (hits.ok() ? "" : hits.error().message);
    }
    auto hits = find(db(), huge, {}, 10, true, 200);
    EXPECT_TRUE(hits.ok());
    // Long and odd queries answer at once: the expression keeps the first 32 words.
    const std::string odd[] = {std::string(100'000, 'b'), std::string("bud\xff\xfeget \xc3"), huge + " budget",
                               "the the the the", "\" \" \"", std::string(5000, '*')};
    for (const auto& q : odd) {
        auto start = std::chrono::steady_clock::now();
        auto r = find(db(), q, {}, 10, true, 200);
        EXPECT_TRUE(r.ok()) << q.substr(0, 40) << ": " << (r.ok() ? "" : r.error().message);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << q.substr(0, 40);
    }
    auto words = search_words(huge, true);
    EXPECT_EQ(words.size(), 5000u);
    auto expr = match_expr(huge, true);
    ASSERT_TRUE(expr);
    EXPECT_EQ(std::count(expr->begin(), expr->end(), '*'), static_cast<long>(kMaxMatchWords));
    EXPECT_EQ(expr->substr(0, 26), "\"word0\"* AND \"word1\"* AND ");
    // A quote separates words: "bud" and "get" are both required.
    EXPECT_EQ(run("bud\"get").size(), 0u);
    EXPECT_EQ(run("bud\"near").size(), 1u);
    EXPECT_EQ(run("-budget").size(), 1u);
}

TEST_F(Query, WeightingPutsTitleBeforeEqualTranscriptAndSeriesFirst) {
    // Same text and length: equal bm25; the transcript row comes first from the database.
    insert(db(), Row{.text = "quarterly roadmap", .ref_id = 1, .part = "transcript", .ms = 1000});
    insert(db(), Row{.text = "quarterly roadmap", .ref_id = 2, .part = "title"});
    add_filler(db(), 10);
    auto hits = run("roadmap");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].part, "title");
    EXPECT_EQ(hits[1].part, "transcript");
    EXPECT_DOUBLE_EQ(hits[0].score, hits[1].score);
}

TEST_F(Query, SeriesFilterAndSeriesFirst) {
    insert(db(), Row{.text = "weekly sync weekly sync weekly sync", .title = "Planning", .ref_id = 1});
    insert(db(), Row{.text = "notes of the weekly sync and many other long words here", .title = "Weekly Sync 12 March",
                     .ref_id = 2});
    insert(db(), Row{.text = "the weekly sync went long with lots of other words said", .title = "weekly-sync",
                     .ref_id = 3});
    insert(db(), Row{.text = "weekly sync weekly sync", .title = "Dictation", .kind = "dictation", .ref_id = 4,
                     .part = "dictation"});
    add_filler(db(), 12);
    auto plain = run("sync", {}, 50);
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[0].ref_id, 1);  // strongest text match without series grouping

    auto first = run("weekly sync", {}, 50);
    ASSERT_EQ(first.size(), 4u);
    std::vector<int64_t> head{first[0].ref_id, first[1].ref_id};
    std::sort(head.begin(), head.end());
    EXPECT_EQ(head, (std::vector<int64_t>{2, 3}));

    auto only = run("sync", Filters{.series = "Weekly Sync"}, 50);
    auto ids = refs(only);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(run("sync", Filters{.series = "Zoom call"}, 50).size(), 4u);
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// A 100 MB query: the first 16 words make the match, and its series key, found only at its end
// (every word in between holds a digit), still puts its own meeting first. Answered at once and
// without a copy of the query, with the same hits as the short query.
TEST_F(Query, AHugeQueryIsReadOnceWithoutCopiesAndAnswersAsItsWordsSay) {
    insert(db(), Row{.text = "budget weekly 2024 plan", .title = "Budget Weekly", .ref_id = 1});
    insert(db(), Row{.text = "budget weekly 2024 plan budget", .title = "Other", .ref_id = 2});
    add_filler(db(), 12);
    std::string words = "Budget weekly";
    for (int i = 0; i < 14; ++i) words += " 2024";
    const auto short_hits = refs(run(words));
    ASSERT_EQ(short_hits, (std::vector<int64_t>{1, 2}));
    ASSERT_EQ(refs(run("2024 plan budget")), (std::vector<int64_t>{2, 1}));

    std::string huge = words;
    while (huge.size() < 100'000'000) huge += " 2024, 12:30 - Jan.";
    const long before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    const auto hits = run(huge);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refs(hits), short_hits);
    // A few hundred milliseconds alone; the whole-text computation took minutes and gigabytes.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_LT(peak_rss_kib() - before, 16 * 1024) << "KiB more at the peak";
}

TEST_F(Query, LimitsAndCeiling) {
    for (int i = 0; i < 250; ++i) insert(db(), Row{.text = "zebra crossing " + std::to_string(i), .ref_id = i});
    add_filler(db(), 300);
    EXPECT_EQ(run("zebra", {}, 0).size(), 1u);
    EXPECT_EQ(run("zebra", {}, 7).size(), 7u);
    EXPECT_EQ(run("zebra", {}, 500).size(), 200u);
    release();
    auto r = search::query::search("zebra", {}, 500);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->hits.size(), 200u);
}

// The filters are tested on the table behind the passages; its columns must be the passages'.
TEST_F(Query, TheTableBehindThePassagesHoldsTheirColumnsInOrder) {
    insert(db(), Row{.text = "t0", .title = "t1", .kind = "t2", .ref_id = 3, .part = "t4", .ms = 5, .speaker = "t6",
                     .created_at = "t7", .tags = "t8", .people = "t9", .tmpl = "t10", .source = "t11"});
    auto st = db().prepare(
        "SELECT p.text = c.c0 AND p.title = c.c1 AND p.kind = c.c2 AND p.ref_id = c.c3 AND p.part = c.c4"
        " AND p.ms = c.c5 AND p.speaker = c.c6 AND p.created_at = c.c7 AND p.tags = c.c8 AND p.people = c.c9"
        " AND p.template = c.c10 AND p.source = c.c11 FROM passages p JOIN passages_content c ON c.id = p.rowid");
    ASSERT_TRUE(st.ok()) << st.error().message;
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->i64(0), 1);
}

namespace {

// The ranking, written out plainly: one ranked statement, then the series filter, the
// weighted stable order, series first and the limit.
std::vector<PassageHit> plain_find(sql::Db& db, std::string_view query, const Filters& filters, uint32_t limit,
                                   bool all_words, uint32_t ceiling) {
    auto expr = match_expr(query, all_words);
    if (!expr) return {};
    std::vector<std::string> params{*expr};
    const std::string clauses = filter_sql(filters, params);
    const uint32_t n = limit == 0 ? 1 : std::min(limit, ceiling);
    const std::string series = filters.series.empty() ? std::string() : series_key(filters.series);
    const uint32_t row_limit = series.empty() ? n : kSeriesRowLimit;
    auto st = db.prepare(
        "SELECT kind, ref_id, part, ms, speaker, created_at, title,\n"
        "snippet(passages, 0, char(1), char(2), '…', 14), text, bm25(passages), source, rowid\n"
        "FROM passages WHERE passages MATCH ?1" + clauses + " ORDER BY bm25(passages) LIMIT " + std::to_string(row_limit));
    EXPECT_TRUE(st.ok()) << st.error().message;
    if (!st) return {};
    auto rows = run_passages(*st, params);
    EXPECT_TRUE(rows.ok()) << rows.error().message;
    if (!rows) return {};
    std::vector<PassageHit> out = std::move(*rows);
    if (!series.empty()) std::erase_if(out, [&](const PassageHit& h) { return series_key(h.title) != series; });
    auto weight = [](const std::string& part) {
        return part == "title" ? 2.0 : part == "summary" || part == "action" ? 1.6 : 1.0;
    };
    std::stable_sort(out.begin(), out.end(), [&](const PassageHit& a, const PassageHit& b) {
        return std::strong_order(a.score * weight(a.part), b.score * weight(b.part)) < 0;
    });
    const std::string own = series_key(query);
    if (!own.empty())
        std::stable_partition(out.begin(), out.end(), [&](const PassageHit& h) { return series_key(h.title) == own; });
    if (out.size() > n) out.resize(n);
    return out;
}

}  // namespace

// Generated notes and dictations, dictations written newest first as the refresh writes them,
// with words held by exactly 0, 1, 9,999, 10,000, 10,001 and 50,000 passages, each a varying
// number of times in passages of varying length: the ranking equals the plain statement for every
// hit count, filter and limit.
TEST_F(Query, RankingEqualsThePlainStatementForEveryHitCountAndFilter) {
    uint64_t seed = 11;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(seed >> 33);
    };
    const std::pair<const char*, uint32_t> words[] = {
        {"foxtrot", 0}, {"alpha", 1}, {"bravo", 9'999}, {"charlie", 10'000}, {"delta", 10'001}, {"echo", 50'000}};
    const char* tags[] = {",budget,", ",hiring,", ",budget,sales,", ",,"};
    const char* people[] = {",anna,bob,", ",dana,", ",bob,cleo,", ",,"};
    const char* titles[] = {"Weekly Sync 3 March", "Planning", "Board review", "weekly-sync"};
    const char* parts[] = {"title", "summary", "action", "notes", "transcript", "transcript"};
    const char* filler[] = {"lorem", "ipsum", "dolor", "sit", "amet", "magna"};
    const uint32_t rows = 52'000;
    ASSERT_TRUE(db().exec("BEGIN").ok());
    auto st = db().prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, ?8, ?9, ?10, '')");
    ASSERT_TRUE(st.ok());
    for (uint32_t i = 0; i < rows; ++i) {
        std::string text;
        // Each word's rows are spread over the table by a stride, so that its hits lie both close
        // together and far apart.
        for (const auto& [word, hits] : words) {
            if (hits == 0) continue;
            const bool holds = hits == 1 ? i == rows / 2 : (i * 7919ULL) % rows < hits;
            if (!holds) continue;
            for (uint32_t k = next() % 3; k < 3; ++k) (text += word) += ' ';
        }
        for (uint32_t k = next() % 12; k > 0; --k) (text += filler[next() % 6]) += ' ';
        const bool dictation = i % 3 == 0;
        char created[40];
        // Dictations newest first; notes oldest first.
        const uint32_t day = dictation ? (rows - i) % 1500 : i % 1500;
        std::snprintf(created, sizeof created, "%04u-%02u-%02uT10:%02u:00+01:00", 2021 + day / 365, day % 365 / 31 + 1,
                      day % 28 + 1, i % 60);
        st->reset();
        st->bind(1, text).bind(2, dictation ? "Dictation" : titles[i % 4]).bind(3, dictation ? "dictation" : "note");
        st->bind(4, static_cast<int64_t>(i / 5)).bind(5, dictation ? "dictation" : parts[i % 6]);
        st->bind(6, dictation ? std::optional<int64_t>() : std::optional<int64_t>(static_cast<int64_t>(i % 40) * 1000));
        st->bind(7, std::string(created)).bind(8, dictation ? ",," : tags[i % 4]);
        st->bind(9, dictation ? ",," : people[(i / 4) % 4]).bind(10, dictation || i % 7 ? "" : "standup");
        ASSERT_TRUE(st->run().ok());
    }
    ASSERT_TRUE(db().exec("COMMIT").ok());

    const std::pair<const char*, Filters> filters[] = {
        {"none", {}},
        {"since", Filters{.since = "2022-06-01"}},
        {"until", Filters{.until = "2023-02-10"}},
        {"tag", Filters{.tag = " Budget "}},
        {"person", Filters{.person = "bob"}},
        {"template", Filters{.template_id = "standup"}},
        {"notes", Filters{.source = "notes"}},
        {"dictations", Filters{.source = "dictations"}},
        {"series", Filters{.series = "Weekly Sync"}},
        {"people_all", Filters{.people_all = {{"anna", "dana"}, {"bob"}}}},
        {"all", Filters{.since = "2021-03-01", .until = "2024-12-31", .tag = "budget", .person = "bob",
                        .source = "notes", .series = "weekly sync", .people_all = {{"anna", "cleo"}}}},
    };
    struct Shape {
        std::string query;
        bool all;
        uint32_t limit;
        uint32_t ceiling;
    };
    std::vector<Shape> shapes;
    for (const auto& [word, hits] : words) shapes.push_back({word, true, 10, 200});
    shapes.push_back({"echo", true, 200, 200});
    shapes.push_back({"echo delta", true, 10, 200});
    shapes.push_back({"bravo delta alpha", false, 800, 800});
    shapes.push_back({"weekly sync echo", false, 40, 200});
    // Words written more than once (matched once each, counted as often as written).
    shapes.push_back({"echo delta echo charlie echo delta", true, 10, 200});
    shapes.push_back({"bravo alpha bravo delta", false, 120, 200});
    // A word that read again would be another one (its hyphen was inside the written word).
    shapes.push_back({"bravo a-'x bravo delta", false, 120, 200});
    const auto same_as_plain = [&](const char* how) {
        for (const auto& shape : shapes) {
            for (const auto& [name, f] : filters) {
                auto found = find(db(), shape.query, f, shape.limit, shape.all, shape.ceiling);
                ASSERT_TRUE(found.ok()) << found.error().message;
                const auto& got = *found;
                auto want = plain_find(db(), shape.query, f, shape.limit, shape.all, shape.ceiling);
                ASSERT_EQ(got.size(), want.size()) << how << " / " << shape.query << " / " << name;
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].rowid, want[i].rowid) << how << " / " << shape.query << " / " << name << " #" << i;
                    EXPECT_EQ(got[i].snippet, want[i].snippet);
                    EXPECT_EQ(got[i].score, want[i].score);
                    EXPECT_EQ(got[i].text, want[i].text);
                    EXPECT_EQ(got[i].created_at, want[i].created_at);
                }
            }
        }
    };
    // Rows written straight into the table leave the block data behind: every hit is walked.
    same_as_plain("walked");
    // With the block data built, the frequent words rank block by block.
    ASSERT_TRUE(search::blocks::rebuild(db()).ok());
    same_as_plain("by blocks");
    // The plain statement's hit counts are those the table was built for.
    for (const auto& [word, hits] : words) {
        auto c = db().scalar("SELECT count(*) FROM passages WHERE passages MATCH ?1", {sql::Value(*match_expr(word, true))});
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(std::get<int64_t>(**c), hits) << word;
    }
}

// Ranking block by block gives the plain statement's hits where it matters most: a frequent short
// word over many blocks with rows of equal score (the cut falls among them, across blocks), equal
// lengths, the single best row in the last block, and rows added later through the writer that
// keeps the block data; the word repeated, with filters and in OR queries, and the queries that
// rank without the blocks beside them.
TEST_F(Query, RankingByBlocksEqualsThePlainStatement) {
    uint64_t seed = 5;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(seed >> 33);
    };
    const char* filler[] = {"lorem", "ipsum", "dolor", "sit", "amet", "magna"};
    const uint32_t rows = 9 * (1u << search::blocks::kBlockShift) + 100;
    auto text_of_row = [&](uint32_t i) {
        if (i == rows - 1) return std::string("ox ox ox hat");  // the best, in the last block
        // The same short text in every block: equal scores, and the cut of the best ten among them.
        if (i % 3000 == 17) return std::string("ox ox hat lorem");
        std::string text = next() % 5 == 0 ? "hat " : "ox ";
        if (next() % 4 == 0) text += "ox ";
        if (next() % 2 == 0) text += "hat ";
        if (next() % 50 == 0) text += "ink ";
        for (uint32_t k = 2 + next() % 9; k > 0; --k) (text += filler[next() % 6]) += ' ';
        return text;
    };
    // Each block a day of its own, the third one notes only: filters on the day and the kind rule
    // whole blocks out.
    auto day_of_row = [](uint32_t i) {
        char day[32];
        std::snprintf(day, sizeof day, "2025-01-%02uT%02u:00:00+01:00", 1 + (i >> search::blocks::kBlockShift), i % 24);
        return std::string(day);
    };
    ASSERT_TRUE(db().exec("BEGIN").ok());
    for (uint32_t i = 0; i < rows; ++i) {
        const bool dictation = i % 4 == 0 && (i >> search::blocks::kBlockShift) != 2;
        insert(db(), Row{.text = text_of_row(i), .kind = dictation ? "dictation" : "note", .ref_id = static_cast<int64_t>(i),
                         .created_at = day_of_row(i)});
    }
    ASSERT_TRUE(db().exec("COMMIT").ok());
    ASSERT_TRUE(search::blocks::rebuild(db()).ok());
    const Filters filters[] = {{},
                               {.source = "dictations"},
                               {.since = "2025-01-04"},
                               {.until = "2025-01-03"},
                               {.since = "2025-01-05T10", .until = "2025-01-07T03"},
                               {.since = "2025-01-03", .until = "2025-01-03", .source = "dictations"},
                               {.since = "2025-02-01"}};
    auto same_as_plain = [&](const std::string& how) {
        const std::tuple<const char*, bool, uint32_t> shapes[] = {
            {"ox", true, 10},        {"ox", true, 1},          {"ox hat", true, 10}, {"o", true, 10},
            {"ox ink", false, 30}, {"ox ox ox", true, 10}, {"hat", false, 200}};
        for (const auto& [q, all, limit] : shapes) {
            for (const Filters& f : filters) {
                auto got = find(db(), q, f, limit, all, 200);
                ASSERT_TRUE(got.ok()) << got.error().message;
                auto want = plain_find(db(), q, f, limit, all, 200);
                ASSERT_EQ(got->size(), want.size()) << how << " / " << q;
                for (size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ((*got)[i].rowid, want[i].rowid) << how << " / " << q << " #" << i;
                    EXPECT_EQ((*got)[i].score, want[i].score) << how << " / " << q << " #" << i;
                    EXPECT_EQ((*got)[i].snippet, want[i].snippet) << how << " / " << q << " #" << i;
                }
            }
        }
    };
    // Whether the block data is in step with the passages, read in a transaction of its own.
    auto data_in_step = [&] {
        EXPECT_TRUE(db().begin_read().ok());
        const bool in_step = search::blocks::in_step(db(), search::blocks::table_state(db()));
        db().rollback();
        return in_step;
    };
    same_as_plain("built");
    {
        auto first = find(db(), "ox", {}, 1, true, 200);
        ASSERT_TRUE(first.ok() && first->size() == 1u);
        EXPECT_EQ((*first)[0].text, "ox ox ox hat");
    }
    // Rows added (a new best among them) and others deleted through the writer keep the data in step.
    ASSERT_TRUE(db().begin().ok());
    {
        search::blocks::Writer written(db());
        for (const char* text : {"ox ox ox ox", "ox hat", "ox ox hat lorem"}) {
            insert(db(), Row{.text = text, .ref_id = 1});
            ASSERT_TRUE(written.add(db().last_insert_rowid(), text, {"note", Row{}.created_at}).ok());
        }
        for (int64_t rowid : rowids_where(db(), "rowid % 7 = 3")) ASSERT_TRUE(written.remove(rowid).ok());
        ASSERT_TRUE(written.finish().ok());
        ASSERT_TRUE(db().commit().ok());
        written.stamp();
    }
    EXPECT_TRUE(data_in_step());
    same_as_plain("written");
    auto best = find(db(), "ox", {}, 1, true, 200);
    ASSERT_TRUE(best.ok() && best->size() == 1u);
    EXPECT_EQ((*best)[0].text, "ox ox ox ox");
    // A delete inside a writer's transaction that passes the writer by: the stamp finds the rows
    // other than the writer counted them and leaves the data out of step.
    ASSERT_TRUE(db().begin().ok());
    {
        search::blocks::Writer written(db());
        insert(db(), Row{.text = "hat ox", .ref_id = 3});
        ASSERT_TRUE(written.add(db().last_insert_rowid(), "hat ox", {"note", Row{}.created_at}).ok());
        ASSERT_TRUE(db().run("DELETE FROM passages WHERE rowid % 11 = 4").ok());
        ASSERT_TRUE(written.finish().ok());
        ASSERT_TRUE(db().commit().ok());
        written.stamp();
    }
    EXPECT_FALSE(data_in_step());
    same_as_plain("passed by inside a write");
    ASSERT_TRUE(search::blocks::rebuild(db()).ok());
    same_as_plain("built again");
    // A write that passes the writer by leaves the data out of step; searches stay exact.
    ASSERT_TRUE(db().run("DELETE FROM passages WHERE rowid % 5 = 1").ok());
    insert(db(), Row{.text = "ox ox ox ox ox", .ref_id = 2});
    EXPECT_FALSE(data_in_step());
    same_as_plain("out of step");
}

// Word counts learned by one search serve later ones only while the index is as it was: every
// change to the passages, through this connection or another, in a transaction still open or
// rolled back, gives the plain statement's ranking.
TEST_F(Query, RankingStaysThePlainStatementsAsThePassagesChange) {
    ASSERT_TRUE(db().exec("BEGIN").ok());
    for (int i = 0; i < 3000; ++i) {
        std::string text = i % 3 == 0 ? "kilo lima" : "lorem ipsum dolor";
        if (i % 5 == 0) text += " kilo kilos";
        if (i % 7 == 0) text += " lima mike";
        insert(db(), Row{.text = text, .ref_id = i});
    }
    ASSERT_TRUE(db().exec("COMMIT").ok());
    auto same_as_plain = [&](const std::string& step) {
        for (const char* q : {"kilo", "kilo lima", "lima kilo kilo", "ki"}) {
            auto got = find(db(), q, {}, 20, true, 200);
            ASSERT_TRUE(got.ok()) << got.error().message;
            auto want = plain_find(db(), q, {}, 20, true, 200);
            ASSERT_EQ(got->size(), want.size()) << step << " / " << q;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ((*got)[i].rowid, want[i].rowid) << step << " / " << q << " #" << i;
                EXPECT_EQ((*got)[i].score, want[i].score) << step << " / " << q << " #" << i;
            }
        }
    };
    auto with_other_connection = [&](const char* sql) {
        auto other = search::open_db(dir.path());
        ASSERT_TRUE(other.ok()) << other.error().message;
        ASSERT_TRUE((*other)->exec(sql).ok());
    };
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"first", [] {}},
        {"again", [] {}},
        {"rows added elsewhere",
         [&] {
             with_other_connection(
                 "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < 40)"
             " INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template,"
                 " source) SELECT 'kilo kilo', 'Added', 'note', 9000 + v, 'notes', NULL, '', '2025-02-01', ',,', ',,',"
                 " '', '' FROM n");
         }},
        {"rows deleted here", [&] { ASSERT_TRUE(db().exec("DELETE FROM passages WHERE rowid % 11 = 0").ok()); }},
        {"a word changed elsewhere, the row count kept",
         [&] {
             with_other_connection(
                 "UPDATE passages SET text = 'lima alone' WHERE rowid IN"
                 " (SELECT rowid FROM passages WHERE passages MATCH 'kilo' LIMIT 25)");
         }},
    };
    for (const auto& [name, change] : steps) {
        change();
        same_as_plain(name);
    }
    // Inside a transaction of the caller's that holds writes not yet committed, and after it is rolled back.
    ASSERT_TRUE(db().exec("BEGIN").ok());
    ASSERT_TRUE(db().exec("DELETE FROM passages WHERE rowid % 4 = 0").ok());
    same_as_plain("inside an open transaction");
    ASSERT_TRUE(db().exec("ROLLBACK").ok());
    same_as_plain("rolled back");
}

// A tag or person holding the LIKE pattern's own characters matches only itself.
TEST_F(Query, TagAndPersonFiltersMatchPatternCharactersLiterally) {
    const std::pair<const char*, const char*> lists[] = {
        {",%,", ",%,"}, {",a_b,", ",a_b,"}, {",axb,", ",axb,"}, {",budget,", ",anna,"}, {",a\\b,", ",a\\b,"}};
    for (int i = 0; i < 5; ++i)
        insert(db(), Row{.text = "kiwi", .ref_id = i, .tags = lists[i].first, .people = lists[i].second});
    add_filler(db(), 12);
    const std::pair<const char*, std::vector<int64_t>> cases[] = {
        {"%", {0}}, {"a_b", {1}}, {"axb", {2}}, {"_", {}}, {"a\\b", {4}}, {"a%", {}}};
    for (const auto& [name, want] : cases) {
        auto by_tag = refs(run("kiwi", Filters{.tag = name}));
        auto by_person = refs(run("kiwi", Filters{.person = name}));
        auto by_group = refs(run("kiwi", Filters{.people_all = {{name}}}));
        std::sort(by_tag.begin(), by_tag.end());
        std::sort(by_person.begin(), by_person.end());
        std::sort(by_group.begin(), by_group.end());
        EXPECT_EQ(by_tag, want) << name;
        EXPECT_EQ(by_person, want) << name;
        EXPECT_EQ(by_group, want) << name;
    }
}

TEST_F(Query, SearchJsonAndSnippet) {
    insert(db(), Row{.text = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                             "fifteen sixteen seventeen budget nineteen twenty twentyone twentytwo twentythree",
                     .title = "Review", .ref_id = 9, .ms = -40, .speaker = "Anna",
                     .created_at = "2025-03-12T10:00:00+01:00", .source = std::nullopt});
    add_filler(db(), 6);
    release();
    auto r = search::query::search("budget", {}, 10);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->hits.size(), 1u);
    const auto& h = r->hits[0];
    EXPECT_NE(h.snippet.find("\x01" "budget\x02"), std::string::npos);
    EXPECT_TRUE(h.snippet.starts_with("…")) << h.snippet;
    EXPECT_EQ(h.ms, 0u);
    auto j = to_json(*r);
    std::string keys;
    for (auto& [k, v] : j["hits"][0].items()) keys += k + ",";
    EXPECT_EQ(keys, "kind,ref_id,part,ms,speaker,created_at,title,snippet,text,source,");
    EXPECT_EQ(j["hits"][0]["source"], "");
    EXPECT_EQ(j["hits"][0]["ms"], 0);
    std::string top;
    for (auto& [k, v] : j.items()) top += k + ",";
    EXPECT_EQ(top, "hits,ms,");
    EXPECT_TRUE(search::query::search("\"''\"", {}, 10)->hits.empty());
}

TEST_F(Query, ARowOfTheWrongTypeFailsTheWholeQuery) {
    insert(db(), Row{.text = "budget", .ref_id = 1});
    ASSERT_TRUE(db().run("INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people,"
                         " template, source) VALUES ('budget', 'T', 'note', 'x', 'title', NULL, '', '2025', ',,', ',,',"
                         " '', '')")
                    .ok());
    add_filler(db(), 6);
    auto hits = find(db(), "budget", {}, 10, true, 200);
    ASSERT_FALSE(hits.ok());
    EXPECT_NE(hits.error().message.find("ref_id"), std::string::npos);
}

TEST_F(Query, TranscriptAroundAHit) {
    for (int i = 0; i < 8; ++i)
        insert(db(), Row{.text = "line " + std::to_string(i), .ref_id = 5, .ms = 1000 * i + 3'600'000 * (i == 7),
                         .speaker = i % 2 ? "Bob" : ""});
    insert(db(), Row{.text = "summary text", .ref_id = 5, .part = "summary"});
    // An external note without times: rows 10..12 in rowid order.
    insert(db(), Row{.text = "ext a", .kind = "ext", .ref_id = 7, .speaker = "Ann"});
    insert(db(), Row{.text = "ext b", .kind = "ext", .ref_id = 7});
    insert(db(), Row{.text = "ext c", .kind = "ext", .ref_id = 7});
    auto hit = [&](int64_t ms) {
        PassageHit h;
        h.kind = "note";
        h.ref_id = 5;
        h.part = "transcript";
        h.ms = ms;
        h.text = "own";
        return h;
    };
    EXPECT_EQ(*transcript_around(db(), hit(0)), "[00:00] line 0\n[00:01] Bob: line 1\n[00:02] line 2");
    EXPECT_EQ(*transcript_around(db(), hit(3000)),
              "[00:01] Bob: line 1\n[00:02] line 2\n[00:03] Bob: line 3\n[00:04] line 4\n[00:05] Bob: line 5");
    EXPECT_EQ(*transcript_around(db(), hit(9'999'999)), "[00:05] Bob: line 5\n[00:06] line 6\n[1:00:07] Bob: line 7");
    PassageHit ext;
    ext.kind = "ext";
    ext.ref_id = 7;
    ext.part = "transcript";
    ext.rowid = 11;
    EXPECT_EQ(*transcript_around(db(), ext), "Ann: ext a\next b\next c");
    ext.rowid = 10;
    EXPECT_EQ(*transcript_around(db(), ext), "Ann: ext a\next b");
    PassageHit summary = hit(0);
    summary.part = "summary";
    EXPECT_EQ(*transcript_around(db(), summary), "own");
    PassageHit dictation = hit(0);
    dictation.kind = "dictation";
    dictation.ms.reset();
    EXPECT_EQ(*transcript_around(db(), dictation), "own");
}

TEST(SearchStart, StillStartingThenOpenErrorThenRetry) {
    Installed<search::Index> index;
    auto r = search::query::search("budget", {}, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Still starting");

    TempDir dir;
    std::filesystem::create_directories(dir / "search.db");  // a folder where the file should be
    search::set_data_dir(dir.path());
    auto bad = search::query::search("budget", {}, 10);
    ASSERT_FALSE(bad.ok());
    EXPECT_FALSE(bad.error().message.empty());
    std::filesystem::remove(dir / "search.db");
    auto good = search::query::search("budget", {}, 10);
    EXPECT_TRUE(good.ok()) << good.error().message;
}

}  // namespace
