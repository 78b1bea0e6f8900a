#pragma once
// A check of the row counts the index keeps beside the passages, against the full-text table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/sqlite.hpp"
#include "search/blocks.hpp"
#include "search/db.hpp"

namespace mondrel::search::testing {

// The block data is in step with the passages, and it keeps, for every prefix of one to three
// characters of an indexed token, the number of rows the table itself finds for that prefix (and
// no other key).
inline void expect_row_counts_exact() {
    auto lease = lease_db();
    ASSERT_TRUE(lease.ok()) << lease.error().message;
    sql::Db& db = lease->db();
    ASSERT_TRUE(db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.passage_terms USING fts5vocab(main, passages, row)").ok());
    ASSERT_TRUE(db.begin_read().ok());
    struct EndRead {
        sql::Db& db;
        ~EndRead() { db.rollback(); }
    } end_read{db};
    ASSERT_TRUE(blocks::in_step(db, blocks::table_state(db)));
    std::set<std::string> keys;
    {
        auto terms = db.prepare("SELECT term FROM temp.passage_terms WHERE doc > 0");
        ASSERT_TRUE(terms.ok());
        ASSERT_TRUE(terms->each([&](const sql::Stmt& row) -> sql::DbStatus {
                             const std::string term = row.text(0);
                             size_t at = 0;
                             for (int chars = 0; chars < 3 && at < term.size(); ++chars) {
                                 ++at;
                                 while (at < term.size() && (static_cast<unsigned char>(term[at]) & 0xC0) == 0x80) ++at;
                                 keys.insert(term.substr(0, at));
                             }
                             return {};
                         }).ok());
    }
    std::map<std::string, int64_t> kept;
    {
        auto st = db.prepare("SELECT key, rows FROM passage_counts");
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->each([&](const sql::Stmt& row) -> sql::DbStatus {
                          kept[row.text(0)] = row.i64(1);
                          return {};
                      }).ok());
    }
    std::map<std::string, int64_t> want;
    auto matched = db.prepare("SELECT count(*) FROM passages WHERE passages MATCH ?1");
    ASSERT_TRUE(matched.ok());
    for (const auto& key : keys) {
        matched->reset();
        matched->bind(1, "\"" + key + "\"*");
        auto row = matched->step();
        ASSERT_TRUE(row.ok() && *row) << key;
        want[key] = matched->i64(0);
    }
    EXPECT_EQ(kept, want);
}

}  // namespace mondrel::search::testing
