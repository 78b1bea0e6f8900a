#pragma once
// Keyword search over the passages table: search words, the FTS5 MATCH expression, filter
// clauses with numbered parameters, weighted ranking, meeting series and the transcript lines
// around a hit. Keeps no state; works on the shared search.db connection.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/sqlite.hpp"

namespace mondrel::search::query {

// One hit, in column order.
struct PassageHit {
    std::string kind;
    int64_t ref_id = 0;
    std::string part;
    std::optional<uint64_t> ms;
    std::string speaker;
    std::string created_at;
    std::string title;
    std::string snippet;
    std::string text;
    double score = 0;
    std::string source;
    int64_t rowid = 0;
};

// The conditions of a search. An empty field sets no condition.
struct Filters {
    std::string since;
    std::string until;
    std::string tag;
    std::string person;
    std::string template_id;
    std::string source;
    std::string series;
    std::vector<std::vector<std::string>> people_all;
};

// Reads filters from a JSON object: each text field a string or null; "people_all" a list of
// lists of names (missing or null: none). Any other type fails with its sentence.
Result<Filters> filters_from_json(const json::Json& v);

inline constexpr uint32_t kSearchCeiling = 200;
// The bound on the work of one query: the MATCH expression holds at most the first 16 search
// words (the rest are ignored), and a query that has used 750 ms of processor time stops with
// kTooLong (a single step can run on a little past that: reading one word's hits).
inline constexpr size_t kMaxMatchWords = 16;
inline constexpr std::chrono::milliseconds kQueryDeadline{750};
inline constexpr const char* kTooLong = "The search took too long; try fewer or less common words";
inline constexpr uint32_t kSeriesRowLimit = 2000;

// One of the 72 words left out of a search that does not require all words.
bool is_stop_word(std::string_view word);
// The text's search words in order, lowercased, without stop words unless all_words; at most
// `most` of them, and the text is read no further than the last one kept.
std::vector<std::string> search_words(std::string_view text, bool all_words, size_t most = SIZE_MAX);
std::optional<std::string> match_expr(std::string_view text, bool all_words);
// The clauses for the filters, each beginning with " AND "; their values are appended to
// `params`, which already holds the MATCH expression as ?1.
std::string filter_sql(const Filters& filters, std::vector<std::string>& params);
void push_clause(std::string& sql, std::string_view clause, std::string value, std::vector<std::string>& params);
sql::DbResult<std::vector<PassageHit>> run_passages(sql::Stmt& stmt, const std::vector<std::string>& params);
// The title's words that name a recurring meeting (no dates, numbers or weekdays), lowercased and
// joined by spaces; empty for a generic title. With `longest`, empty as soon as the key is known
// to be longer than that many bytes (it then equals no key of at most that length).
std::string series_key(std::string_view title, size_t longest = SIZE_MAX);

// Runs a search on the shared connection, which the caller holds open.
sql::DbResult<std::vector<PassageHit>> find(sql::Db& db, std::string_view query, const Filters& filters,
                                            uint32_t limit, bool all_words, uint32_t ceiling);

// Context of a hit: up to five transcript lines around it, or its own text.
sql::DbResult<std::string> transcript_around(sql::Db& db, const PassageHit& hit);
sql::DbResult<std::string> transcript_by_rowid(sql::Db& db, const PassageHit& hit);
std::string transcript_line(std::optional<int64_t> ms, std::string_view speaker, std::string_view text);

struct SearchResult {
    std::vector<PassageHit> hits;
    uint64_t ms = 0;
};

// The search screen's and the MCP server's search: all words required, at most 200 hits.
Result<SearchResult> search(std::string_view query, const Filters& filters, uint32_t limit);
// {"hits":[{"kind",…,"source"}],"ms":n}; score and rowid are not sent.
json::OJson to_json(const SearchResult& result);
json::OJson to_json(const PassageHit& hit);

}  // namespace mondrel::search::query
