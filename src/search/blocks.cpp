#include "search/blocks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace mondrel::search::blocks {

void add_pair(Pairs& pairs, Pair p) {
    for (const Pair& q : pairs)
        if (q.hits >= p.hits && q.length <= p.length) return;
    std::erase_if(pairs, [&](const Pair& q) { return p.hits >= q.hits && p.length <= q.length; });
    // Sorted by hits, so lengths rise with them (none beats another on both).
    auto at = std::lower_bound(pairs.begin(), pairs.end(), p, [](const Pair& a, const Pair& b) { return a.hits < b.hits; });
    pairs.insert(at, p);
    while (pairs.size() > kMostPairs) {
        // The two neighbours closest in hits become one pair with the more hits of the two and
        // the shorter length, which beats both.
        size_t best = 0;
        for (size_t i = 1; i + 1 < pairs.size(); ++i)
            if (pairs[i + 1].hits - pairs[i].hits < pairs[best + 1].hits - pairs[best].hits) best = i;
        pairs[best] = Pair{pairs[best + 1].hits, pairs[best].length};
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
}

namespace {

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t get_u32(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

}  // namespace

std::string encode(const Pairs& pairs) {
    std::string out;
    out.reserve(pairs.size() * 8);
    for (const Pair& p : pairs) {
        put_u32(out, p.hits);
        put_u32(out, p.length);
    }
    return out;
}

Pairs decode(std::span<const uint8_t> bytes) {
    Pairs out;
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) out.push_back(Pair{get_u32(bytes, at), get_u32(bytes, at + 4)});
    return out;
}

std::string table_state(sql::Db& db) {
    auto q = db.cached("SELECT id, block FROM passages_data WHERE id IN (1, 10) ORDER BY id");
    if (!q) return {};
    std::string records;
    int found = 0;
    auto s = (*q)->each([&](const sql::Stmt& row) -> sql::DbStatus {
        const auto bytes = row.blob_view(1);
        records += std::to_string(row.i64(0)) + ':' + std::to_string(bytes.size()) + ':';
        records.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        ++found;
        return {};
    });
    if (!s) return {};
    // A table never written to has no totals record yet.
    return std::to_string(found) + '|' + records;
}

int64_t committed_rows(sql::Db& db) {
    auto q = db.cached("SELECT block FROM passages_data WHERE id = 1");
    if (!q) return -1;
    auto row = (*q)->step();
    if (!row) return -1;
    // A table never written to has no totals record, or an empty one: no rows.
    if (!*row) return 0;
    const auto bytes = (*q)->blob_view(0);
    if (bytes.empty()) return 0;
    // The record begins with the row count, as a varint of the database's own format.
    uint64_t v = 0;
    for (size_t i = 0; i < bytes.size() && i < 9; ++i) {
        if (i == 8) return static_cast<int64_t>((v << 8) | bytes[i]);
        v = (v << 7) | (bytes[i] & 0x7f);
        if ((bytes[i] & 0x80) == 0) return static_cast<int64_t>(v);
    }
    return -1;
}

struct Tokenizer::Parts {
    fts5_tokenizer api{};
    Fts5Tokenizer* made = nullptr;
};

sql::DbResult<Tokenizer> Tokenizer::open(sql::Db& db) {
    auto found = db.fts5();
    if (!found) return std::move(found).error();
    fts5_api* api = *found;
    Tokenizer t;
    t.parts_ = new Parts;
    void* user = nullptr;
    // The same tokenizer and arguments as the passages table's "tokenize" option.
    const char* args[] = {"unicode61", "remove_diacritics", "2"};
    if (api->xFindTokenizer(api, "porter", &user, &t.parts_->api) != SQLITE_OK ||
        t.parts_->api.xCreate(user, args, 3, &t.parts_->made) != SQLITE_OK)
        return sql::DbError{SQLITE_ERROR, "the full-text tokenizer is missing"};
    return t;
}

Tokenizer::Tokenizer(Tokenizer&& o) noexcept : parts_(std::exchange(o.parts_, nullptr)) {}

Tokenizer::~Tokenizer() {
    if (!parts_) return;
    if (parts_->made) parts_->api.xDelete(parts_->made);
    delete parts_;
}

sql::DbStatus Tokenizer::tokens(std::string_view text, std::vector<std::string>& out, bool query) const {
    out.clear();
    auto on_token = [](void* ctx, int flags, const char* token, int n, int, int) -> int {
        // A token at the same place as the one before (none of this tokenizer's) adds no length.
        if ((flags & FTS5_TOKEN_COLOCATED) == 0) static_cast<std::vector<std::string>*>(ctx)->emplace_back(token, static_cast<size_t>(n));
        return SQLITE_OK;
    };
    const int flags = query ? FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX : FTS5_TOKENIZE_DOCUMENT;
    const int rc = parts_->api.xTokenize(parts_->made, &out, flags, text.data(), static_cast<int>(text.size()), on_token);
    if (rc != SQLITE_OK) return sql::DbError{rc, "keyword search: a passage could not be cut into words"};
    return {};
}

namespace {

// The byte length of the first `chars` characters of a token (tokens are well-formed UTF-8).
size_t prefix_bytes(std::string_view token, size_t chars) {
    size_t i = 0;
    for (size_t c = 0; c < chars && i < token.size(); ++c) {
        ++i;
        while (i < token.size() && (static_cast<unsigned char>(token[i]) & 0xC0) == 0x80) ++i;
    }
    return i;
}

}  // namespace

std::string key_of(std::string_view token) { return std::string(token.substr(0, prefix_bytes(token, 3))); }

Writer::Writer(sql::Db& db, Chain* chain) : db_(db), chain_(chain) {
    const std::string now = table_state(db);
    in_step_ = !now.empty() && in_step(db, now);
    // Right after an earlier write of the same chain, the mark is still that write's: any other
    // writer since would have replaced it.
    bool by_chain = false;
    if (!in_step_ && chain && !chain->token.empty()) by_chain = in_step_ = in_step(db, chain->token);
    if (in_step_) {
        rows_ = committed_rows(db);
        // Taken over from the chain's last write: a write since that passed the writers by
        // changed the rows it left.
        if (rows_ < 0 || (by_chain && rows_ != chain->rows)) in_step_ = false;
    }
}

sql::DbResult<uint32_t> Writer::read_row(std::string_view text) {
    if (!tokenizer_) {
        auto t = Tokenizer::open(db_);
        if (!t) return std::move(t).error();
        tokenizer_.emplace(std::move(*t));
    }
    if (auto s = tokenizer_->tokens(text, scratch_); !s) return std::move(s).error();
    row_hits_.clear();
    for (const std::string& token : scratch_) {
        // Each distinct prefix of one, two and three characters counts the token once.
        size_t last = 0;
        for (size_t chars = 1; chars <= 3; ++chars) {
            const size_t n = prefix_bytes(token, chars);
            if (n == last) break;
            last = n;
            ++row_hits_[token.substr(0, n)];
        }
    }
    return static_cast<uint32_t>(std::min<size_t>(scratch_.size(), UINT32_MAX));
}

int kind_bit(std::string_view kind) {
    if (kind == "note") return kKindNote;
    if (kind == "ext") return kKindExt;
    if (kind == "dictation") return kKindDictation;
    return kKindOther;
}

namespace {

// Widens `span` to hold rows from `first` to `last` of `kinds` as well (no kinds: no rows).
void widen(Span& span, std::string_view first, std::string_view last, int kinds) {
    if (kinds == 0) return;
    if (span.kinds == 0 || first < span.first) span.first.assign(first);
    if (span.kinds == 0 || last > span.last) span.last.assign(last);
    span.kinds |= kinds;
}

}  // namespace

sql::DbStatus Writer::add(int64_t rowid, std::string_view text, const RowFacts& facts) {
    if (!in_step_) return {};
    auto length = read_row(text);
    if (!length) return std::move(length).error();
    ++rows_;
    widen(spans_[block_of(rowid)], facts.created_at, facts.created_at, kind_bit(facts.kind));
    auto& block = pending_[block_of(rowid)];
    for (auto& [key, hits] : row_hits_) {
        auto [it, fresh] = block.try_emplace(key);
        if (fresh) ++pending_keys_;
        ++it->second.rows;
        add_pair(it->second.pairs, Pair{hits, *length});
    }
    if (pending_keys_ > 200'000) return flush();
    return {};
}

sql::DbStatus Writer::remove(int64_t rowid) {
    if (in_step_) {
        // The text as the index cut it: the table's own copy. A block keeps its pairs (they
        // still promise at least what its rows reach).
        auto read = db_.cached("SELECT c0 FROM passages_content WHERE id = ?1");
        if (!read) return std::move(read).error();
        (*read)->reset();
        (*read)->bind(1, rowid);
        auto row = (*read)->step();
        if (!row) return std::move(row).error();
        std::optional<std::string> text;
        if (*row) text.emplace((*read)->type(0) == sql::Type::Text ? (*read)->text_view(0) : std::string_view());
        (*read)->reset();
        if (text) {
            if (auto length = read_row(*text); !length) return std::move(length).error();
            for (const auto& entry : row_hits_) --counts_[entry.first];
            --rows_;
        }
    }
    auto del = db_.cached("DELETE FROM passages WHERE rowid = ?1");
    if (!del) return std::move(del).error();
    (*del)->reset();
    (*del)->bind(1, rowid);
    return (*del)->run();
}

sql::DbStatus Writer::remove_selected(std::string_view select, const std::vector<sql::Value>& params) {
    std::vector<int64_t> rowids;
    {
        auto st = db_.prepare(select);
        if (!st) return std::move(st).error();
        for (size_t i = 0; i < params.size(); ++i) st->bind(static_cast<int>(i + 1), params[i]);
        if (auto s = st->each([&](const sql::Stmt& row) -> sql::DbStatus {
                rowids.push_back(row.i64(0));
                return {};
            });
            !s)
            return s;
    }
    for (int64_t rowid : rowids)
        if (auto s = remove(rowid); !s) return s;
    return {};
}

sql::DbStatus Writer::flush_counts() {
    if (counts_.empty()) return {};
    auto add = db_.cached(
        "INSERT INTO passage_counts (key, rows) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET rows = rows + excluded.rows");
    if (!add) return std::move(add).error();
    auto drop = db_.cached("DELETE FROM passage_counts WHERE key = ?1 AND rows <= 0");
    if (!drop) return std::move(drop).error();
    for (const auto& [key, change] : counts_) {
        if (change == 0) continue;
        (*add)->reset();
        (*add)->bind(1, key).bind(2, change);
        if (auto s = (*add)->run(); !s) return s;
        if (change > 0) continue;
        (*drop)->reset();
        (*drop)->bind(1, key);
        if (auto s = (*drop)->run(); !s) return s;
    }
    counts_.clear();
    return {};
}

sql::DbStatus Writer::flush() {
    if (!spans_.empty()) {
        auto read = db_.cached("SELECT first, last, kinds FROM passage_block_spans WHERE block = ?1");
        if (!read) return std::move(read).error();
        auto write = db_.cached("INSERT OR REPLACE INTO passage_block_spans (block, first, last, kinds) VALUES (?1, ?2, ?3, ?4)");
        if (!write) return std::move(write).error();
        for (auto& [block, span] : spans_) {
            (*read)->reset();
            (*read)->bind(1, block);
            auto row = (*read)->step();
            if (!row) return std::move(row).error();
            Span stored;
            if (*row) stored = Span{(*read)->text(0), (*read)->text(1), static_cast<int>((*read)->i64(2))};
            (*read)->reset();
            Span wide = stored;
            widen(wide, span.first, span.last, span.kinds);
            if (*row && wide.first == stored.first && wide.last == stored.last && wide.kinds == stored.kinds) continue;
            (*write)->reset();
            (*write)->bind(1, block).bind(2, wide.first).bind(3, wide.last).bind(4, static_cast<int64_t>(wide.kinds));
            if (auto s = (*write)->run(); !s) return s;
        }
        spans_.clear();
    }
    if (pending_.empty()) return {};
    auto read = db_.cached("SELECT best FROM passage_blocks WHERE key = ?1 AND block = ?2");
    if (!read) return std::move(read).error();
    auto write = db_.cached("INSERT OR REPLACE INTO passage_blocks (key, block, best) VALUES (?1, ?2, ?3)");
    if (!write) return std::move(write).error();
    for (auto& [block, keys] : pending_) {
        for (auto& [key, pending] : keys) {
            counts_[key] += pending.rows;
            Pairs& pairs = pending.pairs;
            (*read)->reset();
            (*read)->bind(1, key).bind(2, block);
            auto row = (*read)->step();
            if (!row) return std::move(row).error();
            std::string stored;
            if (*row) {
                const auto held = (*read)->blob_view(0);
                stored.assign(reinterpret_cast<const char*>(held.data()), held.size());
                for (const Pair& p : decode(held)) add_pair(pairs, p);
            }
            (*read)->reset();
            const std::string bytes = encode(pairs);
            // Most rows of a frequent word beat none of its block's pairs: nothing to write.
            if (*row && bytes == stored) continue;
            (*write)->reset();
            (*write)->bind(1, key).bind(2, block).bind_blob(3, bytes.data(), bytes.size());
            if (auto s = (*write)->run(); !s) return s;
        }
    }
    pending_.clear();
    pending_keys_ = 0;
    return {};
}

sql::DbStatus Writer::finish() {
    if (!in_step_) {
        // Data out of step stays so: the mark of another writer's chain is taken away, so that
        // chain does not take this write for its own.
        if (chain_) {
            chain_->token.clear();
            chain_->rows = -1;
        }
        return db_.run("INSERT OR REPLACE INTO passage_blocks_stamp (id, state) VALUES (1, 'out of step')");
    }
    if (auto s = flush(); !s) return s;
    if (auto s = flush_counts(); !s) return s;
    // The table's state after the commit is not known before it: the data is marked as this
    // writer's until stamp() records it. A kill in between leaves the mark, which matches no
    // state, so searches rank without the blocks until they are built again.
    static std::atomic<uint64_t> serial{0};
    token_ = "writing:" + std::to_string(::getpid()) + ':' + std::to_string(++serial) + ':' +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    if (chain_) {
        chain_->token = token_;
        chain_->rows = rows_;
    }
    return db_.run("INSERT OR REPLACE INTO passage_blocks_stamp (id, state) VALUES (1, ?1)", {sql::Value(token_)});
}

namespace {

// Replaces the mark with the table's state when it is still `token` (no write came since) and
// the table holds the `rows` the writes through the writers leave it.
void stamp_mark(sql::Db& db, std::string& token, int64_t rows) {
    if (token.empty() || db.in_transaction()) return;
    sql::Tx tx(db);
    if (!tx.begin()) return;
    auto now = db.scalar("SELECT state FROM passage_blocks_stamp WHERE id = 1");
    if (!now || !*now) return;
    const auto* held = std::get_if<std::string>(&**now);
    // Another writer since the commit took the mark away (and left the data out of step).
    if (!held || *held != token) return;
    // A row written or deleted past the writers: the mark stays, so the data is out of step.
    if (rows < 0 || committed_rows(db) != rows) return;
    const std::string state = table_state(db);
    if (state.empty()) return;
    if (!db.run("UPDATE passage_blocks_stamp SET state = ?1 WHERE id = 1", {sql::Value(state)})) return;
    if (tx.commit()) token.clear();
}

}  // namespace

void Writer::stamp() {
    // A write of a chain is stamped with the chain's last.
    if (!chain_) stamp_mark(db_, token_, rows_);
}

void Chain::stamp(sql::Db& db) { stamp_mark(db, token, rows); }

bool in_step(sql::Db& db, const std::string& state) {
    auto q = db.cached("SELECT state FROM passage_blocks_stamp WHERE id = 1");
    if (!q) return false;
    auto row = (*q)->step();
    if (!row || !*row) return false;
    return (*q)->type(0) != sql::Type::Null && (*q)->text_view(0) == state;
}

sql::DbStatus rebuild(sql::Db& db) {
    const bool own = !db.in_transaction();
    sql::Tx tx(db);
    if (own)
        if (auto s = tx.begin(); !s) return s;
    if (auto s = db.exec("DELETE FROM passage_blocks; DELETE FROM passage_blocks_stamp; DELETE FROM passage_counts;"
                              " DELETE FROM passage_block_spans;"); !s) return s;
    Writer w(db);
    w.in_step_ = true;
    w.rows_ = 0;
    auto st = db.prepare("SELECT id, c0, c2, c7 FROM passages_content ORDER BY id");
    if (!st) return std::move(st).error();
    int64_t block = -1;
    auto s = st->each([&](const sql::Stmt& row) -> sql::DbStatus {
        const int64_t rowid = row.i64(0);
        // Rows come in order: a block is whole once the next begins.
        if (block_of(rowid) != block && w.pending_keys_ > 50'000)
            if (auto f = w.flush(); !f) return f;
        block = block_of(rowid);
        const auto text_of = [&](int col) { return row.type(col) == sql::Type::Text ? row.text_view(col) : std::string_view(); };
        return w.add(rowid, text_of(1), RowFacts{text_of(2), text_of(3)});
    });
    if (!s) return s;
    if (auto f = w.finish(); !f) return f;
    if (!own) return {};
    if (auto c = tx.commit(); !c) return c;
    w.stamp();
    return {};
}

sql::DbResult<std::optional<int64_t>> rows_with(sql::Db& db, const std::string& key) {
    if (key_of(key) != key) return std::optional<int64_t>();
    auto v = db.scalar("SELECT rows FROM passage_counts WHERE key = ?1", {sql::Value(key)});
    if (!v) return std::move(v).error();
    // No row: no passage holds the key.
    const int64_t* rows = *v ? std::get_if<int64_t>(&**v) : nullptr;
    return std::optional<int64_t>(rows ? *rows : 0);
}

sql::DbResult<std::vector<std::pair<int64_t, Span>>> read_spans(sql::Db& db) {
    std::vector<std::pair<int64_t, Span>> out;
    auto q = db.cached("SELECT block, first, last, kinds FROM passage_block_spans ORDER BY block");
    if (!q) return std::move(q).error();
    auto s = (*q)->each([&](const sql::Stmt& row) -> sql::DbStatus {
        out.emplace_back(row.i64(0), Span{row.text(1), row.text(2), static_cast<int>(row.i64(3))});
        return {};
    });
    if (!s) return std::move(s).error();
    return out;
}

sql::DbResult<std::vector<std::pair<int64_t, Pairs>>> read_key(sql::Db& db, const std::string& key) {
    std::vector<std::pair<int64_t, Pairs>> out;
    auto last = db.scalar("SELECT max(block) FROM passage_blocks");
    if (!last) return std::move(last).error();
    const int64_t* most = *last ? std::get_if<int64_t>(&**last) : nullptr;
    if (!most) return out;
    // One look-up per block: the table is ordered by block, and blocks are few.
    auto q = db.cached("SELECT best FROM passage_blocks WHERE block = ?1 AND key = ?2");
    if (!q) return std::move(q).error();
    for (int64_t block = 0; block <= *most; ++block) {
        (*q)->rewind();
        (*q)->bind(1, block).bind(2, key);
        auto row = (*q)->step();
        if (!row) return std::move(row).error();
        if (*row) out.emplace_back(block, decode((*q)->blob_view(0)));
    }
    (*q)->rewind();
    return out;
}

}  // namespace mondrel::search::blocks
