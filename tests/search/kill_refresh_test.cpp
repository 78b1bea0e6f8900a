// A kill -9 of the running program in the middle of its index refresh: the search.db it leaves is
// sound and holds only whole sources, and the next start brings it to exactly the index a fresh
// rebuild of the same library gives, answering the same hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "history/history.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "testkit/program.hpp"

using namespace mondrel;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Big enough that the first refresh takes a few seconds on two busy cores.
constexpr int kNotes = 1200;
constexpr int kLines = 30;
constexpr int kDictations = 20'000;

// Invented words; the first ones are drawn far more often than the last.
const std::vector<std::string> kWords = {
    "vashel", "morvan",  "quillet", "tarrow", "brenic",  "olvast", "pimmer",  "drosk",   "elvane", "corbin",
    "fettle", "gastrim", "holvery", "ibrant", "jestan",  "kormel", "lupine",  "mardle",  "nostra", "orvick",
    "pellam", "quorst",  "ravelin", "sorbet", "tindric", "ulmast", "vorrel",  "wistane", "yarrow", "zember",
    "brask",  "cindrel", "dovane",  "emmick", "farsol",  "glimber", "harnet", "istrel",  "jorvik", "kestrel"};
// A word found in a handful of notes and dictations only.
constexpr const char* kRare = "zorbulent";

std::string words(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    for (int i = 0; i < n; ++i) {
        const double x = u(rng);
        const size_t at = std::min(kWords.size() - 1, static_cast<size_t>(x * x * double(kWords.size())));
        if (!out.empty()) out += ' ';
        out += kWords[at];
    }
    return out;
}

// notes.db, history.db and the note folders, made once and shared by every data folder below
// (the program only reads the note folders while it indexes).
struct Library {
    testkit::TempDir dir;
    stdfs::path notes_root = dir / "Notes";

    Library() {
        std::mt19937 rng(20261218);
        auto db = notes::open_notes_db(dir / "notes.db");
        EXPECT_TRUE(db.ok());
        if (!db) return;
        EXPECT_TRUE((*db)->exec("BEGIN").ok());
        const std::vector<std::vector<std::string>> tag_sets = {{"budget"}, {"hiring", "budget"}, {"roadmap"}, {}};
        for (int i = 0; i < kNotes; ++i) {
            notes::Note n;
            char at[40];
            std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:00:00+00:00", i % 12 + 1, i % 28 + 1, 8 + i % 9);
            n.created_at = at;
            n.title = "Planning " + words(rng, 2);
            n.status = "ready";
            n.source = "manual";
            n.channels = "both";
            n.template_id = i % 3 == 0 ? "standup" : "meeting-notes";
            n.folder = (notes_root / std::to_string(i)).string();
            n.tags = tag_sets[size_t(i) % tag_sets.size()];
            n.speakers = {notes::Speaker{"S1", 1, "Ilsa Marrow", false, "", false},
                          notes::Speaker{"S2", 2, "Tobin Vale", false, "", false}};
            std::string transcript = "# " + n.title + "\n\n";
            for (int k = 0; k < kLines; ++k) {
                const bool first = k % 2 == 0;
                std::string line = words(rng, 5 + k % 9);
                if (i % 97 == 5 && k == 7) line += std::string(" ") + kRare;
                n.segments.push_back(notes::Segment{uint64_t(k) * 4000, uint64_t(k) * 4000 + 3000, first ? "S1" : "S2", line, {}});
                char stamp[32];
                std::snprintf(stamp, sizeof stamp, "[%02d:%02d] ", k * 4 / 60, k * 4 % 60);
                transcript += stamp + std::string(first ? "Ilsa Marrow" : "Tobin Vale") + ": " + line + "\n";
            }
            n.summary = "## Summary\n" + words(rng, 20) + ".\n\n## Decisions\n- " + words(rng, 6) + "\n- " + words(rng, 4) + "\n";
            n.action_items = {notes::ActionItem{"Send the " + words(rng, 3), i % 2 ? "Tobin Vale" : "", "", false}};
            stdfs::create_directories(n.folder);
            testkit::write_text(stdfs::path(n.folder) / "summary.md", *n.summary);
            testkit::write_text(stdfs::path(n.folder) / "transcript.md", transcript);
            EXPECT_TRUE(notes::insert_note(**db, n).ok());
        }
        EXPECT_TRUE((*db)->exec("COMMIT").ok());

        auto history = history::open_db(dir / "history.db");
        EXPECT_TRUE(history.ok());
        if (!history) return;
        EXPECT_TRUE((*history)->exec("BEGIN").ok());
        auto ins = (*history)->prepare(
            "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via)"
            " VALUES (?1, ?2, ?2, 1000, 'local', 'small', 'paste')");
        EXPECT_TRUE(ins.ok());
        if (!ins) return;
        for (int i = 0; i < kDictations; ++i) {
            char at[40];
            std::snprintf(at, sizeof at, "2025-%02d-%02dT09:%02d:00+00:00", i % 12 + 1, i % 28 + 1, i % 60);
            std::string text = words(rng, 6 + i % 9);
            if (i % 4001 == 17) text += std::string(" ") + kRare;
            ins->reset();
            ins->bind(1, std::string(at)).bind(2, text);
            EXPECT_TRUE(ins->run().ok());
        }
        EXPECT_TRUE((*history)->exec("COMMIT").ok());
    }

    // A data folder of its own holding copies of the two databases, with the notes folder set.
    stdfs::path data_folder(const stdfs::path& parent) const {
        const stdfs::path data = parent / "data";
        stdfs::create_directories(data);
        for (const char* f : {"notes.db", "history.db"}) stdfs::copy_file(dir / f, data / f);
        testkit::write_text(data / "settings.json", json::Json{{"notes", {{"folder", notes_root.string()}}}}.dump());
        return data;
    }
};

struct Stamps {
    int notes = 0;
    int dictations = 0;
};

std::unique_ptr<sql::Db> open_index(const stdfs::path& file, bool read_only) {
    if (!stdfs::exists(file)) return nullptr;
    sql::OpenOptions o;
    o.create = false;
    o.read_only = read_only;
    o.wal = false;
    auto db = sql::Db::open(file, o);
    return db ? std::move(*db) : nullptr;
}

int64_t count(sql::Db& db, const std::string& sql) {
    auto v = db.scalar(sql);
    if (!v || !*v) return -1;
    const int64_t* n = std::get_if<int64_t>(&**v);
    return n ? *n : -1;
}

// The stamps a search.db holds, as another process reading it beside the program sees them.
std::optional<Stamps> stamps_in(const stdfs::path& file) {
    auto db = open_index(file, true);
    if (!db) return std::nullopt;
    const int64_t notes = count(*db, "SELECT count(*) FROM stamps WHERE key > 'note:' AND key < 'note;'");
    const int64_t dictations = count(*db, "SELECT count(*) FROM stamps WHERE key > 'dict:' AND key < 'dict;'");
    if (notes < 0 || dictations < 0) return std::nullopt;
    return Stamps{int(notes), int(dictations)};
}

// Every passage row (rowid and columns) and every stamp, one line each.
struct Dump {
    std::vector<std::string> passages;
    std::vector<std::string> stamps;
};

Dump dump(sql::Db& db) {
    Dump out;
    auto st = db.prepare(
        "SELECT rowid, text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template, source"
        " FROM passages ORDER BY rowid");
    EXPECT_TRUE(st.ok());
    if (!st) return out;
    for (;;) {
        auto row = st->step();
        EXPECT_TRUE(row.ok());
        if (!row || !*row) break;
        std::string line;
        for (int c = 0; c < 13; ++c) {
            line += st->is_null(c) ? "NULL" : st->text(c);
            line += '\x1f';
        }
        out.passages.push_back(std::move(line));
    }
    auto ss = db.prepare("SELECT key, stamp FROM stamps ORDER BY key");
    EXPECT_TRUE(ss.ok());
    if (!ss) return out;
    for (;;) {
        auto row = ss->step();
        EXPECT_TRUE(row.ok());
        if (!row || !*row) break;
        out.stamps.push_back(ss->text(0) + "=" + ss->text(1));
    }
    return out;
}

// Compares without printing megabytes: the counts, then the first line that differs.
void expect_same_lines(const std::vector<std::string>& got, const std::vector<std::string>& want, const char* what) {
    EXPECT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << what << " differ first at line " << i << ":\n  got  " << got[i] << "\n  want " << want[i];
            return;
        }
    }
}

// The search.db (with its write-ahead log) as a kill left it, copied aside so that checking it
// changes nothing the next start meets.
stdfs::path copy_index(const stdfs::path& data, const stdfs::path& to) {
    stdfs::create_directories(to);
    for (const char* f : {"search.db", "search.db-wal", "search.db-shm"})
        if (stdfs::exists(data / f)) stdfs::copy_file(data / f, to / f);
    return to / "search.db";
}

// SQLite's own check of the file, and the full-text table's check of its index against its rows.
void expect_sound(const stdfs::path& file) {
    auto db = open_index(file, false);
    ASSERT_TRUE(db) << file;
    auto ok = db->scalar("PRAGMA integrity_check");
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    ASSERT_TRUE(ok->has_value());
    EXPECT_EQ(std::get<std::string>(**ok), "ok");
    auto fts = db->exec("INSERT INTO passages (passages, rank) VALUES ('integrity-check', 1)");
    EXPECT_TRUE(fts.ok()) << fts.error().message;
}

// The passages of each source, keyed by kind and id, without their rowids.
std::map<std::string, std::vector<std::string>> by_source(const Dump& d) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& line : d.passages) {
        // rowid, text, title, kind, ref_id, ...: the key is kind and ref_id.
        std::vector<std::string> cols;
        size_t from = 0;
        for (size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            cols.push_back(line.substr(from, at - from));
        out[cols[3] + ":" + cols[4]].push_back(line.substr(line.find('\x1f') + 1));
    }
    return out;
}

std::string stamp_source(const std::string& stamp_line) {
    const std::string key = stamp_line.substr(0, stamp_line.find('='));
    return (key.rfind("note:", 0) == 0 ? "note:" : "dictation:") + key.substr(key.find(':') + 1);
}

// The searches compared: a common word, a rare word, a prefix, two words, and filters.
const std::vector<std::string> kQueries = {
    R"({"query":"vashel","filters":{},"limit":200})",
    R"({"query":"zorbulent","filters":{},"limit":200})",
    R"({"query":"gas","filters":{},"limit":200})",
    R"({"query":"morvan tarrow","filters":{},"limit":200})",
    R"({"query":"quillet","filters":{"tag":"hiring"},"limit":200})",
    R"({"query":"brenic","filters":{"source":"dictations"},"limit":200})",
    R"({"query":"olvast pim","filters":{"since":"2026-03-01","until":"2026-05-31"},"limit":200})",
    R"({"query":"planning","filters":{"template":"standup"},"limit":50})",
};

// The hits of every search, without the elapsed time; empty when one of them did not answer.
std::vector<std::string> hits(testkit::HeadlessProgram& p) {
    std::vector<std::string> out;
    for (const auto& q : kQueries) {
        auto r = p.post("search_query", q);
        if (r.status != 200) return {};
        auto parsed = json::parse(r.body);
        if (!parsed || !parsed->contains("hits")) return {};
        out.push_back((*parsed)["hits"].dump());
    }
    return out;
}

bool complete(const std::optional<Stamps>& s) {
    return s && s->notes == kNotes && s->dictations == kDictations;
}

}  // namespace

// The running program killed at several points of its first refresh of a generated library. Each
// time: the file it leaves passes SQLite's and the full-text table's checks, and every source it
// holds is whole (its stamp and all its passages, or neither); the next start finishes the
// refresh, and the index then holds the same rows (rowids included) and stamps as a fresh rebuild
// in another data folder, and the searches answer byte-identical hits.
TEST(KillDuringRefresh, TheNextStartAnswersAsAFreshRebuild) {
    Library library;
    ASSERT_FALSE(testing::Test::HasFailure());

    // The fresh rebuild.
    testkit::TempDir fresh_dir;
    const stdfs::path fresh = library.data_folder(fresh_dir.path());
    std::vector<std::string> want_hits;
    Dump want;
    {
        testkit::HeadlessProgram p(fresh, fresh_dir.path());
        ASSERT_TRUE(p.ready()) << p.error();
        ASSERT_TRUE(testkit::wait_for([&] { return complete(stamps_in(fresh / "search.db")); }, 60s));
        const std::string indexed = "search: indexed " + std::to_string(kNotes) + " notes, " + std::to_string(kDictations) +
                                    " dictations, 0 from added folders";
        ASSERT_TRUE(testkit::wait_for([&] { return testkit::lines_with(fresh / "logs" / "mondrel.log", indexed) == 1; }, 30s));
        want_hits = hits(p);
        ASSERT_EQ(want_hits.size(), kQueries.size());
        ASSERT_TRUE(p.end());
        auto db = open_index(fresh / "search.db", true);
        ASSERT_TRUE(db);
        want = dump(*db);
    }
    ASSERT_EQ(want.stamps.size(), size_t(kNotes + kDictations));
    // Every search finds something, and the common word fills the page.
    for (const auto& h : want_hits) EXPECT_NE(h, "[]");
    EXPECT_EQ(json::parse(want_hits[0])->size(), 200u);
    const auto want_sources = by_source(want);

    struct Case {
        const char* what;
        std::function<bool(const Stamps&)> kill_at;      // seen beside the running program
        std::function<bool(const Stamps&)> killed_in;    // what the killed file holds at that point
    } cases[] = {
        {"after the first notes", [](const Stamps& s) { return s.notes >= 1; },
         [](const Stamps& s) { return s.notes < kNotes && s.dictations == 0; }},
        {"half-way through the notes", [](const Stamps& s) { return s.notes >= kNotes / 2; },
         [](const Stamps& s) { return s.notes < kNotes && s.dictations == 0; }},
        {"in the dictations' transaction", [](const Stamps& s) { return s.notes == kNotes; },
         [](const Stamps& s) { return s.notes == kNotes && s.dictations == 0; }},
        {"right after the last commit", [](const Stamps& s) { return s.dictations == kDictations; },
         [](const Stamps& s) { return s.notes == kNotes && s.dictations == kDictations; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TempDir d;
        const stdfs::path data = library.data_folder(d.path());
        {
            testkit::HeadlessProgram p(data, d.path());
            ASSERT_TRUE(p.ready()) << p.error();
            ASSERT_TRUE(testkit::wait_for(
                [&] {
                    auto s = stamps_in(data / "search.db");
                    return s && c.kill_at(*s);
                },
                60s));
            p.kill();
        }
        // What the kill left.
        const stdfs::path left = copy_index(data, d / "as-killed");
        expect_sound(left);
        auto killed_stamps = stamps_in(left);
        ASSERT_TRUE(killed_stamps);
        EXPECT_TRUE(c.killed_in(*killed_stamps))
            << "killed with " << killed_stamps->notes << " notes and " << killed_stamps->dictations << " dictations";
        {
            auto db = open_index(left, true);
            ASSERT_TRUE(db);
            const Dump got = dump(*db);
            const auto got_sources = by_source(got);
            // A source is stamped exactly when its passages are there, and they are all of them.
            std::set<std::string> stamped;
            for (const auto& s : got.stamps) stamped.insert(stamp_source(s));
            for (const auto& [source, rows] : got_sources) {
                EXPECT_TRUE(stamped.count(source)) << source << " has passages but no stamp";
                auto it = want_sources.find(source);
                ASSERT_NE(it, want_sources.end()) << source;
                if (rows != it->second) ADD_FAILURE() << source << " is not whole: " << rows.size() << " of " << it->second.size();
            }
            for (const auto& s : stamped) EXPECT_TRUE(got_sources.count(s)) << s << " is stamped without passages";
            // What is there lies where a fresh rebuild puts it.
            std::vector<std::string> prefix(want.passages.begin(),
                                            want.passages.begin() + long(std::min(got.passages.size(), want.passages.size())));
            expect_same_lines(got.passages, prefix, "passages left by the kill");
        }

        // The next start.
        stdfs::remove(data / "bridge.json");
        {
            testkit::HeadlessProgram p(data, d.path());
            ASSERT_TRUE(p.ready()) << p.error();
            ASSERT_TRUE(testkit::wait_for([&] { return complete(stamps_in(data / "search.db")); }, 60s));
            std::vector<std::string> got_hits;
            const bool same = testkit::wait_for(
                [&] {
                    got_hits = hits(p);
                    return got_hits == want_hits;
                },
                30s);
            ASSERT_EQ(got_hits.size(), want_hits.size());
            for (size_t i = 0; i < kQueries.size(); ++i) EXPECT_EQ(got_hits[i], want_hits[i]) << kQueries[i];
            EXPECT_TRUE(same);
            EXPECT_EQ(testkit::lines_with(data / "logs" / "mondrel.log", "index refresh failed"), 0);
            ASSERT_TRUE(p.end());
        }
        expect_sound(data / "search.db");
        auto db = open_index(data / "search.db", true);
        ASSERT_TRUE(db);
        const Dump got = dump(*db);
        expect_same_lines(got.passages, want.passages, "passages");
        expect_same_lines(got.stamps, want.stamps, "stamps");
    }
}
