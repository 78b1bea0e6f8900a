// Name lookup allocates nothing and stays well under 100 ns per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "commands/dispatcher.hpp"

namespace {
std::atomic<long> g_allocs{0};
}
void* operator new(std::size_t n) {
    ++g_allocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(CommandLookup, NoAllocationAndFast) {
    using namespace mondrel::commands;
    std::vector<std::string> names;
    for (auto& c : all_commands()) names.emplace_back(c.name);
    for (auto n : {"App_info", "notes_gett", "unknown_command", "x", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}) names.emplace_back(n);
    (void)find_command("warm_up_index");
    std::vector<double> per_call;
    per_call.reserve(50);
    long before = g_allocs.load();
    size_t found = 0;
    for (int round = 0; round < 50; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int rep = 0; rep < 20; ++rep)
            for (auto& n : names) found += find_command(n) != nullptr;
        auto t1 = std::chrono::steady_clock::now();
        per_call.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / (20.0 * names.size()));
    }
    long after = g_allocs.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_EQ(found, 50u * 20u * 217u);
    std::nth_element(per_call.begin(), per_call.begin() + 25, per_call.end());
    EXPECT_LT(per_call[25], 100.0);
}
