// Hand-run benchmark of the usage report (not part of the test command):
//   build/tests/commands/bench_usage_report            (and under `taskset -c 0,1`)
// Times `usage_report` through the dispatcher over 50,000 dictations and 1,000 notes of 1,000
// transcript segments, then twice as many, beside raw SQLite stepping the same two queries.
#include <chrono>
#include <cstdio>
#include <sqlite3.h>

#include "commands/screens_fixture.hpp"

using namespace mondrel;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

std::string segments_text() {
    std::string s = "[";
    for (int i = 0; i < 1000; ++i) {
        if (i) s += ',';
        s += R"({"start_ms":)" + std::to_string(i * 1000) + R"(,"end_ms":)" + std::to_string(i * 1000 + 900) +
             R"(,"speaker":"Speaker 1","text":"we went over the plan for the week and the numbers"})";
    }
    return s + "]";
}

void fill(commands::testing::ScreensFixture& f, int dictations, int notes) {
    auto& h = f.history_db();
    (void)h.exec("BEGIN");
    auto st = h.prepare("INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via) "
                        "VALUES (?, 'w', 'w', 60000, ?, 'm', 'paste')")
                  .value();
    for (int i = 0; i < dictations; ++i) {
        char at[40];
        std::snprintf(at, sizeof at, "2026-%02d-%02dT08:00:00+01:00", 1 + i % 12, 1 + i % 28);
        st.bind(1, std::string(at)).bind(2, i % 3 ? "groq" : "openai");
        (void)st.run();
        st.reset();
    }
    (void)h.exec("COMMIT");
    const std::string seg = segments_text();
    auto g = f.notes_core->db_lock.lock_or_die();
    (void)(*g)->exec("BEGIN");
    for (int i = 0; i < notes; ++i) {
        char at[40];
        std::snprintf(at, sizeof at, "2026-%02d-%02dT10:00:00+01:00", 1 + i % 12, 1 + i % 28);
        (void)(*g)->run("INSERT INTO notes (created_at, title, folder, status, source, template, duration_ms, channels, "
                        "stt, llm, segments, summary) VALUES (?, 'Weekly', 'f', 'ready', 'recording', 't', 3600000, "
                        "'both', 'Groq', 'OpenAI', ?, 'a summary of the meeting')",
                        {std::string(at), seg});
    }
    (void)(*g)->exec("COMMIT");
}

double raw_sqlite(const std::filesystem::path& dir) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t sink = 0;
    for (const auto& [file, sql] :
         {std::pair{"history.db", "SELECT created_at, provider, duration_ms FROM dictations WHERE status = 'ok'"},
          std::pair{"notes.db", "SELECT id, created_at, title, duration_ms, channels, stt, llm, segments, "
                                "COALESCE(summary, '') FROM notes WHERE status = 'ready' ORDER BY id DESC"}}) {
        sqlite3* db = nullptr;
        sqlite3_open_v2((dir / file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(st); ++c) sink += size_t(sqlite3_column_bytes(st, c));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    const double ms = Ms(std::chrono::steady_clock::now() - t0).count();
    return sink ? ms : -1;
}

template <class F>
double best_of(int n, F f) {
    double best = 1e18;
    for (int i = 0; i < n; ++i) best = std::min(best, f());
    return best;
}

std::pair<double, double> run(int scale) {
    commands::testing::ScreensFixture f;
    f.start_dictation();
    f.start_notes();
    fill(f, 50'000 * scale, 1'000 * scale);
    const double ours = best_of(5, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        auto a = f.call("usage_report", json::Json{{"month", "2026-03"}});
        if (a.kind != commands::Answer::Kind::Value) std::fprintf(stderr, "%s\n", a.error_text().c_str());
        return Ms(std::chrono::steady_clock::now() - t0).count();
    });
    // The same reads for a month without rows: what is left is reading the databases.
    const double empty = best_of(5, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        (void)f.call("usage_report", json::Json{{"month", "1999-01"}});
        return Ms(std::chrono::steady_clock::now() - t0).count();
    });
    std::printf("(a month without rows: %.1f ms)\n", empty);
    const double raw = best_of(5, [&] { return raw_sqlite(f.tmp.path()); });
    std::printf("%6d dictations, %5d notes: usage_report %8.1f ms, raw SQLite %8.1f ms (%.2fx)\n", 50'000 * scale,
                1'000 * scale, ours, raw, ours / raw);
    return {ours, raw};
}

}  // namespace

int main() {
    const auto one = run(1);
    const auto two = run(2);
    std::printf("twice the data: usage_report %.2fx the time, raw SQLite %.2fx\n", two.first / one.first,
                two.second / one.second);
    return 0;
}
