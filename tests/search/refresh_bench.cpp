// Index refresh timings on a generated library: the first refresh and an unchanged one, with how
// long the shared search.db lock was held, then the steps of an unchanged one.
// Usage: bench_search_refresh [notes=5000] [dictations=100000] [extra unchanged refreshes=0]
// (the extra ones come before the rest, for a profiler attached to the process meanwhile)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <time.h>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/added_folders.hpp"
#include "search/db.hpp"
#include "search/refresh.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
namespace stdfs = std::filesystem;

namespace {
// Processor time of the whole process, in milliseconds: steadier than the wall clock on a busy machine.
double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    const int n_notes = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int n_dict = argc > 2 ? std::atoi(argv[2]) : 100'000;
    const int extra = argc > 3 ? std::atoi(argv[3]) : 0;
    testkit::TempDir data;
    std::optional<Installed<search::Index>> index;
    index.emplace();
    search::set_data_dir(data.path());
    search::set_copied_source_reader([] { return std::vector<std::string>{}; });

    {
        auto db = notes::open_notes_db(data / "notes.db");
        if (!db) return 1;
        (void)(*db)->exec("BEGIN");
        for (int i = 0; i < n_notes; ++i) {
            notes::Note n;
            char at[40];
            std::snprintf(at, sizeof at, "2024-%02d-%02dT10:00:00+01:00", i % 12 + 1, i % 28 + 1);
            n.created_at = at;
            n.title = "Meeting " + std::to_string(i);
            n.status = "ready";
            n.source = "app";
            n.folder = (data / "Notes" / std::to_string(i)).string();
            n.tags = {"team", "budget"};
            notes::Speaker s;
            s.key = "S1";
            s.number = 1;
            s.name = "Anna";
            n.speakers = {s};
            std::string transcript = "# " + n.title + "\n\n";
            for (int k = 0; k < 30; ++k) {
                n.segments.push_back(notes::Segment{static_cast<uint64_t>(k) * 4000, static_cast<uint64_t>(k) * 4000 + 3000,
                                                    "S1", "line " + std::to_string(k) + " about the plan", {}});
                char line[80];
                std::snprintf(line, sizeof line, "[%02d:%02d] Anna: line %d about the plan\n", k * 4 / 60, k * 4 % 60, k);
                transcript += line;
            }
            n.summary = "## Summary\nThe team talked about the plan and the budget.\n\n## Decisions\n- Ship it\n";
            stdfs::create_directories(n.folder);
            testkit::write_text(stdfs::path(n.folder) / "summary.md", *n.summary);
            testkit::write_text(stdfs::path(n.folder) / "transcript.md", transcript);
            if (!notes::insert_note(**db, n)) return 1;
        }
        (void)(*db)->exec("COMMIT");
    }
    {
        sql::OpenOptions o;
        auto db = sql::Db::open(data / "history.db", o);
        if (!db) return 1;
        (void)(*db)->exec(
            "CREATE TABLE dictations (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, text TEXT NOT NULL,"
            " raw_text TEXT NOT NULL, duration_ms INTEGER NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL,"
            " inserted_via TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'ok'); BEGIN;");
        auto st = (*db)->prepare(
            "INSERT INTO dictations (created_at, text, raw_text, duration_ms, provider, model, inserted_via)"
            " VALUES ('2025-01-01T09:00:00+01:00', ?1, ?1, 1000, 'p', 'm', 'paste')");
        for (int i = 0; i < n_dict; ++i) {
            st->reset();
            st->bind(1, "dictated text number " + std::to_string(i) + " for the report");
            (void)st->run();
        }
        (void)(*db)->exec("COMMIT");
    }
    std::printf("library: %d notes (30 lines each), %d dictations\n", n_notes, n_dict);

    auto sources = search::index_sources({}, data / "Notes", true);
    double first_ms = 0, first_cpu = 0;
    for (int pass = 0; pass < 2; ++pass) {
        search::longest_lease_us() = 0;
        search::total_lease_us() = 0;
        search::lease_count() = 0;
        const double c0 = cpu_ms();
        auto t0 = std::chrono::steady_clock::now();
        auto r = search::refresh(sources);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_ms() - c0;
        if (!r) {
            std::fprintf(stderr, "refresh failed: %s\n", r.error().message.c_str());
            return 1;
        }
        if (pass == 0) {
            first_ms = ms;
            first_cpu = cpu;
        }
        std::printf("%s refresh: %.0f ms, %.0f ms of processor time (notes %llu, dictations %llu); search.db lock held "
                    "%lld times, longest %.1f ms, total %.1f ms\n",
                    pass == 0 ? "first" : "unchanged", ms, cpu, static_cast<unsigned long long>(r->notes),
                    static_cast<unsigned long long>(r->dictations), static_cast<long long>(search::lease_count().load()),
                    search::longest_lease_us().load() / 1000.0, search::total_lease_us().load() / 1000.0);
        if (pass == 0) {
            // The file once its log is folded in.
            if (auto lease = search::lease_db()) (void)lease->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
            std::error_code ec;
            std::printf("search.db after the first refresh: %.1f MB\n",
                        static_cast<double>(stdfs::file_size(data / "search.db", ec)) / 1e6);
        }
        if (pass == 1)
            std::printf("unchanged / first: %.1f%% (bar: 10%%); processor time %.1f%%\n", 100.0 * ms / first_ms,
                        100.0 * cpu / first_cpu);
    }
    std::fflush(stdout);
    for (int i = 0; i < extra; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = search::refresh(sources);
        std::printf("unchanged refresh again: %.0f ms (%s)\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                    r ? "ok" : r.error().message.c_str());
        std::fflush(stdout);
    }
    // A search every 10 ms while the whole library is indexed again into a new search.db: how
    // long the searches wait for the lock.
    {
        index.reset();
        for (const char* f : {"search.db", "search.db-wal", "search.db-shm"}) stdfs::remove(data / f);
        index.emplace();
        search::set_data_dir(data.path());
        search::set_copied_source_reader([] { return std::vector<std::string>{}; });
        std::atomic<bool> done{false};
        double longest_wait = 0, total_wait = 0;
        int searches = 0;
        std::thread searcher([&] {
            while (!done) {
                auto t0 = std::chrono::steady_clock::now();
                {
                    auto lease = search::lease_db();
                    const double waited =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                    longest_wait = std::max(longest_wait, waited);
                    total_wait += waited;
                    ++searches;
                    if (lease) (void)lease->db().scalar("SELECT count(*) FROM passages WHERE passages MATCH 'budget'");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto t0 = std::chrono::steady_clock::now();
        auto r = search::refresh(sources);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        done = true;
        searcher.join();
        std::printf("refresh into a new search.db with a search every 10 ms: %.0f ms (%s); %d searches waited at most "
                    "%.1f ms for the lock, %.1f ms on average\n",
                    ms, r ? "ok" : r.error().message.c_str(), searches, longest_wait,
                    searches ? total_wait / searches : 0.0);
    }
    // Where an unchanged refresh spends its time.
    {
        auto db = notes::open_notes_db(data / "notes.db");
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 1; i <= n_notes; ++i) (void)notes::load_note(**db, i);
        std::printf("  loading every note: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        for (int i = 1; i <= n_notes; ++i) (void)notes::load_note(**db, i, notes::Lines::Skip);
        std::printf("  loading every note without its lines: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::vector<notes::Note> all;
        for (int i = 1; i <= n_notes; ++i) all.push_back(**notes::load_note(**db, i));
        t0 = std::chrono::steady_clock::now();
        for (const auto& n : all) (void)search::note_stamp(n);
        std::printf("  stamping every note: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    {
        auto t0 = std::chrono::steady_clock::now();
        auto rows = search::read_history_db(data.path(), true, search::kMaxDictations);
        std::printf("  reading %zu dictations: %.0f ms\n", rows ? rows->size() : 0,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        uint64_t written = 0;
        (void)search::index_dictations(*rows, written);
        std::printf("  comparing them with the index (none changed): %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return 0;
}
