#include "search/query.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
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

// Words that keep every query term in well under half of the rows.
void add_filler(sql::Db& db, int n) {
    static const char* words[] = {"lorem ipsum dolor", "sit amet consectetur", "adipiscing elit sed",
                                  "eiusmod tempor incididunt", "labore et dolore", "magna aliqua enim"};
    for (int i = 0; i < n; ++i) insert(db, Row{.text = words[i % 6], .ref_id = 1000 + i});
}

class Query : public ::testing::Test {
protected:
    void SetUp() override {
        search::reset_for_tests();
        set_candidate_cap_for_tests(0);
        search::set_data_dir(dir.path());
        auto lease = search::lease_db();
        ASSERT_TRUE(lease.ok()) << lease.error().message;
    }
    void TearDown() override {
        set_candidate_cap_for_tests(0);
        search::reset_for_tests();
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
    EXPECT_EQ(filter_sql(f, params), " AND created_at >= ?2 AND tags LIKE ?3");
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
              " AND created_at >= ?2 AND created_at <= ?3 AND people LIKE ?4 AND template = ?5"
              " AND kind = 'dictation' AND kind = 'note' AND (people LIKE ?6 OR people LIKE ?7) AND (people LIKE ?8)");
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
                     .created_at = "2025-03-10T08:00:00+01:00", .people = ",dana,", .source = "Otter"});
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
        // LIKE wildcards are not escaped: "%" frames to "%,%,%", which every tag list matches.
        {"budget", Filters{.tag = "%"}, {1, 2, 3, 4}},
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
    EXPECT_EQ(ext[0].source, "Otter");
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

TEST_F(Query, CandidateCapRanksOnlyNewestHitsAndChangesNothingBelowIt) {
    // Five hits; the oldest rows have the strongest scores.
    for (int i = 0; i < 5; ++i) {
        std::string text = "alpha";
        for (int k = 0; k < 5 - i; ++k) text += " alpha";
        text += " tail words here and there";
        insert(db(), Row{.text = text, .ref_id = i,
                         .created_at = i < 2 ? "2019-05-01T10:00:00+01:00" : "2025-01-01T09:00:00+01:00"});
    }
    add_filler(db(), 20);
    auto plain = run("alpha", {}, 10);
    set_candidate_cap_for_tests(5);
    EXPECT_EQ(refs(run("alpha", {}, 10)), refs(plain));
    set_candidate_cap_for_tests(6);
    EXPECT_EQ(refs(run("alpha", {}, 10)), refs(plain));
    set_candidate_cap_for_tests(3);
    auto capped = refs(run("alpha", {}, 3));
    std::sort(capped.begin(), capped.end());
    EXPECT_EQ(capped, (std::vector<int64_t>{2, 3, 4}));
    // A filter that leaves enough of the newest hits ranks within them.
    auto filtered = refs(run("alpha", Filters{.since = "2000"}, 3));
    std::sort(filtered.begin(), filtered.end());
    EXPECT_EQ(filtered, (std::vector<int64_t>{2, 3, 4}));
    // A filter that keeps only older hits still finds them: the bound is taken after filtering.
    auto older = refs(run("alpha", Filters{.until = "2020-01-01"}, 3));
    std::sort(older.begin(), older.end());
    EXPECT_EQ(older, (std::vector<int64_t>{0, 1}));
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

// Ranking with filters and the candidate cap, on enough hits to walk the table behind the
// passages in some stretches and to look rows up in others, gives exactly what the plain ranked
// queries give: the rows at or above the cap-th newest hit (taken after filtering when the newest
// hits leave too few), ordered by score and then by row.
TEST_F(Query, CappedFilteredRankingEqualsThePlainQueries) {
    uint64_t seed = 7;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(seed >> 33);
    };
    const char* tags[] = {",red,", ",blue,", ",red,blue,", ",,"};
    ASSERT_TRUE(db().exec("BEGIN").ok());
    auto ins = db().prepare(
        "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template,"
        " source) VALUES (?1, 'Filler', 'note', ?2, 'transcript', NULL, '', ?3, ?4, ',,', '', '')");
    ASSERT_TRUE(ins.ok());
    // Oldest 700 rows all hit, the next 11,000 every 20th, the newest 700 all hit; dates jump
    // about, so they do not follow the rows.
    for (int i = 0; i < 12'400; ++i) {
        const bool hit = i < 700 || i >= 11'700 || i % 20 == 0;
        std::string text = hit ? "alpha" : "lorem";
        for (uint32_t k = next() % 3; k > 0; --k) text += " alpha";
        for (uint32_t k = next() % 9; k > 0; --k) text += " ipsum";
        char created[32];
        std::snprintf(created, sizeof created, "202%u-0%u-1%uT10:00:00", next() % 5, 1 + next() % 9, next() % 10);
        ins->reset();
        ins->bind(1, hit ? text : "lorem ipsum").bind(2, i).bind(3, std::string(created)).bind(4, tags[next() % 4]);
        ASSERT_TRUE(ins->run().ok());
    }
    ASSERT_TRUE(db().exec("COMMIT").ok());

    struct Plain {
        int64_t rowid;
        std::string snippet;
        double score;
    };
    auto count = [&](const std::string& conditions, const std::vector<std::string>& params) {
        auto st = db().prepare("SELECT count(*) FROM passages WHERE passages MATCH ?1" + conditions);
        for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
        EXPECT_TRUE(*st->step());
        return static_cast<uint32_t>(st->i64(0));
    };
    auto plain = [&](const Filters& f, uint32_t row_limit, uint32_t cap) {
        std::vector<std::string> params{*match_expr("alpha", true)};
        const std::string clauses = filter_sql(f, params);
        auto nth_newest = [&](const std::string& conditions) -> std::optional<int64_t> {
            auto st = db().prepare("SELECT rowid FROM passages WHERE passages MATCH ?1" + conditions +
                                   " ORDER BY rowid DESC LIMIT 1 OFFSET " + std::to_string(cap - 1));
            for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
            if (!*st->step()) return std::nullopt;
            return st->i64(0);
        };
        auto ranked = [&](const std::string& conditions) {
            auto st = db().prepare(
                "SELECT rowid, snippet(passages, 0, char(1), char(2), '…', 14), bm25(passages) FROM passages"
                " WHERE passages MATCH ?1" + conditions + " ORDER BY bm25(passages), rowid LIMIT " +
                std::to_string(row_limit));
            for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
            std::vector<Plain> out;
            while (*st->step()) out.push_back(Plain{st->i64(0), st->text(1), st->f64(2)});
            return out;
        };
        auto bound = [](int64_t rowid) { return " AND rowid >= " + std::to_string(rowid); };
        auto newest = nth_newest("");
        if (!newest) return ranked(clauses);
        auto out = ranked(clauses + bound(*newest));
        if (clauses.empty() || out.size() >= row_limit) return out;
        auto filtered = nth_newest(clauses);
        return ranked(filtered ? clauses + bound(*filtered) : clauses);
    };

    const Filters filters[] = {
        {},
        Filters{.since = "2021-03-01", .until = "2022-06-30"},
        Filters{.tag = "blue"},
        Filters{.since = "2023", .tag = "red"},
        Filters{.until = "2020-05-15"},
    };
    for (const auto& f : filters) {
        std::vector<std::string> params{*match_expr("alpha", true)};
        const std::string clauses = filter_sql(f, params);
        const uint32_t hits = count("", params), passing = count(clauses, params);
        ASSERT_GT(passing, 100u) << clauses;
        // The hits newest first, and whether each passes the filters.
        std::vector<bool> passes;
        {
            auto st = db().prepare("SELECT (1" + clauses + ") FROM passages WHERE passages MATCH ?1 ORDER BY rowid DESC");
            for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
            while (*st->step()) passes.push_back(st->i64(0) == 1);
        }
        for (uint32_t limit : {10u, 200u}) {
            // The cap at which the newest hits hold exactly `limit` passing ones, and one below.
            uint32_t edge = 0;
            for (uint32_t seen = 0; edge < passes.size() && seen < limit; ++edge) seen += passes[edge] ? 1 : 0;
            for (uint32_t cap : {0u, 300u, passing - 1, passing, passing + 1, hits, edge - 1, edge}) {
                set_candidate_cap_for_tests(cap);
                const uint32_t effective = cap == 0 ? kCandidateCap : cap;
                auto want = plain(f, limit, std::max(effective, limit));
                auto got = run("alpha", f, limit);
                ASSERT_EQ(got.size(), want.size()) << clauses << " cap " << cap << " limit " << limit;
                for (size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].rowid, want[i].rowid) << clauses << " cap " << cap << " limit " << limit << " #" << i;
                    EXPECT_EQ(got[i].snippet, want[i].snippet);
                    EXPECT_EQ(got[i].score, want[i].score);
                }
            }
        }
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
    search::reset_for_tests();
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
    search::reset_for_tests();
}

}  // namespace
