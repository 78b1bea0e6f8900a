#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <thread>

#include "core/channel.hpp"
#include "core/lock.hpp"
#include "core/once.hpp"
#include "core/process.hpp"
#include "core/sqlite.hpp"
#include "core/tempdir.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace std::chrono_literals;

TEST(Text, TrimSplitLowerAndUtf8) {
    EXPECT_EQ(text::trim("  abc \n"), "abc");
    EXPECT_EQ(text::trim("\t\u3000x y\u00a0"), "x y");
    EXPECT_EQ(text::trim(" \t\r\n"), "");
    EXPECT_EQ(text::split_whitespace("a\u2003b  c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(text::to_lower("/Opt/ÉTÉ/Mondrel"), "/opt/été/mondrel");
    EXPECT_FALSE(text::is_utf8("\xff\xfe"));
    EXPECT_EQ(text::to_utf8_lossy("a\xff"), "a\uFFFD");
}

TEST(Time, Rfc3339RoundTripAndCalendar) {
    using namespace std::chrono;
    auto t = system_clock::time_point(seconds(1'765'000'000) + milliseconds(250));
    EXPECT_EQ(timefmt::rfc3339(t), "2025-12-06T05:46:40Z");
    EXPECT_EQ(timefmt::rfc3339(t, timefmt::Frac::Auto), "2025-12-06T05:46:40.250Z");
    EXPECT_EQ(timefmt::rfc3339(t, timefmt::Frac::None, false), "2025-12-06T05:46:40+00:00");
    EXPECT_EQ(timefmt::parse_rfc3339("2025-12-06T07:46:40.25+02:00"), t);
    EXPECT_FALSE(timefmt::parse_rfc3339("2025-02-30T00:00:00Z"));
    EXPECT_FALSE(timefmt::parse_rfc3339("yesterday"));
    EXPECT_EQ(timefmt::rfc3339(system_clock::time_point(seconds(-1))), "1969-12-31T23:59:59Z");
}

TEST(Channel, TimedReceiveAndClose) {
    auto ch = make_channel<int>();
    int v = 0;
    EXPECT_EQ(ch->recv_for(10ms, v), RecvStatus::Timeout);
    std::thread t([&] { ch->send(7); });
    EXPECT_EQ(ch->recv_for(5s, v), RecvStatus::Ok);
    EXPECT_EQ(v, 7);
    t.join();
    ch->send(8);
    ch->close();
    EXPECT_FALSE(ch->send(9));
    EXPECT_EQ(ch->recv(), 8);  // sent before the close: still delivered
    EXPECT_EQ(ch->recv(), std::nullopt);
}

TEST(Channel, BoundedTrySendNeverWaitsAndTheLastSenderCloses) {
    auto ch = make_bounded_channel<int>(2);
    Sender<int> a(ch);
    Sender<int> b = a;
    EXPECT_EQ(a.try_send(1), TrySend::Sent);
    EXPECT_EQ(b.try_send(2), TrySend::Sent);
    EXPECT_EQ(a.try_send(3), TrySend::Full);  // dropped, no wait
    EXPECT_EQ(ch->recv(), 1);
    EXPECT_EQ(b.try_send(4), TrySend::Sent);
    a.reset();
    EXPECT_FALSE(ch->closed()) << "another copy still sends";
    b = Sender<int>();
    EXPECT_TRUE(ch->closed());
    EXPECT_EQ(ch->recv(), 2);
    EXPECT_EQ(ch->recv(), 4);
    EXPECT_EQ(ch->recv(), std::nullopt);
    EXPECT_EQ(Sender<int>().try_send(5), TrySend::Closed);
    EXPECT_EQ(make_channel<int>()->try_send(6), TrySend::Sent) << "unbounded without a capacity";
}

TEST(Once, SecondValueIsDropped) {
    OnceCell<std::string> cell;
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_TRUE(cell.set("first"));
    EXPECT_FALSE(cell.set("second"));
    EXPECT_EQ(*cell.get(), "first");
}

namespace {
Result<int> parse_count(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return err("not a count: " + s);
    return std::stoi(s);
}
Status check_even(int n) {
    if (n % 2) return err("odd: " + std::to_string(n));
    return {};
}
// Each step's failure ends the function with that step's sentence.
Result<std::string> halve(const std::string& s, int* steps) {
    TRY(int n, parse_count(s));
    ++*steps;
    TRY_OK(check_even(n));
    ++*steps;
    return std::to_string(n / 2);
}
}  // namespace

TEST(Result, TryPassesTheFirstFailureOn) {
    struct Case {
        std::string in;
        std::string out;
        int steps;
    } cases[] = {{"42", "21", 2}, {"x1", "not a count: x1", 0}, {"7", "odd: 7", 1}};
    for (auto& c : cases) {
        int steps = 0;
        auto r = halve(c.in, &steps);
        EXPECT_EQ(r ? *r : r.error().message, c.out) << c.in;
        EXPECT_EQ(steps, c.steps) << c.in;
    }
}

TEST(Lock, HolderLeavingByExceptionPoisons) {
    PoisonMutex<int> m("registration", 1);
    try {
        auto g = m.lock();
        ASSERT_TRUE(g);
        **g = 2;
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.poisoned());
    EXPECT_FALSE(m.lock().has_value());
    EXPECT_DEATH(m.lock_or_die(), "registration: poisoned lock: another task failed inside");

    PoisonRwLock<int> rw("settings lock", 0);
    { auto w = rw.write(); ASSERT_TRUE(w); **w = 5; }
    EXPECT_FALSE(rw.poisoned());
    EXPECT_EQ(**rw.read(), 5);
    // A reader that fails inside poisons the lock for writers too.
    try {
        auto r = rw.read();
        ASSERT_TRUE(r);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(rw.poisoned());
    EXPECT_FALSE(rw.write().has_value());
    EXPECT_DEATH(rw.read_or_die(), "settings lock: poisoned lock: another task failed inside");
}

TEST(Process, RunsArgvWithoutAShell) {
    auto r = proc::run({"printf", "%s|", "a b", "$HOME", ";echo hi"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, "a b|$HOME|;echo hi|");

    auto in = proc::run({"cat"}, proc::Options{.stdin_data = "fed on stdin", .timeout = {}, .env_set = {}, .env_unset = {}, .cwd = {}});
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(in->out, "fed on stdin");

    auto slow = proc::run({"sleep", "5"}, proc::Options{.stdin_data = {}, .timeout = 100ms, .env_set = {}, .env_unset = {}, .cwd = {}});
    ASSERT_TRUE(slow.ok());
    EXPECT_TRUE(slow->timed_out);

    auto missing = proc::run({"/nonexistent/program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

// A started program's output goes to its file, both streams, after what the file held.
TEST(Process, StartedProgramWritesItsOutputToItsFile) {
    testkit::TempDir d;
    const auto file = d / "out.log";
    testkit::write_text(file, "before\n");
    proc::Options o;
    o.capture_output = false;
    o.output_file = file;
    auto pid = proc::spawn_detached({"sh", "-c", "echo to-out; echo to-err >&2"}, o);
    ASSERT_TRUE(pid.ok());
    auto st = testkit::wait_child(*pid, 10s);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(testkit::read_text(file), "before\nto-out\nto-err\n");

    o.output_file = d / "no-such-folder" / "out.log";
    auto bad = proc::spawn_detached({"true"}, o);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find("no-such-folder"), std::string::npos);
}

TEST(Sqlite, AFailedOpenKeepsTheSystemsErrorNumber) {
    testkit::TempDir d;
    sql::OpenOptions o;
    o.create = false;
    auto missing = sql::Db::open(d / "nothing.db", o);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, SQLITE_CANTOPEN);
    EXPECT_EQ(missing.error().os_errno, ENOENT);
}

// A cached statement comes back reset and without its values; a nested use of the same text
// gets its own statement, and neither disturbs the other.
TEST(Sqlite, CachedStatementsAreReusedCleanAndNestSafely) {
    testkit::TempDir d;
    auto db = sql::Db::open(d / "c.db");
    ASSERT_TRUE(db.ok());
    sql::Db& c = **db;
    ASSERT_TRUE(c.exec("CREATE TABLE t (v INTEGER)").ok());
    const char* insert = "INSERT INTO t (v) VALUES (?1)";
    for (int v : {1, 2}) {
        auto st = c.cached(insert);
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE((*st)->bind(1, v).run().ok());
    }
    {
        // The values of the last use are gone: an unbound parameter inserts NULL.
        auto st = c.cached(insert);
        ASSERT_TRUE((*st)->run().ok());
    }
    auto outer = c.cached("SELECT v FROM t ORDER BY rowid");
    ASSERT_TRUE(outer.ok());
    std::vector<std::string> seen;
    ASSERT_TRUE((*outer)->each([&](const sql::Stmt& row) {
        auto inner = c.cached("SELECT v FROM t ORDER BY rowid");
        EXPECT_TRUE(inner.ok());
        int n = 0;
        EXPECT_TRUE((*inner)->each([&](const sql::Stmt&) { ++n; }).ok());
        seen.push_back(row.is_null(0) ? "null/" + std::to_string(n) : std::to_string(row.i64(0)) + "/" + std::to_string(n));
    }).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"1/3", "2/3", "null/3"}));
    // A text that doesn't prepare is SQLite's error, and the cache stays usable.
    auto bad = c.cached("SELEC 1");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find("syntax error"), std::string::npos);
    EXPECT_TRUE(c.cached(insert).ok());
}

TEST(TempDir, PrivateAndFresh) {
    auto a = make_temp_subdir("x-");
    auto b = make_temp_subdir("x-");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);
    struct stat st;
    ASSERT_EQ(stat(private_temp_dir()->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A process's own temporary folder in the system temp folder goes when the process ends, once it
// is empty; one with something left in it stays. Shown with this test program run again, with a
// temp folder of the test's own and no runtime folder.
TEST(TempDir, TheProcessFolderGoesAtTheEndWhenEmpty) {
    if (std::getenv("QVR_TEMPDIR_CHILD")) {
        auto sub = make_temp_subdir("job-");
        ASSERT_TRUE(sub.ok());
        if (std::string(std::getenv("QVR_TEMPDIR_CHILD")) == "keep") testkit::write_text(*sub / "left.txt", "x");
        else std::filesystem::remove(*sub);
        return;
    }
    testkit::TempDir d;
    for (const std::string mode : {"empty", "keep"}) {
        SCOPED_TRACE(mode);
        const std::filesystem::path tmp = d / mode;
        std::filesystem::create_directories(tmp);
        proc::Options o;
        o.env_set = {{"TMPDIR", tmp.string()}, {"QVR_TEMPDIR_CHILD", mode}};
        o.env_unset = {"XDG_RUNTIME_DIR"};
        auto r = proc::run({"/proc/self/exe", "--gtest_filter=TempDir.TheProcessFolderGoesAtTheEndWhenEmpty"}, o);
        ASSERT_TRUE(r.ok());
        ASSERT_EQ(r->exit_code, 0) << r->out;
        size_t left = 0;
        for (auto& e : std::filesystem::directory_iterator(tmp)) {
            EXPECT_EQ(e.path().filename().string().rfind("mondrel-", 0), 0u);
            ++left;
        }
        EXPECT_EQ(left, mode == "keep" ? 1u : 0u);
    }
}

// The owner stops what it started, names what outlives the limit, and starts nothing once its
// stop has been asked for (a thread started then would never be joined).
TEST(OwnedThreads, StopJoinsNamesTheStuckAndStartsNothingAfter) {
    OwnedThreads owner;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    ASSERT_TRUE(owner.start("qvr-test-waits", [&](std::stop_token t) {
        while (!t.stop_requested()) std::this_thread::sleep_for(1ms);
        ++ran;
    }));
    ASSERT_TRUE(owner.start("qvr-test-stuck", [&] {
        while (!release) std::this_thread::sleep_for(1ms);
        ++ran;
    }));
    EXPECT_EQ(owner.running(), 2u);
    owner.request_stop();
    EXPECT_FALSE(owner.start("qvr-test-late", [&] { ran += 100; }));
    EXPECT_EQ(owner.join_for(200ms), std::vector<std::string>{"qvr-test-stuck"});
    EXPECT_EQ(ran, 1);
    release = true;
    // The stuck one was left behind: it still ends by itself.
    EXPECT_TRUE(testkit::wait_for([&] { return ran == 2; }, 5s));
}
