// A kill -9 of the running program in the middle of its index refresh: the search.db it leaves is
// sound and holds only whole sources, and the next start brings it to exactly the index a fresh
// rebuild of the same library gives, answering the same hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <type_traits>

#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "history/history.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/blocks.hpp"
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
    bool operator==(const Stamps&) const = default;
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

// Whether a writer holds search.db's write lock right now: a try to take it that does not wait
// finds it busy. (When it is free, the try lets it go again at once.)
bool writer_active(const stdfs::path& file) {
    if (!stdfs::exists(file)) return false;
    sql::OpenOptions o;
    o.create = false;
    o.wal = false;
    o.busy_timeout_ms = 0;
    auto db = sql::Db::open(file, o);
    if (!db) return false;
    if ((*db)->exec("BEGIN IMMEDIATE").ok()) {
        (void)(*db)->exec("ROLLBACK");
        return false;
    }
    return true;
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

// One source as a search.db holds it: its passages (without their rowids) and its stamp.
struct Source {
    std::vector<std::string> rows;
    std::string stamp;
    bool operator==(const Source&) const = default;
};

// The sources of a dump, keyed "note:<id>" and "dictation:<id>".
std::map<std::string, Source> by_source(const Dump& d) {
    std::map<std::string, Source> out;
    for (const auto& line : d.passages) {
        // rowid, text, title, kind, ref_id, ...
        std::vector<std::string> cols;
        size_t from = 0;
        for (size_t at; (at = line.find('\x1f', from)) != std::string::npos; from = at + 1)
            cols.push_back(line.substr(from, at - from));
        out[cols[3] + ":" + cols[4]].rows.push_back(line.substr(line.find('\x1f') + 1));
    }
    for (const auto& s : d.stamps) {
        const std::string key = s.substr(0, s.find('='));
        const std::string id = key.substr(key.find(':') + 1);
        out[(key.rfind("note:", 0) == 0 ? "note:" : "dictation:") + id].stamp = s.substr(s.find('=') + 1);
    }
    return out;
}

// Every source of `got` is whole: its passages and its stamp are exactly those of one of the
// `versions` (a half-written source, or passages without their stamp, match none). With
// `may_lack`, a source may also be missing altogether.
void expect_whole(const Dump& got, const std::vector<const Dump*>& versions, bool may_lack) {
    const auto have = by_source(got);
    std::vector<std::map<std::string, Source>> known;
    std::set<std::string> keys;
    for (const auto& [k, v] : have) keys.insert(k);
    for (const Dump* v : versions) {
        known.push_back(by_source(*v));
        for (const auto& [k, src] : known.back()) keys.insert(k);
    }
    int faults = 0;
    for (const auto& k : keys) {
        auto it = have.find(k);
        const Source none;
        const Source& mine = it == have.end() ? none : it->second;
        bool ok = may_lack && mine == none;
        for (const auto& v : known) {
            auto w = v.find(k);
            ok = ok || (w != v.end() && w->second == mine);
        }
        if (!ok && ++faults <= 5)
            ADD_FAILURE() << k << " is not whole: " << mine.rows.size() << " passages, stamp \"" << mine.stamp << "\"";
    }
    EXPECT_EQ(faults, 0);
}

// Whether the block data searches rank with is in step with the passages, so that they use it.
bool blocks_in_step(sql::Db& db) {
    if (!db.begin_read().ok()) return false;
    const bool in_step = search::blocks::in_step(db, search::blocks::table_state(db));
    (void)db.commit();
    return in_step;
}

Dump dump_file(const stdfs::path& file) {
    auto db = open_index(file, true);
    EXPECT_TRUE(db) << file;
    return db ? dump(*db) : Dump{};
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

const std::string kLog = "logs/mondrel.log";

// Starts the program on `data` and kills it once `at` holds of what is seen beside it (`seen`
// reads the live search.db). With `landing`, it is then killed only once two looks back to back
// see different things: the program is in the middle of a run of writes, not between two.
template <typename T>
void start_and_kill(const stdfs::path& data, const stdfs::path& home, const std::function<T()>& seen,
                    const std::function<bool(const std::type_identity_t<T>&)>& at, bool landing) {
    stdfs::remove(data / "bridge.json");
    testkit::HeadlessProgram p(data, home);
    ASSERT_TRUE(p.ready()) << p.error();
    T last{};
    ASSERT_TRUE(testkit::wait_for(
        [&] {
            last = seen();
            return at(last);
        },
        60s));
    if (landing) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        bool moved = false;
        while (!moved && std::chrono::steady_clock::now() < limit) {
            T now = seen();
            moved = !(now == last);
            last = std::move(now);
        }
        ASSERT_TRUE(moved);
    }
    p.kill();
}

// Starts the program on `data`, waits for `done` (the refresh's writes are all there) and then
// for the searches to answer `want` (the index may still be catching up meanwhile); the hits
// must be byte-identical within the limit, and no refresh may have failed.
void start_and_compare(const stdfs::path& data, const stdfs::path& home, const std::function<bool()>& done,
                       const std::vector<std::string>& want) {
    stdfs::remove(data / "bridge.json");
    testkit::HeadlessProgram p(data, home);
    ASSERT_TRUE(p.ready()) << p.error();
    ASSERT_TRUE(testkit::wait_for(done, 60s));
    std::vector<std::string> got;
    const bool same = testkit::wait_for(
        [&] {
            got = hits(p);
            return got == want;
        },
        30s);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < kQueries.size(); ++i) EXPECT_EQ(got[i], want[i]) << kQueries[i];
    EXPECT_TRUE(same);
    EXPECT_EQ(testkit::lines_with(data / kLog, "index refresh failed"), 0);
    EXPECT_TRUE(p.end());
}

// An unbroken refresh: the program started on `data` until its log reports `indexed` once; the
// hits of the searches then, and the index once it has ended.
void run_to_end(const stdfs::path& data, const stdfs::path& home, const std::string& indexed,
                std::vector<std::string>& want_hits, Dump& want) {
    stdfs::remove(data / "bridge.json");
    {
        testkit::HeadlessProgram p(data, home);
        ASSERT_TRUE(p.ready()) << p.error();
        ASSERT_TRUE(testkit::wait_for([&] { return testkit::lines_with(data / kLog, indexed) == 1; }, 60s));
        want_hits = hits(p);
        ASSERT_EQ(want_hits.size(), kQueries.size());
        ASSERT_TRUE(p.end());
    }
    auto db = open_index(data / "search.db", true);
    ASSERT_TRUE(db);
    want = dump(*db);
    EXPECT_TRUE(blocks_in_step(*db));
}

// The index a finished start left: sound, the rows (rowids included) and stamps of `want`, and
// block data in step.
void expect_index(const stdfs::path& data, const Dump& want) {
    expect_sound(data / "search.db");
    auto db = open_index(data / "search.db", true);
    ASSERT_TRUE(db);
    const Dump got = dump(*db);
    expect_same_lines(got.passages, want.passages, "passages");
    expect_same_lines(got.stamps, want.stamps, "stamps");
    EXPECT_TRUE(blocks_in_step(*db));
}

std::string indexed_line(int notes, int dictations) {
    return "search: indexed " + std::to_string(notes) + " notes, " + std::to_string(dictations) +
           " dictations, 0 from added folders";
}

}  // namespace

// The running program killed at several points of its first refresh of a generated library, on
// starts in a row (early, then half-way through the notes on the start that resumes, then inside
// the dictations' transaction; and right after the last commit, then while the next start builds
// the block data again). Each time the file it leaves passes SQLite's and the full-text table's
// checks, every source in it is whole (its stamp and all its passages, or neither) and lies at
// the rowids a fresh rebuild gives it. One more start finishes the refresh: the index then holds
// the same rows (rowids included) and stamps as a fresh rebuild in another data folder, its block
// data is in step, and the searches answer byte-identical hits.
TEST(KillDuringRefresh, TheNextStartAnswersAsAFreshRebuild) {
    Library library;
    ASSERT_FALSE(testing::Test::HasFailure());

    testkit::TempDir fresh_dir;
    std::vector<std::string> want_hits;
    Dump want;
    run_to_end(library.data_folder(fresh_dir.path()), fresh_dir.path(), indexed_line(kNotes, kDictations), want_hits,
               want);
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(want.stamps.size(), size_t(kNotes + kDictations));
    // Every search finds something, and the common word fills the page.
    for (const auto& h : want_hits) EXPECT_NE(h, "[]");
    EXPECT_EQ(json::parse(want_hits[0])->size(), 200u);

    // Where a start is killed: when the stamps seen beside it satisfy `at` (and, with `writing`,
    // a writer holds the file's write lock); `left` is what the file must then hold and
    // `blocks_left` whether its block data is then in step, so that the kill is known to have
    // come in that phase. `landing`: see start_and_kill. `before` readies the file before the start.
    struct Kill {
        const char* what;
        std::function<bool(const Stamps&)> at;
        std::function<bool(const Stamps&)> left;
        bool landing = false;
        bool writing = false;
        std::optional<bool> blocks_left = std::nullopt;
        std::function<void(const stdfs::path& data)> before = {};
    };
    const auto all = [](const Stamps& s) { return s.notes == kNotes && s.dictations == kDictations; };
    const Kill early{.what = "after the first notes",
                     .at = [](const Stamps& s) { return s.notes >= 1; },
                     .left = [](const Stamps& s) { return s.notes < kNotes && s.dictations == 0; }};
    const Kill halfway{.what = "half-way through the notes",
                       .at = [](const Stamps& s) { return s.notes >= kNotes / 2; },
                       .left = [](const Stamps& s) { return s.notes < kNotes && s.dictations == 0; },
                       .landing = true};
    const Kill dictating{.what = "in the dictations' transaction",
                         .at = [](const Stamps& s) { return s.notes == kNotes; },
                         .left = [](const Stamps& s) { return s.notes == kNotes && s.dictations == 0; },
                         .writing = true};
    const Kill committed{.what = "right after the last commit",
                         .at = [](const Stamps& s) { return s.dictations == kDictations; },
                         .left = all};
    // The start after a kill between a write's commit and the block data's stamp (the kill
    // right after the last commit mostly leaves that by itself; the stamp is put behind here so
    // that it always does) builds the block data again before its refresh: killed meanwhile.
    const Kill building{.what = "while the next start builds the block data again",
                        .at = all,
                        .left = all,
                        .writing = true,
                        .blocks_left = false,
                        .before = [](const stdfs::path& data) {
                            auto db = open_index(data / "search.db", false);
                            ASSERT_TRUE(db);
                            ASSERT_TRUE(db->exec("UPDATE passage_blocks_stamp SET state = 'behind'").ok());
                        }};
    // Kills of successive starts; one more start then runs to the end.
    const std::vector<std::vector<Kill>> cases = {{early, halfway, dictating}, {committed, building}};
    for (const auto& kills : cases) {
        testkit::TempDir d;
        const stdfs::path data = library.data_folder(d.path());
        for (const auto& k : kills) {
            SCOPED_TRACE(k.what);
            if (k.before) k.before(data);
            if (testing::Test::HasFatalFailure()) return;
            const std::function<std::optional<Stamps>()> seen = [&] { return stamps_in(data / "search.db"); };
            start_and_kill(
                data, d.path(), seen,
                [&](const std::optional<Stamps>& s) {
                    return s && k.at(*s) && (!k.writing || writer_active(data / "search.db"));
                },
                k.landing);
            if (testing::Test::HasFatalFailure()) return;
            // What the kill left, checked on a copy so that the next start meets it untouched.
            const stdfs::path left = copy_index(data, d / (std::string("as killed ") + k.what));
            expect_sound(left);
            auto stamps = stamps_in(left);
            ASSERT_TRUE(stamps);
            EXPECT_TRUE(k.left(*stamps)) << "killed with " << stamps->notes << " notes and " << stamps->dictations
                                         << " dictations";
            auto db = open_index(left, true);
            ASSERT_TRUE(db);
            if (k.blocks_left) {
                EXPECT_EQ(blocks_in_step(*db), *k.blocks_left);
            }
            const Dump got = dump(*db);
            expect_whole(got, {&want}, true);
            const std::vector<std::string> prefix(
                want.passages.begin(), want.passages.begin() + long(std::min(got.passages.size(), want.passages.size())));
            expect_same_lines(got.passages, prefix, "passages left by the kill");
        }
        SCOPED_TRACE(std::string("the start after the kill ") + kills.back().what);
        start_and_compare(data, d.path(), [&] {
            auto s = stamps_in(data / "search.db");
            return s && s->notes == kNotes && s->dictations == kDictations;
        }, want_hits);
        if (testing::Test::HasFatalFailure()) return;
        expect_index(data, want);
    }
}

// Every note's title changed after a full refresh, and the program killed half-way through
// writing the notes again: the file it leaves holds each note whole, either as it was or as it
// is now, and the next start ends with the index (and the hits) of an unbroken refresh of the
// same change.
TEST(KillDuringRefresh, AKillWhileNotesAreWrittenAgainLeavesEachWhole) {
    Library library;
    ASSERT_FALSE(testing::Test::HasFailure());

    testkit::TempDir unbroken_dir;
    const stdfs::path unbroken = library.data_folder(unbroken_dir.path());
    std::vector<std::string> before_hits;
    Dump before;
    run_to_end(unbroken, unbroken_dir.path(), indexed_line(kNotes, kDictations), before_hits, before);
    ASSERT_FALSE(testing::Test::HasFailure());
    std::set<std::string> old_stamps(before.stamps.begin(), before.stamps.end());

    auto retitle = [](const stdfs::path& data) {
        auto db = notes::open_notes_db(data / "notes.db");
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE((*db)->exec("UPDATE notes SET title = 'Revised ' || title").ok());
    };
    // The same index and library in a second data folder, before either sees the change.
    testkit::TempDir d;
    const stdfs::path data = d / "data";
    stdfs::create_directories(data);
    for (const char* f : {"notes.db", "history.db", "settings.json", "search.db", "search.db-wal", "search.db-shm"})
        if (stdfs::exists(unbroken / f)) stdfs::copy_file(unbroken / f, data / f);
    retitle(unbroken);
    retitle(data);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    std::vector<std::string> want_hits;
    Dump want;
    run_to_end(unbroken, unbroken_dir.path(), indexed_line(kNotes, 0), want_hits, want);
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_NE(want_hits, before_hits);

    // How many notes carry a stamp the first refresh did not write, seen beside the program.
    const auto rewritten = [&](const stdfs::path& file) -> std::optional<int> {
        auto db = open_index(file, true);
        if (!db) return std::nullopt;
        auto st = db->prepare("SELECT key, stamp FROM stamps WHERE key > 'note:' AND key < 'note;'");
        if (!st) return std::nullopt;
        int n = 0;
        for (;;) {
            auto row = st->step();
            if (!row) return std::nullopt;
            if (!*row) break;
            n += old_stamps.count(st->text(0) + "=" + st->text(1)) == 0;
        }
        return n;
    };
    {
        SCOPED_TRACE("half-way through writing the notes again");
        const std::function<std::optional<int>()> seen = [&] { return rewritten(data / "search.db"); };
        start_and_kill(data, d.path(), seen, [](const std::optional<int>& n) { return n && *n >= kNotes / 2; }, true);
        if (testing::Test::HasFatalFailure()) return;
        const stdfs::path left = copy_index(data, d / "as killed");
        expect_sound(left);
        auto n = rewritten(left);
        ASSERT_TRUE(n);
        EXPECT_LT(*n, kNotes);
        EXPECT_GE(*n, kNotes / 2);
        expect_whole(dump_file(left), {&before, &want}, false);
    }
    SCOPED_TRACE("the start after the kill");
    start_and_compare(data, d.path(), [&] { return rewritten(data / "search.db") == kNotes; }, want_hits);
    if (testing::Test::HasFatalFailure()) return;
    expect_index(data, want);
}
