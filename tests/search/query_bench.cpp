// Keyword search timings on a generated search.db: p50 and p95 per query shape, each p95 also
// as a ratio to 50 ms, and the thread's CPU time.
// Usage: bench_search_query [passages=100000] [runs=50] [folder] [only] [plain runs=0]
// With a folder, search.db is built there once and reused by later runs with the same count.
// A fourth argument keeps only the shape/filter pairs whose "shape/filter" name holds it. With
// QUERY_BENCH_DUMP set to a file, every hit of every run is written there, one per line, so two
// builds can be compared. With QUERY_BENCH_UPGRADE set, a search.db of an older layout in the
// folder is first carried over into the current layout (the passages, then the per-block data
// of the ranking), with its time and sizes. With plain runs, the plain ranked statement (every hit scored, a snippet
// for each) runs that many times on the same file beside ours: its slowest time and ours/plain.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "search/db.hpp"
#include "search/query.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::search;

namespace {

std::string word_of(size_t rank) {
    // Pronounceable, distinct tokens the stemmer leaves alone: consonant-vowel pairs.
    static const char* cons = "bdfgklmnprstvz";
    static const char* vows = "aeiou";
    std::string w;
    size_t r = rank + 1;
    while (r > 0) {
        w += cons[r % 14];
        r /= 14;
        w += vows[r % 5];
        r /= 5;
    }
    return w + "x";
}

// CPU time of this thread, which other load on the machine disturbs far less than wall time.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
    testkit::TempDir dir;
    const std::filesystem::path folder = argc > 3 ? std::filesystem::path(argv[3]) : dir.path();
    const bool reuse = argc > 3 && std::filesystem::exists(folder / "search.db");
    set_data_dir(folder);
    std::mt19937_64 rng(42);

    const size_t vocab = 50'000;
    std::vector<double> cdf(vocab);
    double total = 0;
    for (size_t i = 0; i < vocab; ++i) cdf[i] = (total += 1.0 / std::pow(static_cast<double>(i + 1), 1.07));
    auto zipf = [&] {
        double u = std::uniform_real_distribution<double>(0, total)(rng);
        return static_cast<size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
    };
    const char* stops[] = {"the", "and", "we", "to"};
    const char* tags[] = {",budget,", ",hiring,", ",roadmap,sales,", ",,", ",,", ",,"};
    const char* people[] = {",anna,bob,", ",dana,", ",bob,cleo,", ",,"};
    const char* titles[] = {"Weekly Sync 3 March", "Planning", "1:1 Anna", "Board review", "Zoom call"};
    const char* parts[] = {"title", "summary", "action", "notes"};

    std::map<size_t, size_t> df;
    auto t0 = std::chrono::steady_clock::now();
    {
        auto lease = lease_db();
        if (!lease) {
            std::fprintf(stderr, "%s\n", lease.error().message.c_str());
            return 1;
        }
        sql::Db& db = lease->db();
        if (!reuse) (void)db.exec("BEGIN");
        auto st = db.prepare(
            "INSERT INTO passages (text, title, kind, ref_id, part, ms, speaker, created_at, tags, people, template,"
            " source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        for (size_t i = 0; i < n; ++i) {
            size_t note = i / 40;
            bool transcript = i % 10 != 0;
            int words = transcript ? 8 + static_cast<int>(rng() % 23) : 4 + static_cast<int>(rng() % 12);
            std::string text = stops[rng() % 4];
            std::vector<size_t> seen;
            for (int k = 0; k < words; ++k) {
                size_t r = zipf();
                seen.push_back(r);
                text += ' ';
                text += (rng() % 3 == 0) ? stops[rng() % 4] : word_of(r).c_str();
            }
            std::sort(seen.begin(), seen.end());
            seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
            for (size_t r : seen) ++df[r];
            // Five years, oldest first, so rowids ascend with time.
            int64_t day = static_cast<int64_t>(i * 1826 / n);
            int y = 2021 + static_cast<int>(day / 365), doy = static_cast<int>(day % 365);
            char created[40];
            std::snprintf(created, sizeof created, "%04d-%02d-%02dT10:%02d:00+01:00", y, doy / 31 + 1 > 12 ? 12 : doy / 31 + 1,
                          doy % 28 + 1, static_cast<int>(i % 60));
            bool dictation = note % 7 == 6;
            if (reuse) continue;
            st->reset();
            st->bind(1, text).bind(2, dictation ? "Dictation" : titles[note % 5]).bind(3, dictation ? "dictation" : "note");
            st->bind(4, static_cast<int64_t>(note)).bind(5, dictation ? "dictation" : transcript ? "transcript" : parts[i % 4]);
            if (transcript && !dictation) st->bind(6, static_cast<int64_t>(i % 40) * 5000);
            else st->bind(6, nullptr);
            st->bind(7, transcript ? "Anna" : "").bind(8, std::string(created)).bind(9, tags[note % 6]);
            st->bind(10, people[note % 4]).bind(11, "").bind(12, "");
            if (!st->run()) {
                std::fprintf(stderr, "insert failed\n");
                return 1;
            }
        }
        if (!reuse) (void)db.exec("COMMIT");
    }
    double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%zu passages %s in %.1f s\n", n, reuse ? "reused" : "built", build_s);
    if (std::getenv("QUERY_BENCH_UPGRADE")) {
        // A file of the old layout carried over into the current one, as the index thread does.
        std::error_code ec;
        if (auto lease = lease_db()) (void)lease->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const double before_mb = static_cast<double>(std::filesystem::file_size(folder / "search.db", ec)) / 1e6;
        auto u0 = std::chrono::steady_clock::now();
        auto done = rebuild_old_layout(folder);
        const double upgrade_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();
        // The file with its log folded in.
        if (auto lease = lease_db()) (void)lease->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        if (!done) {
            std::fprintf(stderr, "rebuild failed: %s\n", done.error().message.c_str());
            return 1;
        }
        std::printf("layout rebuild: %s in %.1f s; search.db %.1f MB before, %.1f MB after\n", *done ? "done" : "not needed",
                    upgrade_s, before_mb, static_cast<double>(std::filesystem::file_size(folder / "search.db", ec)) / 1e6);
    }

    std::vector<std::string> rare, mid;
    for (auto& [rank, count] : df) {
        if (count >= 3 && count <= 40 && rare.size() < 200) rare.push_back(word_of(rank));
        if (count >= n / 100 && count <= n / 50 && mid.size() < 200) mid.push_back(word_of(rank));
    }
    if (rare.empty()) rare.push_back(word_of(vocab - 1));
    if (mid.empty()) mid.push_back(word_of(20));
    std::printf("rare words: %zu, mid words: %zu\n", rare.size(), mid.size());

    struct Shape {
        std::string name;
        bool all;
        uint32_t limit;
        std::function<std::string(int)> query;
    };
    auto pick = [](const std::vector<std::string>& v, int i) { return v[static_cast<size_t>(i) % v.size()]; };
    const char* prefixes[] = {"ba", "de", "fi", "go", "ku", "lo", "ma", "ne", "pi", "ro"};
    std::vector<Shape> shapes = {
        {"rare", true, 10, [&](int i) { return pick(rare, i); }},
        {"mid", true, 10, [&](int i) { return pick(mid, i); }},
        {"common", true, 10, [&](int i) { return std::string(stops[i % 4]); }},
        {"short prefix", true, 10, [&](int i) { return std::string(prefixes[i % 10]); }},
        {"rare+common AND", true, 10, [&](int i) { return pick(rare, i) + " " + stops[i % 4]; }},
        {"common+common AND", true, 10, [&](int i) { return std::string(stops[i % 4]) + " " + stops[(i + 1) % 4]; }},
        {"3-word OR @120", false, 120, [&](int i) { return pick(rare, i) + " " + pick(mid, i) + " " + pick(mid, i + 7); }},
        {"3-word OR @800", false, 800, [&](int i) { return pick(rare, i) + " " + pick(mid, i) + " " + pick(mid, i + 7); }},
        {"32 common words", true, 10, [&](int i) {
             std::string q;
             for (int k = 0; k < 32; ++k) q += std::string(stops[(i + k) % 4]) + " ";
             return q;
         }},
        // Hostile: 5,000 words of common and mid words (the expression keeps the first 32).
        {"5000 words", true, 10, [&](int i) {
             std::string q;
             for (int k = 0; k < 5000; ++k) q += (k % 2 ? std::string(stops[(i + k) % 4]) : pick(mid, i + k)) + " ";
             return q;
         }},
    };
    std::vector<std::pair<std::string, query::Filters>> filters = {{"none", {}}};
    {
        query::Filters f;
        f.since = "2023-01-01";
        f.until = "2024-06-30";
        filters.push_back({"since/until", f});
        f = {};
        f.tag = "hiring";
        filters.push_back({"tag", f});
        f = {};
        f.person = "dana";
        filters.push_back({"person", f});
        f = {};
        f.source = "dictations";
        filters.push_back({"source", f});
        f = {};
        f.series = "Weekly Sync";
        filters.push_back({"series", f});
    }

    const std::string only = argc > 4 ? argv[4] : "";
    const int plain_runs = argc > 5 ? std::atoi(argv[5]) : 0;
    FILE* dump = nullptr;
    if (const char* path = std::getenv("QUERY_BENCH_DUMP")) dump = std::fopen(path, "w");
    std::printf("%-20s %-12s %9s %9s %9s %9s %9s %10s %8s\n", "shape", "filter", "p50 ms", "p95 ms", "p95/50ms", "cpu p50",
                "cpu p95", "plain max", "ours/pl");
    bool all_under = true;
    for (const auto& shape : shapes) {
        for (const auto& [fname, f] : filters) {
            if (!only.empty() && (shape.name + "/" + fname).find(only) == std::string::npos) continue;
            std::vector<double> ms, cpu;
            int too_long = 0;
            for (int r = 0; r < runs; ++r) {
                std::string q = shape.query(r);
                const double cpu_start = thread_cpu_ms();
                auto start = std::chrono::steady_clock::now();
                auto lease = lease_db();
                auto hits = query::find(lease->db(), q, f, shape.limit, shape.all, shape.limit > 200 ? 800 : 200);
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                cpu.push_back(thread_cpu_ms() - cpu_start);
                if (!hits && hits.error().message == query::kTooLong) {
                    ++too_long;
                    continue;
                }
                if (!hits) {
                    std::fprintf(stderr, "%s: %s\n", q.substr(0, 80).c_str(), hits.error().message.c_str());
                    return 1;
                }
                if (dump) {
                    for (const auto& h : *hits)
                        std::fprintf(dump, "%s/%s/%s\t%lld\t%.17g\t%s\t%s\t%s\t%s\n", shape.name.c_str(), fname.c_str(),
                                     q.c_str(), static_cast<long long>(h.rowid), h.score, h.kind.c_str(),
                                     h.created_at.c_str(), h.title.c_str(), h.snippet.c_str());
                }
            }
            // The plain statement on the same file, beside ours, with a few runs (it scores and
            // cuts a snippet for every hit).
            std::vector<double> plain_ms;
            if (plain_runs > 0) {
                auto lease = lease_db();
                for (int r = 0; r < plain_runs; ++r) {
                    std::string q = shape.query(r);
                    auto expr = query::match_expr(q, shape.all);
                    if (!expr) continue;
                    std::vector<std::string> params{*expr};
                    const std::string clauses = query::filter_sql(f, params);
                    const uint32_t lim = std::min(shape.limit, shape.limit > 200 ? 800u : 200u);
                    const uint32_t row_limit = f.series.empty() || query::series_key(f.series).empty() ? lim : query::kSeriesRowLimit;
                    auto start = std::chrono::steady_clock::now();
                    auto st = lease->db().prepare(
                        "SELECT kind, ref_id, part, ms, speaker, created_at, title,\n"
                        "snippet(passages, 0, char(1), char(2), '…', 14), text, bm25(passages), source, rowid\n"
                        "FROM passages WHERE passages MATCH ?1" + clauses + " ORDER BY bm25(passages) LIMIT " +
                        std::to_string(row_limit));
                    auto rows = query::run_passages(*st, params);
                    plain_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    if (!rows) return 1;
                }
                std::sort(plain_ms.begin(), plain_ms.end());
            }
            std::sort(ms.begin(), ms.end());
            std::sort(cpu.begin(), cpu.end());
            double p50 = ms[ms.size() / 2], p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
            double cpu50 = cpu[cpu.size() / 2], cpu95 = cpu[std::min(cpu.size() - 1, cpu.size() * 95 / 100)];
            all_under = all_under && p95 < 50;
            if (too_long > 0) std::printf("  (%d of %d runs stopped at the query's time bound)\n", too_long, runs);
            const double plain_max = plain_ms.empty() ? 0 : plain_ms.back();
            std::printf("%-20s %-12s %9.2f %9.2f %9.2f %9.2f %9.2f %10.1f %8.3f\n", shape.name.c_str(), fname.c_str(), p50,
                        p95, p95 / 50.0, cpu50, cpu95, plain_max, plain_max > 0 ? p95 / plain_max : 0.0);
        }
    }
    std::printf("every p95 under 50 ms: %s\n", all_under ? "yes" : "no");
    if (dump) std::fclose(dump);
    return 0;
}
