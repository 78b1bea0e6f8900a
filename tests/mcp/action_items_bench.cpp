// get_action_items timings over many notes: p50 and p95 of the whole tool call.
// Usage: bench_mcp_action_items [notes=1000] [runs=30]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/index.hpp"
#include "core/installed.hpp"
#include "notes/db.hpp"
#include "notes/store.hpp"
#include "search/db.hpp"
#include "search/mcp_tools.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
namespace stdfs = std::filesystem;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 30;
    testkit::TempDir dir;
    Installed<search::Index> index;
    search::set_data_dir(dir.path());
    auto db = notes::open_notes_db(dir / "notes.db");
    if (!db) return 1;
    if (!search::open_db(dir.path())) return 1;
    const char* people[] = {"Joanna", "Bob", "Ann Lee", "Eve"};
    for (int i = 0; i < count; ++i) {
        notes::Note n;
        n.title = "Meeting " + std::to_string(i);
        char created[40];
        std::snprintf(created, sizeof created, "2026-%02d-%02dT10:00:00+01:00", 1 + i % 12, 1 + i % 28);
        n.created_at = created;
        n.duration_ms = 1'800'000;
        n.folder = (dir / ("note-" + std::to_string(i))).string();
        n.source = "manual";
        n.channels = "both";
        n.status = "ready";
        std::string md = "# " + n.title + "\n\n";
        auto numbered = [](const char* text, int v) { return std::string(text).append(std::to_string(v)); };
        for (int s = 0; s < 4; ++s) n.speakers.push_back({numbered("s", s), uint32_t(s), people[s], false, "", false});
        for (int k = 0; k < 200; ++k)
            n.segments.push_back({uint64_t(k) * 9'000, uint64_t(k) * 9'000 + 8'000, numbered("s", k % 4),
                                  numbered("A line of the meeting, long enough to look like speech number ", k),
                                  std::nullopt});
        n.summary = "Summary of " + n.title;
        for (int a = 0; a < 5; ++a) {
            const std::string task = numbered("Task ", a).append(" of meeting ").append(std::to_string(i));
            n.action_items.push_back({task, people[a % 4], a % 2 ? "Friday" : "", false});
            md += std::string(a % 3 == 0 ? "- [x] " : "- [ ] ") + task + "\n";
        }
        stdfs::create_directories(n.folder);
        testkit::write_text(stdfs::path(n.folder) / "summary.md", md);
        if (!notes::insert_note(**db, n)) return 1;
    }
    std::vector<double> ms;
    size_t items = 0;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        auto out = search::mcp::call_tool(dir.path(), "get_action_items", json::Json{{"open_only", false}});
        const auto t1 = std::chrono::steady_clock::now();
        if (!out) {
            std::fprintf(stderr, "%s\n", out.error().message.c_str());
            return 1;
        }
        items = out->size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double p) { return ms[std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5))]; };
    std::printf("get_action_items over %d notes (%zu items): p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", count, items,
                pct(0.5), pct(0.95), ms.back());
    return 0;
}
