// Manifests written by several threads at once: two downloads sharing the support folder, or a
// download and a speed test, end by writing the same qvr.json.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "local/models.hpp"
#include "testkit/testkit.hpp"

using namespace mondrel;
using namespace mondrel::local;

TEST(ManifestWriters, WritersAtOnceEachSucceedAndLeaveAWholeFile) {
    testkit::TempDir dir;
    const ModelManifest measured{true, 412, 2900, std::string("cpu")};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (!write_manifest(dir.path(), measured)) ++failures;
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_manifest(dir.path()), measured);
    // Nothing is left beside it.
    size_t files = 0;
    for (const auto& e : stdfs::directory_iterator(dir.path())) files += e.path().filename() == "qvr.json" ? 0 : 1;
    EXPECT_EQ(files, 0u);
}
