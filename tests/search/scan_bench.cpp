// Measures a scan of a generated tree of 5,000 notes (folder and single-file notes mixed): the
// first scan, an unchanged re-scan and the longest hold of the shared search.db lock.
// Run by hand: build/tests/search/bench_search_scan
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "search/db.hpp"
#include "search/scan.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
namespace fsx = std::filesystem;

int main() {
    testkit::TempDir tmp;
    fsx::path root = tmp / "Notes";
    fsx::create_directories(tmp / "data");
    search::set_data_dir(tmp / "data");
    std::string body;
    for (int l = 0; l < 40; ++l) body += "Line " + std::to_string(l) + " of the meeting about budgets and plans.\n";
    std::string transcript;
    for (int l = 0; l < 60; ++l) transcript += "[0:" + std::to_string(10 + l % 50) + "] Anna: we talked about item " + std::to_string(l) + "\n";
    for (int i = 0; i < 5000; ++i) {
        fsx::path dir = root / ("month-" + std::to_string(i / 250));
        if (i % 2 == 0) {
            fsx::path note = dir / ("meeting-" + std::to_string(i));
            fsx::create_directories(note);
            testkit::write_text(note / "summary.md", "# Meeting " + std::to_string(i) + "\n\n## Action items\n- Anna to send the deck\n\n" + body);
            testkit::write_text(note / "transcript.md", transcript);
        } else {
            fsx::create_directories(dir);
            testkit::write_text(dir / ("standup-" + std::to_string(i) + ".md"), "# Standup\n\n" + body);
        }
    }
    // Open search.db first, so the lock holds below are those of the scan alone.
    if (!search::lease_db().ok()) return 1;
    search::longest_lease_us().store(0);
    search::total_lease_us().store(0);
    search::lease_count().store(0);
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    auto first = search::folders::scan_folder(root.string(), {}, {});
    auto t1 = clock::now();
    int64_t longest_first = search::longest_lease_us().exchange(0);
    double mean_first = static_cast<double>(search::total_lease_us().exchange(0)) /
                        static_cast<double>(std::max<int64_t>(1, search::lease_count().exchange(0)));
    auto again = search::folders::scan_folder(root.string(), {}, {});
    auto t2 = clock::now();
    int64_t longest_again = search::longest_lease_us().load();
    if (!first.ok() || !again.ok()) {
        std::fprintf(stderr, "scan failed\n");
        return 1;
    }
    auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::printf("first scan: %llu notes indexed in %lld ms (lock holds: longest %.1f ms, mean %.1f ms)\n",
                static_cast<unsigned long long>(*first), static_cast<long long>(ms(t1 - t0)), longest_first / 1000.0,
                mean_first / 1000.0);
    std::printf("unchanged re-scan: %llu notes indexed in %lld ms (%.0f%% of the first; longest lock hold %.1f ms)\n",
                static_cast<unsigned long long>(*again), static_cast<long long>(ms(t2 - t1)),
                100.0 * static_cast<double>(ms(t2 - t1)) / static_cast<double>(std::max<long long>(1, ms(t1 - t0))),
                longest_again / 1000.0);
    return 0;
}
