#pragma once
// Per-block best-score data of the passages index: the rows cut into blocks of consecutive
// rowids, and for each block and each prefix of one to three characters of its tokens, the
// pairs (hits of the prefix in a row, the row's length in tokens) that no other row of the block
// beats on both. A search phrase's hits all begin with such a prefix, so from these pairs alone
// a search knows the best bm25 any row of the block can reach, and passes over the blocks that
// cannot enter its best hits.
//
// The data serves a search only while it is in step with the passages: every writer of passages
// goes through a Writer, which adds its rows' pairs in the same transaction and stamps the
// data with the full-text table's state once it commits. A write by anything else leaves the
// stamp behind the table's state, and searches then rank without the blocks until the data is
// built again (prepare_index does at start).
//
// Beside the blocks, the same writers keep for each of those prefixes the number of rows that
// hold it: the number bm25's idf is made of for a search word that is such a prefix, which a
// search then looks up instead of walking every row that holds the word.
#include <cstdint>
#include <map>
#include <unordered_map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite.hpp"

namespace mondrel::search::blocks {

// Rows per block: rowid >> kBlockShift is a row's block.
inline constexpr int kBlockShift = 12;
inline int64_t block_of(int64_t rowid) { return rowid >> kBlockShift; }
inline int64_t first_row(int64_t block) { return block << kBlockShift; }
inline int64_t last_row(int64_t block) { return ((block + 1) << kBlockShift) - 1; }

// The tables of the block data, created with the rest of search.db's schema. Ordered by block,
// so that a write transaction (whose new rows lie in the last blocks) changes few pages.
inline constexpr const char* kTables =
    "CREATE TABLE IF NOT EXISTS passage_blocks (block INTEGER NOT NULL, key TEXT NOT NULL, best BLOB NOT NULL,"
    " PRIMARY KEY (block, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS passage_blocks_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), state BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS passage_counts (key TEXT PRIMARY KEY, rows INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS passage_block_spans (block INTEGER PRIMARY KEY, first TEXT NOT NULL, last TEXT NOT NULL,"
    " kinds INTEGER NOT NULL);";

// What a block's rows hold of the columns the filters test most: the earliest and the latest
// created_at, and the kinds of passage (bits of kind_bit). Rows deleted since may have held more:
// a span only ever promises more than its rows hold. A search passes over a block its filters rule
// out whole.
struct Span {
    std::string first;
    std::string last;
    int kinds = 0;
};
inline constexpr int kKindNote = 1, kKindExt = 2, kKindDictation = 4, kKindOther = 8;
int kind_bit(std::string_view kind);
// The columns of a row its block's span is made of.
struct RowFacts {
    std::string_view kind;
    std::string_view created_at;
};

// A block's pairs (hits, length): no pair has both at least the hits and at most the length of
// another. Kept short: past kMostPairs, neighbours are joined into one pair that beats both
// (so the data only ever promises more than a row can reach, never less).
struct Pair {
    uint32_t hits = 0;
    uint32_t length = 0;
};
using Pairs = std::vector<Pair>;
inline constexpr size_t kMostPairs = 12;
void add_pair(Pairs& pairs, Pair p);
std::string encode(const Pairs& pairs);
Pairs decode(std::span<const uint8_t> bytes);

// The full-text table's state as the current transaction sees it: its structure and totals
// records, which every committed write of passages changes. Empty when they cannot be read.
std::string table_state(sql::Db& db);

// The table's tokenizer, for this connection: the tokens of a text exactly as the index cuts it.
class Tokenizer {
public:
    static sql::DbResult<Tokenizer> open(sql::Db& db);
    Tokenizer(Tokenizer&& o) noexcept;
    Tokenizer& operator=(Tokenizer&&) = delete;
    ~Tokenizer();
    // The tokens of a text in order, cut as the index cuts a passage or (query) as it cuts a
    // prefix phrase of a search.
    sql::DbStatus tokens(std::string_view text, std::vector<std::string>& out, bool query = false) const;

private:
    Tokenizer() = default;
    struct Parts;
    Parts* parts_ = nullptr;
};

// The key a search token's hits are found under: its first three characters (all of it when
// shorter). Every token beginning with the search token begins with its key.
std::string key_of(std::string_view token);

// Write transactions that follow one another on one connection (a batch of notes, each its own
// transaction): each takes the data as in step when the mark is still the last one's, and the
// chain records the table's state once, with stamp(), when it lets the connection go.
struct Chain {
    std::string token;
    int64_t rows = -1;  // the table's rows as the chain's last write left them
    void stamp(sql::Db& db);
};

// The number of rows the full-text table's committed totals record holds; -1 when it can't be
// read. Writes of the current transaction are not in it before the commit.
int64_t committed_rows(sql::Db& db);

// Gathers the pairs and counts of the rows a write transaction adds and deletes. Made after the
// transaction begins and before it writes passages; add() for each inserted row; remove() deletes
// a row (every delete of a passage goes through it); finish() before the commit;
// stamp() once the commit is done (for a write of a chain, the chain's stamp() does it later).
// A write whose data is out of step marks it so, so that no chain of another writer takes the
// write for its own.
class Writer {
public:
    explicit Writer(sql::Db& db, Chain* chain = nullptr);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    sql::DbStatus add(int64_t rowid, std::string_view text, const RowFacts& facts);
    // Deletes the passage with this rowid (none: nothing), taking it out of the counts.
    sql::DbStatus remove(int64_t rowid);
    // Deletes, as remove() does, every passage whose rowid `select` gives in its first column
    // (with `params` bound in order); the rowids are read first.
    sql::DbStatus remove_selected(std::string_view select, const std::vector<sql::Value>& params = {});
    sql::DbStatus finish();
    // Records the table's state after the commit as the one the data is in step with, when no
    // other write came between. A failure here only leaves searches ranking without the blocks.
    void stamp();

private:
    sql::DbStatus flush();
    sql::DbStatus flush_counts();
    // The distinct prefixes of the text's tokens, with their hits, into row_hits_; its length.
    sql::DbResult<uint32_t> read_row(std::string_view text);
    sql::Db& db_;
    Chain* chain_ = nullptr;
    bool in_step_ = false;
    std::string token_;
    // The table's rows as this write leaves them when every insert and delete came through it;
    // a stamp that finds any other number leaves the data out of step.
    int64_t rows_ = -1;
    std::optional<Tokenizer> tokenizer_;
    friend sql::DbStatus rebuild(sql::Db& db);
    // Pairs and rows gathered and not yet written, by block and key.
    struct Pending {
        Pairs pairs;
        int64_t rows = 0;
    };
    std::map<int64_t, std::unordered_map<std::string, Pending>> pending_;
    size_t pending_keys_ = 0;
    std::vector<std::string> scratch_;
    std::unordered_map<std::string, uint32_t> row_hits_;
    std::map<int64_t, Span> spans_;
    // Rows added less rows removed, by prefix, not yet written.
    std::unordered_map<std::string, int64_t> counts_;
};

// Builds the whole block data again from the passages (in the caller's write transaction when
// one is open, else in its own) and stamps it. Used at start when the data is not in step.
sql::DbStatus rebuild(sql::Db& db);

// Whether the block data is in step with the table as the current read transaction sees it
// (false also when the tables are missing).
bool in_step(sql::Db& db, const std::string& state);

// How many rows hold a token beginning with the key, from data in step with the table; a key of
// more than three characters is not kept (nullopt).
sql::DbResult<std::optional<int64_t>> rows_with(sql::Db& db, const std::string& key);

// Every block's span, in block order.
sql::DbResult<std::vector<std::pair<int64_t, Span>>> read_spans(sql::Db& db);

// Every block that holds the key, with its pairs, in block order.
sql::DbResult<std::vector<std::pair<int64_t, Pairs>>> read_key(sql::Db& db, const std::string& key);

}  // namespace mondrel::search::blocks
