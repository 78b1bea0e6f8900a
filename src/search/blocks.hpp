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
    "CREATE TABLE IF NOT EXISTS passage_blocks_stamp (id INTEGER PRIMARY KEY CHECK (id = 1), state BLOB NOT NULL);";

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
    void stamp(sql::Db& db);
};

// Gathers the pairs of the rows a write transaction adds. Made after the transaction begins and
// before it writes passages; add() for each inserted row; finish() before the commit;
// stamp() once the commit is done (for a write of a chain, the chain's stamp() does it later).
// A write whose data is out of step marks it so, so that no chain of another writer takes the
// write for its own.
class Writer {
public:
    explicit Writer(sql::Db& db, Chain* chain = nullptr);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    sql::DbStatus add(int64_t rowid, std::string_view text);
    sql::DbStatus finish();
    // Records the table's state after the commit as the one the data is in step with, when no
    // other write came between. A failure here only leaves searches ranking without the blocks.
    void stamp();

private:
    sql::DbStatus flush();
    sql::Db& db_;
    Chain* chain_ = nullptr;
    bool in_step_ = false;
    std::string token_;
    std::optional<Tokenizer> tokenizer_;
    friend sql::DbStatus rebuild(sql::Db& db);
    // Pairs gathered and not yet written, by block and key.
    std::map<int64_t, std::unordered_map<std::string, Pairs>> pending_;
    size_t pending_keys_ = 0;
    std::vector<std::string> scratch_;
    std::unordered_map<std::string, uint32_t> row_hits_;
};

// Builds the whole block data again from the passages (in the caller's write transaction when
// one is open, else in its own) and stamps it. Used at start when the data is not in step.
sql::DbStatus rebuild(sql::Db& db);

// Whether the block data is in step with the table as the current read transaction sees it
// (false also when the tables are missing).
bool in_step(sql::Db& db, const std::string& state);

// Every block that holds the key, with its pairs, in block order.
sql::DbResult<std::vector<std::pair<int64_t, Pairs>>> read_key(sql::Db& db, const std::string& key);

}  // namespace mondrel::search::blocks
